// zor: makes, reads, checks and repairs ZOR files from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands.h"
#include "common.h"
#include "zormedia.h"

namespace {

#define ZOR_STR2(x) #x
// The second step is needed because # does not expand its argument: ZOR_STR2 alone would give the
// name ZORMEDIA_VERSION_MAJOR as text, not its number.
#define ZOR_STR(x)  ZOR_STR2(x)
// The compiler joins the adjacent literals into one string. Both versions in it come from the
// header at build time, so a library swapped in at run time would not show here.
const char *kVersion = "zor " ZOR_STR(ZORMEDIA_VERSION_MAJOR) "." ZOR_STR(ZORMEDIA_VERSION_MINOR) "." ZOR_STR(
    ZORMEDIA_VERSION_PATCH) " (zormedia " ZOR_STR(ZORMEDIA_VERSION_MAJOR) "." ZOR_STR(ZORMEDIA_VERSION_MINOR) "." ZOR_STR(
    ZORMEDIA_VERSION_PATCH) ")";

// Printed below the main help. It restates the pixel layouts and exit statuses that other code
// sets, so a change there has to be repeated here.
const char* kLayout =
    "Pixel layout of the frames zor writes (and reads unless told otherwise):\n"
    "  rows top-down, no row padding;\n"
    "  32 bits: bytes B,G,R,X (4th byte 0; alpha when the source has it)\n"
    "  24 bits: bytes B,G,R\n"
    "  16 bits: RGB 5-6-5 in a little-endian word\n"
    "  15 bits: RGB 5-5-5 in a little-endian word, top bit 0\n"
    "   8 bits: palette indices; palette entries B,G,R; grey gets the grey ramp\n"
    "  audio: interleaved signed 16-bit PCM, one-second blocks.\n"
    "decode reads other writers' files with --order rgb and --bottom-up.\n"
    "Exit status: 0 done, 1 bad input or output, 2 bad usage,\n"
    "128+signal for a file conversion cut short by SIGINT/SIGTERM\n"
    "(a capture stopped that way ends normally with 0).";

} // namespace

