// Checks and probes of the ZOR coder on the benchmark sequences, run by hand:
//
//   zor_codec_check model [frames]   library payloads against the plain model
//                                    (methods 3 and 4, first frames of each)
//   zor_codec_check sums             a checksum per sequence and method of
//                                    every payload, to compare two builds
//   zor_codec_check encode S M N     codes the first N frames of sequence S
//   zor_codec_check decode S M N     ... and decodes them (for callgrind)
//   zor_codec_check stats S M N      the mix of codes in those payloads
//
// Sequences: 0 screen24, 1 screen8, 2 camera24, 3 noise24, 4 desktop_video24.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sequences.h"
#include "window_model.h"
#include "zormedia.h"

using zorbench::Sequence;

namespace {

const Sequence& sequence(int id) {
  switch (id) {
    case 0:
      return zorbench::screen_sequence(24);
    case 1:
      return zorbench::screen_sequence(8);
    case 2:
      return zorbench::camera_sequence();
    case 3:
      return zorbench::noise_sequence();
    default:
      return zorbench::desktop_video_sequence();
  }
}

const uint8_t* reference_for(const Sequence& s, size_t i) {
  return i % s.key_interval == 0 ? nullptr : s.frames[i - 1].data();
}

std::vector<uint8_t> encode(const Sequence& s, size_t i, int32_t method, int32_t& coding) {
  std::vector<uint8_t> out(s.frame_size());
  const uint32_t n = zor_encode(out.data(), s.frames[i].data(), reference_for(s, i), s.width, s.height, s.bpp,
                                method, &coding);
  out.resize(n);
  return out;
}

uint32_t fnv1a(const std::vector<uint8_t>& v, uint32_t h) {
  for (uint8_t b : v) h = (h ^ b) * 16777619u;
  return h;
}

int check_model(size_t frames) {
  int failures = 0;
  for (int seq : {0, 1, 2, 4}) {
    const Sequence& s = sequence(seq);
    // A key frame and the delta frames after it.
    for (size_t i = 0; i < frames && i < s.frames.size(); ++i) {
      const std::vector<uint8_t> frame = s.frames[i];
      std::vector<uint8_t> ref;
      if (reference_for(s, i)) ref = s.frames[i - 1];
      for (int32_t method : {3, 4}) {
        int32_t coding = 0;
        const std::vector<uint8_t> got = encode(s, i, method, coding);
        const std::vector<uint8_t> model = zortest::model_window_encode(
            frame, ref.empty() ? nullptr : &ref, s.width, s.height, s.bpp, method == 4);
        const bool same = model.empty() ? coding == 1 : got == model;
        std::printf("%-16s frame %3zu method %d: %8zu bytes %s\n", s.name.c_str(), i, int(method), got.size(),
                    same ? "same" : "DIFFERENT");
        failures += same ? 0 : 1;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}

int sums() {
  for (int seq = 0; seq < 5; ++seq) {
    const Sequence& s = sequence(seq);
    for (int32_t method : {2, 3, 4}) {
      uint32_t h = 2166136261u;
      size_t bytes = 0;
      for (size_t i = 0; i < s.frames.size(); ++i) {
        int32_t coding = 0;
        const std::vector<uint8_t> p = encode(s, i, method, coding);
        h = fnv1a(p, h ^ uint32_t(coding));
        bytes += p.size();
      }
      std::printf("%-16s method %d: %10zu bytes, sum %08x\n", s.name.c_str(), int(method), bytes, h);
    }
  }
  return 0;
}

// The mix of codes in the payloads of the first frames: count and bytes
// covered per kind, and a histogram of match lengths.
int stats(int seq, int32_t method, size_t frames) {
  const Sequence& s = sequence(seq);
  size_t count[6] = {}, bytes[6] = {}, lengths[9] = {};
  for (size_t i = 0; i < frames && i < s.frames.size(); ++i) {
    int32_t coding = 0;
    const std::vector<uint8_t> p = encode(s, i, method, coding);
    if (coding != method) continue;
    for (const zortest::Code& c : zortest::trace(p, uint32_t(s.frame_size()), (s.bpp + 7) / 8, true)) {
      ++count[int(c.op)];
      bytes[int(c.op)] += c.length;
      if (c.op == zortest::Op::match) ++lengths[c.length < 8 ? c.length : 8];
    }
  }
  for (int k = 0; k < 6; ++k)
    std::printf("%-8s %9zu codes %10zu bytes\n", zortest::name(zortest::Op(k)), count[k], bytes[k]);
  for (int n = 2; n <= 8; ++n)
    std::printf("matches of %d%s bytes: %zu\n", n, n == 8 ? " or more" : "", lengths[n]);
  return 0;
}

// The first frames of a sequence, kept in a file named by ZOR_FRAMES_CACHE
// when it is set: under a profiler, making the frames costs more than coding
// them.
Sequence first_frames(int seq, size_t frames) {
  const char* cache = std::getenv("ZOR_FRAMES_CACHE");
  const std::string name =
      cache ? std::string(cache) + "." + std::to_string(seq) + "." + std::to_string(frames) : "";
  if (cache) {
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
      Sequence s;
      uint32_t head[4] = {};
      bool ok = std::fread(head, sizeof head, 1, f) == 1;
      s.width = head[0], s.height = head[1], s.bpp = head[2], s.key_interval = head[3];
      s.name = "cached";
      for (size_t i = 0; ok && i < frames; ++i) {
        std::vector<uint8_t> px(s.frame_size());
        ok = std::fread(px.data(), 1, px.size(), f) == px.size();
        s.frames.push_back(std::move(px));
      }
      std::fclose(f);
      if (ok) return s;
    }
  }
  Sequence s = sequence(seq);
  if (s.frames.size() > frames) s.frames.resize(frames);
  if (cache) {
    if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
      const uint32_t head[4] = {s.width, s.height, s.bpp, s.key_interval};
      std::fwrite(head, sizeof head, 1, f);
      for (const auto& px : s.frames) std::fwrite(px.data(), 1, px.size(), f);
      std::fclose(f);
    }
  }
  return s;
}

int probe(bool decode, int seq, int32_t method, size_t frames) {
  const Sequence s = first_frames(seq, frames);
  std::vector<uint8_t> frame(s.frame_size());
  size_t bytes = 0;
  for (size_t i = 0; i < frames && i < s.frames.size(); ++i) {
    int32_t coding = 0;
    std::vector<uint8_t> p = encode(s, i, method, coding);
    bytes += p.size();
    if (decode) {
      p.resize(p.size() + 4);
      zor_decode(frame.data(), p.data(), s.width, s.height, s.bpp, uint32_t(coding));
      if (std::memcmp(frame.data(), s.frames[i].data(), frame.size()) != 0) {
        std::printf("frame %zu decodes wrongly\n", i);
        return 1;
      }
    }
  }
  std::printf("%s method %d, %zu frames: %zu bytes\n", s.name.c_str(), int(method), frames, bytes);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "model") return check_model(argc > 2 ? size_t(std::atoi(argv[2])) : 3);
  if (what == "sums") return sums();
  if (what == "stats" && argc == 5)
    return stats(std::atoi(argv[2]), std::atoi(argv[3]), size_t(std::atoi(argv[4])));
  if ((what == "encode" || what == "decode") && argc == 5)
    return probe(what == "decode", std::atoi(argv[2]), std::atoi(argv[3]), size_t(std::atoi(argv[4])));
  std::fprintf(stderr, "usage: %s model [frames] | sums | encode|decode|stats SEQ METHOD FRAMES\n", argv[0]);
  return 2;
}
