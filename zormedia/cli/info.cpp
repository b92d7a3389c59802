// zor info: what the header and the index of a ZOR file say.
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "common.h"
#include "zor_file.h"
#include "zormedia.h"

namespace zorcli {

namespace {

// Running figures over chunk sizes. run_info keeps one for key frames and one for delta frames.
// With nothing added every field stays 0, so a file without delta frames reports min 0 and not
// some huge start value.
struct SizeStats {
  uint64_t count = 0, total = 0, min = 0, max = 0;
  void add(uint64_t v) {
    // The first value has to replace the initial 0, or min would stay 0 for good: sizes 500 and
    // 300 give 500, then 300. This is why count is raised last.
    min = count == 0 ? v : std::min(min, v);
    max = std::max(max, v);
    total += v;
    ++count;
  }
  nlohmann::json json() const {
    // The mean is worked out here rather than kept, and the test on count avoids 0/0, which would
    // not be a number.
    return {{"count", count},
            {"bytes", total},
            {"min", min},
            {"max", max},
            {"mean", count ? double(total) / double(count) : 0.0}};
  }
};

} // namespace

// Gathers everything into one JSON object first, then dumps it or prints text from it and the
// header, so both outputs rest on the same figures. A damaged chunk is reported in the result but
// still ends with 0; only a file that cannot be opened as ZOR ends in fail_input.
int run_info(const InfoOptions& o) {
  RawFile raw(o.input);
  const Header hd = raw.header();
  // The magic is checked on the raw header before the library opens the file, which gives a
  // plainer message than a status text.
  if (!hd.magic_ok) fail_input(o.input + ": not a ZOR file");
  zor_handle* h = zor_handle_alloc();
  if (!h) fail_input("out of memory");
  const int32_t st = zor_open(h, o.input.c_str());
  // The handle is a plain pointer that nothing else releases, so it is closed and freed by hand
  // before fail_input leaves the function.
  if (st != ZOR_OK) {
    zor_close(h);
    zor_handle_free(h);
    fail_input(o.input + ": " + zor_status_text(st));
  }

  using nlohmann::json;
  json j;
  j["file"] = o.input;
  j["size"] = raw.size();
  j["format_version"] = hd.version;
  // A header that names no stream although bytes follow it was never filled in. A file of just the
  // header counts as closed, since no chunks wait in it.
  const bool unclosed = hd.video_method == 0 && hd.audio_format == 0 && raw.size() > int64_t(ZOR_HEADER_SIZE);
  j["closed"] = !unclosed;
  std::string damage;
  double duration = 0;

  if (hd.video_method != 0) {
    const double rate = hd.rate();
    json v = {
        {"width", hd.width},         {"height", hd.height},          {"bits_per_pixel", hd.bits_per_pixel},
        {"frame_rate", rate},        {"frames", hd.frame_count},     {"key_interval", hd.key_interval},
        {"method", hd.video_method}, {"frame_size", hd.frame_size()}};
    // Without a usable rate duration stays 0, which later means unknown, while the JSON field
    // becomes null. 300 frames at 30 fps give 10 s.
    if (rate > 0) duration = double(hd.frame_count) / rate;
    v["duration"] = rate > 0 ? json(double(hd.frame_count) / rate) : json(nullptr);
    std::map<uint32_t, uint64_t> codings;
    SizeStats key_sizes, delta_sizes;
    uint64_t palettes = 0;
    std::string fault;
    // These offsets serve only the palette count below; sizes and codings come through the handle.
    // The list can be shorter than frame_count, hence the bounds test at its use.
    const auto offsets = raw.index(hd.video_index_offset, hd.frame_count, &fault);
    for (uint32_t k = 0; k < hd.frame_count; ++k) {
      uint32_t size = 0, coding = 0;
      int32_t key = 0;
      // A null buffer of capacity 0 asks for the size, coding and key flag without the payload.
      // The argument error is then the expected answer as long as a size came back with it; any
      // other failure ends the scan, and the sums cover the frames before it.
      const int32_t s = zor_video_read_coded(h, k, nullptr, 0, &size, &coding, &key, nullptr);
      if (s != ZOR_OK && !(s == ZOR_ERROR_ARGUMENT && size > 0)) {
        damage = "video chunk " + std::to_string(k) + " cannot be read";
        break;
      }
      ++codings[coding];
      (key ? key_sizes : delta_sizes).add(size);
      VidInfo vi;
      if (k < offsets.size() && raw.vid_at(offsets[k], vi) && vi.palette_follows) ++palettes;
    }
    json cj = json::object();
    // JSON object keys must be strings, so coding 3 becomes "3"; the text output turns it back
    // into a number.
    for (auto [c, n] : codings) cj[std::to_string(c)] = n;
    v["codings"] = cj;
    v["key_frames"] = key_sizes.json();
    v["delta_frames"] = delta_sizes.json();
    v["palette_chunks"] = palettes;
    const uint64_t coded = key_sizes.total + delta_sizes.total;
    v["coded_bytes"] = coded;
    // duration still holds the video's length alone here. The audio is merged into it further
    // down, so this line must stay before that.
    v["bit_rate"] = duration > 0 ? json(double(coded) * 8.0 / duration) : json(nullptr);
    j["video"] = v;
  } else {
    j["video"] = nullptr;
  }
  if (hd.audio_format != 0) {
    json a = {{"format", hd.audio_format},        {"sample_rate", hd.sample_rate},
              {"channels", hd.channels},          {"bits_per_sample", hd.bits_per_sample},
              {"sample_frames", hd.sample_count}, {"block_frames", hd.block_frames}};
    const double ad = hd.sample_rate ? double(hd.sample_count) / hd.sample_rate : 0.0;
    a["duration"] = hd.sample_rate ? json(ad) : json(nullptr);
    // Rounds up, so a short last block counts: 100000 sample frames in blocks of 44100 give 144099
    // / 44100 = 3. The 64-bit cast keeps the sum from wrapping.
    a["blocks"] = hd.block_frames ? (uint64_t(hd.sample_count) + hd.block_frames - 1) / hd.block_frames : 0;
    a["bit_rate"] = uint64_t(hd.sample_rate) * hd.channels * hd.bits_per_sample;
    // The file lasts as long as its longer stream.
    duration = std::max(duration, ad);
    j["audio"] = a;
  } else {
    j["audio"] = nullptr;
  }
  j["duration"] = duration;
  // Uses the whole file size, headers and index included, so it differs from the video's own rate
  // above.
  j["bit_rate"] = duration > 0 ? json(double(raw.size()) * 8.0 / duration) : json(nullptr);
  j["damage"] = damage.empty() ? json(nullptr) : json(damage);
  zor_close(h);
  zor_handle_free(h);

  if (o.json) {
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
  }
  std::printf("file:          %s (%lld bytes)\n", o.input.c_str(), (long long)raw.size());
  if (unclosed)
    std::printf(
        "state:         its writer never closed it; the header holds no streams (zor repair recovers the "
        "chunks)\n");
  // An absent stream was stored as null, so the type test tells whether there is anything to
  // print.
  if (j["video"].is_object()) {
    const json& v = j["video"];
    std::printf("video:         %ux%u, %u bits per pixel, %.9g fps, %u frames", hd.width, hd.height,
                hd.bits_per_pixel, hd.rate(), hd.frame_count);
    // The field is null when the rate is unknown, and get<double>() on null would throw.
    if (v["duration"].is_number()) std::printf(" (%.3f s)", v["duration"].get<double>());
    std::printf("\n");
    std::printf("coding:        method %u, key interval %u, frame size %u bytes\n", hd.video_method,
                hd.key_interval, hd.frame_size());
    std::printf("frames coded:");
    static const char* names[] = {"?", "stored", "short coder", "window coder",
                                  "window coder over differences"};
    for (auto& [c, n] : v["codings"].items()) {
      const unsigned ci = unsigned(std::stoul(c));
      // The bound keeps a coding above 4 from reading past names.
      std::printf("  %s %llu", ci < 5 ? names[ci] : "?", (unsigned long long)n.get<uint64_t>());
    }
    std::printf("\n");
    for (const char* kind : {"key_frames", "delta_frames"}) {
      const json& s = v[kind];
      std::printf("%-15s%llu, %s (min %llu, mean %.0f, max %llu bytes)\n",
                  std::strcmp(kind, "key_frames") == 0 ? "key frames:" : "delta frames:",
                  (unsigned long long)s["count"].get<uint64_t>(),
                  human_bytes(double(s["bytes"].get<uint64_t>())).c_str(),
                  (unsigned long long)s["min"].get<uint64_t>(), s["mean"].get<double>(),
                  (unsigned long long)s["max"].get<uint64_t>());
    }
    if (v["palette_chunks"].get<uint64_t>() > 0)
      std::printf("palettes:      %llu\n", (unsigned long long)v["palette_chunks"].get<uint64_t>());
    if (v["bit_rate"].is_number())
      std::printf("video rate:    %.0f kbit/s\n", v["bit_rate"].get<double>() / 1000.0);
  } else {
    std::printf("video:         none\n");
  }
  if (j["audio"].is_object()) {
    std::printf("audio:         format %u, %u Hz, %u channels, %u bits, %u sample frames", hd.audio_format,
                hd.sample_rate, hd.channels, hd.bits_per_sample, hd.sample_count);
    if (hd.sample_rate) std::printf(" (%.3f s)", double(hd.sample_count) / hd.sample_rate);
    std::printf(", blocks of %u\n", hd.block_frames);
  } else {
    std::printf("audio:         none\n");
  }
  if (duration > 0)
    std::printf("duration:      %.3f s, %.0f kbit/s overall\n", duration,
                double(raw.size()) * 8.0 / duration / 1000.0);
  if (!damage.empty()) std::printf("damage:        %s (zor check tells more)\n", damage.c_str());
  return 0;
}

} // namespace zorcli