// Works in two stages with a try block each: parsing fills the option structs, then the chosen
// command runs on its struct. Whatever is thrown ends as one line on stderr and an exit status.
int main(int argc, char** argv) {
  using namespace zorcli;
  CLI::App app{"zor: makes, reads, checks and repairs ZOR files", "zor"};
  app.set_version_flag("--version", kVersion);
  // Exactly one subcommand has to be given, so the dispatch below finds one of them parsed.
  app.require_subcommand(1);
  app.footer(kLayout);

  // CLI11 keeps references to these variables and writes to them during parse, so each struct must
  // live in main, outside any inner block.
  EncodeOptions enc;
  // The positional arguments are gathered in a list because their meaning depends on -i, which may
  // come after them. Their number is checked once parsing is done.
  std::vector<std::string> enc_args;
  auto* e = app.add_subcommand("encode", "any input FFmpeg opens (a file or a capture device) into ZOR");
  e->footer(
      "zor encode [OPTIONS] INPUT OUTPUT.zor\n       zor encode [OPTIONS] -f FORMAT -i DEVICE OUTPUT.zor");
  e->add_option("files", enc_args, "INPUT OUTPUT.zor, or OUTPUT.zor alone with -i");
  e->add_option("-i,--input", enc.input,
                "input as ffmpeg names it (\":0.0\" for -f x11grab, a filter for -f lavfi)");
  e->add_option("-f,--format", enc.format, "input format or device (x11grab, lavfi, v4l2, ...)");
  e->add_option("--framerate", enc.framerate, "capture rate of a device (its framerate option)");
  e->add_option("--video-size", enc.video_size, "capture size of a device, WxH (its video_size option)");
  e->add_option("--input-option", enc.input_options, "KEY=VALUE handed to the input format (repeatable)");
  // capture_default_str puts the struct's current value into the help text, so the shown default
  // follows the struct.
  e->add_option("-m,--method", enc.method,
                "coding method 1 stored, 2 short coder, 3 window coder, 4 window coder "
                "over differences (3 tries 4 on the first frame)")
      ->capture_default_str();
  e->add_option(
      "-k,--key-interval", enc.key_interval,
      "frames from one key frame to the next (default: the frame rate rounded, 30 when it is unknown)");
  e->add_option("-b,--bpp", enc.bpp,
                "bits per pixel: 8, 15, 16, 24 or 32 (default 24; 8 for palette and grey sources)");
  e->add_option("--duration", enc.duration,
                "seconds to take from the input (default all; a capture runs until stopped)");
  e->add_option("-j,--jobs", enc.jobs, "threads that code key-frame groups (same file for every count)")
      ->capture_default_str();
  e->add_flag("--no-audio", enc.no_audio, "leave the audio out");
  e->add_flag("-q,--quiet", enc.quiet, "no progress and no summary");

  DecodeOptions dec;
  // The start value has to agree with rgb_order = false in Layout, as it decides the order when
  // the option is left out.
  std::string order = "bgr";
  auto* d =
      app.add_subcommand("decode", "a ZOR file into any format FFmpeg writes (by the output's extension)");
  d->footer(
      "zor decode [OPTIONS] INPUT.zor OUTPUT\n"
      "  .mkv: FFV1 and FLAC (lossless); .avi/.nut: FFV1 and PCM; .mov: PNG and PCM;\n"
      "  NAME%05d.png: an image sequence; .wav/.flac: the audio; .mp4 and other lossy targets say so\n"
      "  and take --crf.");
  d->add_option("input", dec.input, "ZOR file")->required();
  d->add_option("output", dec.output, "output file (or image pattern with %d)")->required();
  d->add_option("--start", dec.start, "first frame: a frame number, or a time such as 2.5s or 400ms");
  d->add_option("--frames", dec.frames, "number of frames (default: to the end)");
  d->add_option("--crf", dec.crf, "quality of a lossy video encoder (lower is better)");
  // IsMember refuses other words during parsing, so the comparison with "rgb" further down can
  // treat the rest as bgr.
  d->add_option("--order", order,
                "component order of 24/32-bit pixels and palette entries in the file: bgr or rgb")
      ->check(CLI::IsMember({"bgr", "rgb"}))
      ->capture_default_str();
  // Writes straight into the layout inside the decode options, unlike --order, which needs a
  // translation from text.
  d->add_flag("--bottom-up", dec.layout.bottom_up, "the file's rows run bottom-up");
  d->add_flag("--no-audio", dec.no_audio, "leave the audio out");
  d->add_flag("-q,--quiet", dec.quiet, "no progress and no summary");

  InfoOptions inf;
  auto* i = app.add_subcommand("info", "what the header and the index of a ZOR file say");
  i->add_option("file", inf.input, "ZOR file")->required();
  i->add_flag("--json", inf.json, "print JSON");

  CheckOptions chk;
  auto* c =
      app.add_subcommand("check", "decodes and proves every frame and audio block; exit 0 only when whole");
  c->add_option("file", chk.input, "ZOR file")->required();
  c->add_flag("-q,--quiet", chk.quiet, "no progress and no report");

  RepairOptions rep;
  auto* r = app.add_subcommand(
      "repair", "recovers the whole chunks of a file whose writer never closed it or whose tail was cut");
  r->add_option("input", rep.input, "broken ZOR file")->required();
  r->add_option("output", rep.output, "repaired ZOR file")->required();
  r->add_option("--rate", rep.rate,
                "frame rate (default: the header's, else 30; it cannot be recovered from the chunks)");
  // Width, height and depth given together are taken without proof. One or two of them are first
  // joined with the header's values, and if that does not code back they narrow the search.
  r->add_option("--width", rep.width, "frame width in pixels (overrides what the chunks tell)");
  r->add_option("--height", rep.height, "frame height in pixels");
  r->add_option("--bpp", rep.bpp, "bits per pixel: 8, 15, 16, 24 or 32");
  r->add_option("--sample-rate", rep.sample_rate,
                "audio sample frames per second (default: the header's, else the block length)");
  // Wins over the header's channel count too, while the sample size still comes from the header or
  // is taken as 16 bits.
  r->add_option("--channels", rep.channels,
                "audio channels (default: the header's, else from the block size at 16 bits)");
  r->add_flag("-q,--quiet", rep.quiet, "no report");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& ex) {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so they must
    // be caught before it. exit prints the text and returns 0.
    return app.exit(ex);
  } catch (const CLI::CallForAllHelp& ex) {
    return app.exit(ex);
  } catch (const CLI::CallForVersion& ex) {
    return app.exit(ex);
  } catch (const CLI::ParseError& ex) {
    // The message is printed here and not by app.exit, which would return CLI11's own error number
    // instead of the documented usage status.
    std::fprintf(stderr, "zor: %s (see zor --help)\n", ex.what());
    return kExitUsage;
  }

  try {
    if (e->parsed()) {
      // With -i the list must hold just the output, as in "-f x11grab -i :0.0 out.zor"; without it
      // two names are needed, as in "in.avi out.zor". An empty -i counts as not given.
      if (!enc.input.empty()) {
        if (enc_args.size() != 1) fail_usage("encode with -i takes one more argument: OUTPUT.zor");
        enc.output = enc_args[0];
      } else {
        if (enc_args.size() != 2) fail_usage("encode takes INPUT OUTPUT.zor (or -i INPUT OUTPUT.zor)");
        enc.input = enc_args[0];
        enc.output = enc_args[1];
      }
      return run_encode(enc);
    }
    if (d->parsed()) {
      // The text becomes a flag only here, since order has its final value after parsing.
      dec.layout.rgb_order = order == "rgb";
      return run_decode(dec);
    }
    if (i->parsed()) return run_info(inf);
    if (c->parsed()) return run_check(chk);
    if (r->parsed()) return run_repair(rep);
  } catch (const Failure& f) {
    std::fprintf(stderr, "zor: %s\n", f.what());
    // Failure carries its own status, so bad usage found after parsing, such as a wrong count of
    // files, still ends as usage and not as bad input.
    return f.status;
  } catch (const std::bad_alloc&) {
    // Has its own handler ahead of std::exception, its base class, because what() would print only
    // a library name for it. The fixed text needs no string to be built while memory is short.
    std::fprintf(stderr, "zor: out of memory\n");
    return kExitInput;
  } catch (const std::exception& ex) {
    // Catches what the libraries throw, such as a JSON type error, so that it does not end the
    // program through std::terminate.
    std::fprintf(stderr, "zor: %s\n", ex.what());
    return kExitInput;
  }
  // Reached only if a subcommand is added above without a branch in the dispatch.
  return kExitUsage;
}
