// zor check: decodes every frame and audio block and proves each video
// payload. The coder's output is fixed to the byte, so a payload is sound
// exactly when coding its decoded frame again, with the file's method and
// the same reference, gives the stored bytes back; decoding alone would
// turn altered bytes into wrong pixels without complaint.
#include <cstring>

#include "commands.h"
#include "common.h"
#include "zor_file.h"
#include "zormedia.h"

namespace zorcli {

namespace {

// The one fault that run_check reports at the end.
struct Damage {
  std::string stream; // "video" or "audio"
  // Number of the frame or of the audio block, both counted from 0.
  uint64_t chunk = 0;
  // Byte position in the file; a negative value leaves the position out of the report.
  int64_t offset = -1;
  std::string what;
};

// Checks the start of a chunk: tag at byte 0, header size at 4, version at 8. With exact unset a
// larger header also passes, as for VID chunks, whose real size is then taken from the chunk. A
// failed read counts as no match.
bool tag_is(const RawFile& raw, int64_t at, const char* tag, uint32_t header_size, bool exact) {
  uint8_t b[16];
  if (!raw.read(at, b, sizeof b)) return false;
  if (std::memcmp(b, tag, 4) != 0 || le32(b + 8) != kChunkVersion) return false;
  return exact ? le32(b + 4) == header_size : le32(b + 4) >= header_size;
}

} // namespace

int run_check(const CheckOptions& o) {
  install_stop_handlers();
  RawFile raw(o.input);
  const Header hd = raw.header();
  if (!hd.magic_ok) fail_input(o.input + ": not a ZOR file");
  // Neither stream is described, yet bytes follow the header. A file no longer than its header
  // passes this test and is left to zor_open.
  if (hd.video_method == 0 && hd.audio_format == 0 && raw.size() > int64_t(ZOR_HEADER_SIZE)) {
    if (!o.quiet)
      std::printf(
          "%s: not whole: its writer never closed it, the header holds no streams "
          "(zor repair recovers the chunks)\n",
          o.input.c_str());
    return kExitInput;
  }
  zor_handle* h = zor_handle_alloc();
  if (!h) fail_input("out of memory");
  // Closes and frees the handle on every way out below, the early returns included.
  struct Release {
    zor_handle* h;
    ~Release() {
      zor_close(h);
      zor_handle_free(h);
    }
  } release{h};
  const int32_t st = zor_open(h, o.input.c_str());
  if (st != ZOR_OK) {
    if (!o.quiet) std::printf("%s: not whole: %s\n", o.input.c_str(), zor_status_text(st));
    return kExitInput;
  }

  Damage damage;
  bool damaged = false;
  // Keeps the first fault and ignores later ones. The flag it sets also leaves the buffers empty
  // and stops both loops, so nothing is decoded after a fault.
  auto mark = [&](const char* stream, uint64_t chunk, int64_t offset, std::string what) {
    if (damaged) return;
    damaged = true;
    damage = {stream, chunk, offset, std::move(what)};
  };
  Progress progress("check", o.quiet);
  const uint64_t total = hd.frame_count;

  // Video.
  if (hd.video_method != 0 && hd.frame_count > 0) {
    const uint32_t fs = hd.frame_size();
    // Must come before the buffers are made, since their sizes come straight from the header.
    if (fs == 0 || hd.width == 0 || hd.height == 0 || fs > kMaxFrameBytes)
      mark("video", 0, 0, "the header's picture size is not usable");
    std::string fault;
    // The index may give fewer offsets than frames. With 7 offsets for 10 frames, frame 7 is the
    // first one missing and is the one reported.
    const auto offsets = raw.index(hd.video_index_offset, hd.frame_count, &fault);
    if (offsets.size() < hd.frame_count)
      mark("video", offsets.size(), -1, fault.empty() ? "missing from the index" : fault);
    std::vector<uint8_t> frame(damaged ? 0 : fs), previous(damaged ? 0 : fs), coded(damaged ? 0 : fs + 4),
        stored(damaged ? 0 : size_t(fs) + 4);
    const uint32_t ki = hd.key_interval;
    for (uint32_t k = 0; k < hd.frame_count && !damaged; ++k) {
      const int64_t at = offsets[k];
      if (!tag_is(raw, at, "VID\0", kVidHeader, false)) {
        mark("video", k, at, "no VID chunk there");
        break;
      }
      VidInfo vi;
      raw.vid_at(at, vi);
      uint8_t cs[4];
      raw.read(at + 12, cs, 4);
      // The size stored at byte 12 must cover header and payload exactly. The palette test below
      // uses the same sum to find the next chunk.
      if (le32(cs) != vi.header_size + vi.payload_size) {
        mark("video", k, at, "chunk size disagrees with its payload size");
        break;
      }
      if (vi.palette_follows &&
          !tag_is(raw, at + vi.header_size + vi.payload_size, "PAL\0", kPalHeader, true)) {
        mark("video", k, at, "the palette chunk behind it is missing or damaged");
        break;
      }
      // The last decoded frame becomes the reference without a copy, and the older buffer is
      // overwritten by the read. The swap has to come before that read.
      std::swap(frame, previous);
      // Reads in sequence, without a frame number, so it must run exactly once per turn to stay in
      // step with k.
      const int32_t r = zor_video_read(h, frame.data());
      if (r != ZOR_OK) {
        mark("video", k, at, std::string("cannot be decoded: ") + zor_status_text(r));
        break;
      }
      uint32_t size = 0, coding = 0;
      int32_t key = 0;
      // Fetches the payload of frame k as stored, with its size and coding, for the comparison
      // below.
      const int32_t rc =
          zor_video_read_coded(h, k, stored.data(), uint32_t(stored.size()), &size, &coding, &key, nullptr);
      if (rc != ZOR_OK) {
        mark("video", k, at, std::string("payload cannot be read: ") + zor_status_text(rc));
        break;
      }
      // The header's interval decides which frames stand alone: with 30 these are 0, 30, 60 and so
      // on, with 0 just the first. The others are coded against the previous frame.
      const bool should_be_key = k == 0 || (ki != 0 && k % ki == 0);
      int32_t again_coding = 0;
      const uint32_t again =
          zor_encode(coded.data(), frame.data(), should_be_key ? nullptr : previous.data(), hd.width,
                     hd.height, hd.bits_per_pixel, int32_t(hd.video_method), &again_coding);
      // The sizes are compared first, so memcmp looks only at bytes that both buffers really hold.
      if (again != size || uint32_t(again_coding) != coding ||
          std::memcmp(coded.data(), stored.data(), size) != 0) {
        mark("video", k, at, "its payload does not code back from its decoded frame (altered bytes)");
        break;
      }
      progress.update(k + 1, total, double(k + 1) / (hd.rate() > 0 ? hd.rate() : 30.0), -1);
      // A stop ends the check without a verdict; SIGINT, signal 2, gives status 130.
      if (stop_requested()) return 128 + g_stop_signal.load();
    }
  }

  // Audio: every block read whole, its header in agreement with the file's.
  if (!damaged && hd.audio_format != 0 && hd.sample_count > 0) {
    // Bytes of one sample frame over all channels: 2 channels of 16 bits make 4.
    const uint32_t sfb = hd.channels * (hd.bits_per_sample / 8);
    const uint64_t block_bytes = uint64_t(hd.block_frames) * sfb;
    // Rounds up, so a partly filled last block counts: 100000 sample frames in blocks of 4096 make
    // 25 blocks.
    const uint32_t blocks =
        hd.block_frames ? uint32_t((uint64_t(hd.sample_count) + hd.block_frames - 1) / hd.block_frames) : 0;
    if (sfb == 0 || hd.block_frames == 0) mark("audio", 0, -1, "the header's audio format is not usable");
    std::string fault;
    const auto offsets = damaged ? std::vector<int64_t>() : raw.index(hd.audio_index_offset, blocks, &fault);
    if (!damaged && offsets.size() < blocks)
      mark("audio", offsets.size(), -1, fault.empty() ? "missing from the index" : fault);
    std::vector<uint8_t> buf(damaged ? 0 : size_t(block_bytes));
    for (uint32_t b = 0; b < blocks && !damaged; ++b) {
      const int64_t at = offsets[b];
      // All blocks but the last are full. In the example of 100000 the last holds 100000 - 24 *
      // 4096 = 1696 sample frames, or 6784 bytes at 4 bytes each.
      const uint64_t want =
          b + 1 < blocks ? block_bytes : (uint64_t(hd.sample_count) - uint64_t(b) * hd.block_frames) * sfb;
      AudInfo ai;
      if (!tag_is(raw, at, "AUD\0", kAudHeader, true) || !raw.aud_at(at, ai)) {
        mark("audio", b, at, "no AUD chunk there");
        break;
      }
      if (ai.payload_size != want || ai.audio_format != hd.audio_format ||
          ai.block_frames != hd.block_frames) {
        mark("audio", b, at, "its header disagrees with the file's audio format");
        break;
      }
      int32_t got = 0;
      // Reads blocks in sequence, like the video. The count is in sample frames, hence the
      // division, and a short read is damage too.
      const int32_t r = zor_audio_read(h, buf.data(), int32_t(want / sfb), &got);
      if (r != ZOR_OK || uint64_t(got) * sfb != want) {
        mark("audio", b, at, "cannot be read whole");
        break;
      }
    }
  }

  if (damaged) {
    if (!o.quiet) {
      // Clears the progress line first, so that the verdict does not land on top of it.
      progress.finish("");
      std::printf("%s: not whole: first damaged chunk: %s chunk %llu", o.input.c_str(), damage.stream.c_str(),
                  (unsigned long long)damage.chunk);
      if (damage.stream == "video")
        std::printf(" (frame %llu)", (unsigned long long)damage.chunk);
      else
        std::printf(" (audio block %llu)", (unsigned long long)damage.chunk);
      if (damage.offset >= 0) std::printf(" at byte %lld", (long long)damage.offset);
      std::printf(": %s\n", damage.what.c_str());
    }
    return kExitInput;
  }
  // Reached only when both loops ran to their end, so the header's counts are also the counts
  // checked.
  if (!o.quiet) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: whole: %u frames proven, %u audio sample frames read",
                  o.input.c_str(), hd.frame_count, hd.sample_count);
    progress.finish("");
    std::printf("%s\n", text);
  }
  return 0;
}

} // namespace zorcli
