// zor repair: recovers the whole chunks of a file whose writer never closed
// it, or whose tail was cut, and writes a proper file of them.
//
// The chunks are walked from the header on in the order the writer laid
// them down; index blocks are stepped over. Of a file whose writer never
// closed it the header holds no format, so the geometry is worked out from
// the chunks: the first key frame's decoded size comes from decoding it
// into an oversized buffer, every width and depth that divides that size is
// tried, and the one kept is the one whose decode codes back to the very
// same payload (the coder's output is fixed to the byte). The key interval
// follows from which frames code back without a reference.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

#include "commands.h"
#include "common.h"
#include "layout.h"
#include "zor_file.h"
#include "zormedia.h"

namespace zorcli {

namespace {

struct Chunk {
  bool video = false;
  int64_t offset = 0;
  int64_t payload_offset = 0;
  uint32_t payload_size = 0;
  uint32_t coding = 0;       // video
  uint32_t block_frames = 0; // audio
  uint32_t audio_format = 0; // audio
  int palette = -1;          // index into the palettes read, or -1
};

struct Walk {
  std::vector<Chunk> chunks;
  std::vector<std::vector<uint8_t>> palettes; // full 768-byte palettes in force after each PAL
  int64_t end = 0;                            // where the whole chunks end
  std::string stop;                           // why the walk stopped before the file's end
};

bool plausible_index_block(const uint8_t* b, int64_t at) {
  for (unsigned i = 0; i <= ZOR_INDEX_ENTRIES; ++i) {
    const int64_t e = le64(b + 8 * i);
    if (e != 0 && e <= at) return false;
  }
  return true;
}

Walk walk_chunks(const RawFile& raw, const Header& hd) {
  Walk w;
  int64_t pos = ZOR_HEADER_SIZE;
  if (hd.header_size > ZOR_HEADER_SIZE && int64_t(hd.header_size) < raw.size()) pos = hd.header_size;
  std::vector<uint8_t> palette(ZOR_PALETTE_SIZE, 0);
  const int64_t size = raw.size();
  while (pos < size) {
    uint8_t b[kVidHeader];
    const bool have16 = raw.read(pos, b, 16);
    const bool versioned = have16 && le32(b + 8) == kChunkVersion;
    if (versioned && std::memcmp(b, "VID\0", 4) == 0 && le32(b + 4) >= kVidHeader) {
      const uint32_t hs = le32(b + 4);
      if (!raw.read(pos, b, kVidHeader)) {
        w.stop = "a video chunk cut short at byte " + std::to_string(pos);
        break;
      }
      Chunk c;
      c.video = true;
      c.offset = pos;
      c.payload_offset = pos + hs;
      c.payload_size = le32(b + 16);
      c.coding = le32(b + 20);
      const bool pal = le32(b + 24) != 0;
      if (c.coding < 1 || c.coding > 4 || le32(b + 12) != hs + c.payload_size) {
        w.stop = "a damaged video chunk header at byte " + std::to_string(pos);
        break;
      }
      int64_t next = c.payload_offset + int64_t(c.payload_size);
      if (next > size) {
        w.stop = "a video chunk cut short at byte " + std::to_string(pos);
        break;
      }
      if (pal) {
        uint8_t p[kPalHeader];
        if (!raw.read(next, p, sizeof p) || std::memcmp(p, "PAL\0", 4) != 0) {
          w.stop = "the palette behind the video chunk at byte " + std::to_string(pos) + " is cut short";
          break;
        }
        const uint32_t first = le32(p + 16), count = le32(p + 20);
        if (first > 256 || count > 256 - first) {
          w.stop = "a damaged palette chunk at byte " + std::to_string(next);
          break;
        }
        if (!raw.read(next + kPalHeader, palette.data() + first * 3, size_t(count) * 3)) {
          w.stop = "the palette behind the video chunk at byte " + std::to_string(pos) + " is cut short";
          break;
        }
        w.palettes.push_back(palette);
        next += kPalHeader + int64_t(count) * 3;
      }
      c.palette = int(w.palettes.size()) - 1;
      w.chunks.push_back(c);
      pos = next;
      w.end = pos;
      continue;
    }
    if (versioned && std::memcmp(b, "AUD\0", 4) == 0 && le32(b + 4) == kAudHeader) {
      uint8_t a[kAudHeader];
      if (!raw.read(pos, a, sizeof a)) {
        w.stop = "an audio chunk cut short at byte " + std::to_string(pos);
        break;
      }
      Chunk c;
      c.offset = pos;
      c.payload_offset = pos + kAudHeader;
      c.payload_size = le32(a + 16);
      c.audio_format = le32(a + 20);
      c.block_frames = le32(a + 24);
      if (c.payload_offset + int64_t(c.payload_size) > size) {
        w.stop = "an audio chunk cut short at byte " + std::to_string(pos);
        break;
      }
      w.chunks.push_back(c);
      pos = c.payload_offset + c.payload_size;
      w.end = pos;
      continue;
    }
    // Anything else between chunks is an index block: written, or
    // reserved and still zeros.
    uint8_t blk[ZOR_INDEX_BLOCK_SIZE] = {};
    const int64_t n = std::min<int64_t>(ZOR_INDEX_BLOCK_SIZE, size - pos);
    raw.read(pos, blk, size_t(n));
    if (!plausible_index_block(blk, pos)) {
      w.stop = "bytes that are neither a chunk nor an index block at byte " + std::to_string(pos);
      break;
    }
    pos += ZOR_INDEX_BLOCK_SIZE;
  }
  return w;
}

uint32_t bpp_of_bytes(uint32_t b) {
  return b == 1 ? 8 : b == 2 ? 16 : b == 3 ? 24 : 32;
}

// How many bytes the payload fills when decoded with b bytes per pixel and
// row length `row`: the first byte that differs between decodes into
// buffers of two fillings, with two different tails behind the payload.
// Bytes a key frame's codes fill are the same in all four; the tail stops
// the decoder, or writes something else in each.
uint64_t decoded_extent(const std::vector<uint8_t>& payload, uint32_t coding, uint32_t b, uint32_t row,
                        uint64_t cap) {
  const uint64_t height = cap / row;
  if (height == 0) return 0;
  const uint64_t fs = height * row;
  std::vector<uint8_t> src(fs + 4);
  std::vector<uint8_t> ref, out(fs);
  uint64_t extent = fs;
  int n = 0;
  for (uint8_t tail : {uint8_t(0x00), uint8_t(0xFF)}) {
    std::memcpy(src.data(), payload.data(), std::min<size_t>(payload.size(), src.size()));
    std::memset(src.data() + payload.size(), tail, src.size() - std::min<size_t>(payload.size(), src.size()));
    for (uint8_t fill : {uint8_t(0x5A), uint8_t(0xA5)}) {
      std::memset(out.data(), fill, fs);
      zor_decode(out.data(), src.data(), row / b, uint32_t(height), bpp_of_bytes(b), coding);
      if (n++ == 0) {
        ref = out;
        continue;
      }
      uint64_t i = 0;
      const uint64_t lim = std::min(extent, fs);
      while (i < lim && out[i] == ref[i]) ++i;
      extent = i;
    }
  }
  return extent;
}

struct Geometry {
  uint32_t width = 0, height = 0, bpp = 0;
  bool operator==(const Geometry&) const = default;
};

struct Recovery {
  std::vector<std::vector<uint8_t>> payloads; // of the first frames, for the search
  std::vector<uint32_t> codings;
};

// Decodes the sample frames with geometry g and says whether every coded
// one codes back (as a key frame or against the frame before).
bool codes_back(const Recovery& r, const Geometry& g) {
  const size_t fs = size_t(g.width) * g.height * bytes_per_pixel(g.bpp);
  std::vector<uint8_t> frame(fs), previous(fs), out(fs), src;
  int proven = 0;
  for (size_t i = 0; i < r.payloads.size(); ++i) {
    const auto& p = r.payloads[i];
    if (r.codings[i] == 1 && p.size() != fs) return false;
    if (p.size() > fs) return false;
    src.assign(p.begin(), p.end());
    src.resize(std::max(fs, p.size()) + 4, 0);
    std::swap(frame, previous);
    frame = previous;
    zor_decode(frame.data(), src.data(), g.width, g.height, g.bpp, r.codings[i]);
    if (r.codings[i] == 1) continue;
    int32_t c = 0;
    uint32_t n = zor_encode(out.data(), frame.data(), i == 0 ? nullptr : previous.data(), g.width, g.height,
                            g.bpp, int32_t(r.codings[i]), &c);
    bool same = n == p.size() && uint32_t(c) == r.codings[i] && std::memcmp(out.data(), p.data(), n) == 0;
    if (!same && i > 0) {
      n = zor_encode(out.data(), frame.data(), nullptr, g.width, g.height, g.bpp, int32_t(r.codings[i]), &c);
      same = n == p.size() && uint32_t(c) == r.codings[i] && std::memcmp(out.data(), p.data(), n) == 0;
    }
    if (!same) return false;
    ++proven;
  }
  return proven > 0;
}

// Screens are wider than tall, and some sizes are common.
double implausibility(const Geometry& g) {
  const double aspect = double(g.width) / double(g.height);
  double score = std::fabs(std::log(aspect / (16.0 / 9.0)));
  if (aspect < 1.0) score += 2.0;
  if (g.width % 8 == 0) score -= 0.25;
  return score;
}

} // namespace

int run_repair(const RepairOptions& o) {
  if (o.bpp != 0 && !depth_supported(o.bpp)) fail_usage("--bpp must be 8, 15, 16, 24 or 32");
  if (o.rate < 0 || !std::isfinite(o.rate)) fail_usage("--rate must be above 0");
  RawFile raw(o.input);
  const Header hd = raw.header();
  if (!hd.magic_ok) fail_input(o.input + ": not a ZOR file (no ZOR header to start from)");
  const Walk walk = walk_chunks(raw, hd);

  std::vector<const Chunk*> vids, auds;
  for (const auto& c : walk.chunks) (c.video ? vids : auds).push_back(&c);
  if (vids.empty() && auds.empty())
    fail_input(o.input + ": no whole chunk in it" + (walk.stop.empty() ? "" : " (" + walk.stop + ")"));

  std::vector<std::string> notes;
  auto payload_of = [&](const Chunk& c) {
    std::vector<uint8_t> p(c.payload_size);
    if (!raw.read(c.payload_offset, p.data(), p.size()))
      fail_input(o.input + ": cannot read the chunk at byte " + std::to_string(c.offset));
    return p;
  };

  // ---- video geometry, method, key interval
  Geometry g;
  uint32_t method = 0, key = 0;
  size_t frames_ok = 0;
  std::string video_stop;
  if (!vids.empty()) {
    Recovery sample;
    for (size_t i = 0; i < vids.size() && i < 8; ++i) {
      sample.payloads.push_back(payload_of(*vids[i]));
      sample.codings.push_back(vids[i]->coding);
    }
    for (const Chunk* c : vids)
      if (c->coding != 1) {
        method = c->coding;
        break;
      }
    if (method == 0) method = hd.video_method ? hd.video_method : 1;

    std::vector<Geometry> found;
    std::vector<uint32_t> depths = {24, 32, 16, 8};
    if (o.bpp) depths = {o.bpp};
    auto consider = [&](const Geometry& cand) {
      if (std::find(found.begin(), found.end(), cand) != found.end()) return;
      if (codes_back(sample, cand)) found.push_back(cand);
    };
    // What the header or the caller says comes first.
    Geometry hint{o.width ? o.width : hd.width, o.height ? o.height : hd.height,
                  o.bpp ? o.bpp : hd.bits_per_pixel};
    const bool user_full = o.width && o.height && o.bpp;
    if (user_full && uint64_t(o.width) * o.height * bytes_per_pixel(o.bpp) > kMaxFrameBytes)
      fail_usage("--width, --height and --bpp give a frame larger than 1 GiB");
    if (hint.width && hint.height && depth_supported(hint.bpp) &&
        uint64_t(hint.width) * hint.height * bytes_per_pixel(hint.bpp) <= kMaxFrameBytes) {
      if (user_full)
        found.push_back(hint);
      else
        consider(hint);
    }
    if (found.empty()) {
      // The frame size: a stored frame's payload is the frame, else the
      // first key frame's decoded size at each pixel size.
      std::vector<std::pair<uint32_t, uint64_t>> sizes; // bytes per pixel, frame size
      uint64_t stored = 0;
      for (const Chunk* c : vids)
        if (c->coding == 1) {
          stored = c->payload_size;
          break;
        }
      for (uint32_t bpp : depths) {
        const uint32_t b = bytes_per_pixel(bpp);
        if (stored) {
          sizes.push_back({b, stored});
          continue;
        }
        const auto& p0 = sample.payloads[0];
        uint64_t cap = std::max<uint64_t>(uint64_t(p0.size()) * 64 + 65536, 1u << 20);
        uint64_t best = 0;
        for (;;) {
          best = 0;
          // Codes are read alike at any row length that keeps every
          // copy source inside the written part: the true one, and
          // shorter rows down to 64 bytes. A spread of lengths finds
          // one of them.
          for (uint32_t r : {1u, 2u, 4u, 8u, 16u, 22u, 32u, 48u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u})
            best = std::max(best, decoded_extent(p0, sample.codings[0], b, r * b, cap));
          if (best + 8 * 4096 * b < cap || cap >= (1ull << 28)) break;
          cap *= 4;
        }
        if (best > 0) sizes.push_back({b, best});
      }
      // A tail can decode alike for a few bytes behind the frame: when
      // the measured sizes give nothing, sizes just below them are tried.
      std::vector<std::pair<uint32_t, uint64_t>> near;
      if (!stored)
        for (const auto& [b, fs] : sizes)
          for (uint64_t k = 1; k <= 16 && k * b < fs; ++k) near.push_back({b, fs - k * b});
      for (int pass = 0; pass < 2 && found.empty(); ++pass)
        for (const auto& [b, fs] : pass == 0 ? sizes : near) {
          if (fs % b != 0 || fs / b > UINT32_MAX || fs > kMaxFrameBytes) continue;
          const uint64_t pixels = fs / b;
          std::vector<Geometry> cands;
          for (uint64_t wd = 1; wd <= pixels && wd <= 65536; ++wd) {
            if (pixels % wd != 0) continue;
            if (o.width && wd != o.width) continue;
            if (o.height && pixels / wd != o.height) continue;
            const uint32_t bpp = o.bpp ? o.bpp : bpp_of_bytes(b);
            cands.push_back({uint32_t(wd), uint32_t(pixels / wd), bpp});
          }
          std::sort(cands.begin(), cands.end(), [](const Geometry& x, const Geometry& y) {
            return implausibility(x) < implausibility(y);
          });
          for (const auto& cand : cands) {
            if (stored && sample.codings.end() == std::find_if(sample.codings.begin(), sample.codings.end(),
                                                               [](uint32_t c) { return c != 1; })) {
              found.push_back(cand); // nothing to prove it with
              break;
            }
            consider(cand);
          }
        }
      if (stored &&
          std::all_of(sample.codings.begin(), sample.codings.end(), [](uint32_t c) { return c == 1; }))
        notes.push_back(
            "the frames are stored uncoded, so the geometry could not be proven: "
            "give --width, --height and --bpp if it is wrong");
    }
    if (found.empty())
      fail_input(o.input +
                 ": no picture geometry makes the first frames code back; give --width, --height and --bpp");
    if (found.size() > 1) {
      std::stable_sort(found.begin(), found.end(), [](const Geometry& x, const Geometry& y) {
        return implausibility(x) < implausibility(y);
      });
      notes.push_back(std::to_string(found.size()) + " geometries fit the first frames; kept " +
                      std::to_string(found[0].width) + "x" + std::to_string(found[0].height) +
                      " (--width and --height choose another)");
    }
    g = found[0];
    if (!o.bpp && !(hint.bpp == 15 && hint == Geometry{g.width, g.height, 15}) &&
        bytes_per_pixel(g.bpp) == 2 && hd.bits_per_pixel != 16) {
      // 15 and 16 bits code alike; 5-5-5 pixels keep the top bit 0.
      const size_t fs = size_t(g.width) * g.height * 2;
      std::vector<uint8_t> f(fs), src = sample.payloads[0];
      src.resize(std::max(fs, src.size()) + 4, 0);
      zor_decode(f.data(), src.data(), g.width, g.height, 16, sample.codings[0]);
      bool top = false;
      for (size_t i = 1; i < fs; i += 2) top |= (f[i] & 0x80) != 0;
      g.bpp = top ? 16 : 15;
      if (hd.bits_per_pixel != 15 || top)
        notes.push_back(std::string("2-byte pixels taken as ") + (top ? "16" : "15") +
                        " bits (15 and 16 code alike; --bpp sets it)");
    }
  }

  // ---- decode and prove every frame; find the key interval
  const size_t fs = size_t(g.width) * g.height * bytes_per_pixel(g.bpp);
  std::vector<int> keyish(vids.size(), 0); // 1 codes back as a key frame, 2 either way
  if (!vids.empty()) {
    std::vector<uint8_t> frame(fs), previous(fs), out(fs), src;
    for (size_t i = 0; i < vids.size(); ++i) {
      auto p = payload_of(*vids[i]);
      const uint32_t c = vids[i]->coding;
      if (p.size() > fs || (c == 1 && p.size() != fs)) {
        video_stop = "frame " + std::to_string(i) + " does not fit the geometry";
        break;
      }
      src = std::move(p);
      const size_t plen = src.size();
      src.resize(fs + 4, 0);
      std::swap(frame, previous);
      frame = previous;
      zor_decode(frame.data(), src.data(), g.width, g.height, g.bpp, c);
      if (c == 1) {
        keyish[i] = 2;
      } else {
        int32_t cc = 0;
        bool delta = false, as_key = false;
        uint32_t n;
        if (i > 0) {
          n = zor_encode(out.data(), frame.data(), previous.data(), g.width, g.height, g.bpp, int32_t(c),
                         &cc);
          delta = n == plen && uint32_t(cc) == c && std::memcmp(out.data(), src.data(), n) == 0;
        }
        // A frame that codes back against the one before is taken as a
        // delta frame; only the others are tried as key frames.
        if (!delta) {
          n = zor_encode(out.data(), frame.data(), nullptr, g.width, g.height, g.bpp, int32_t(c), &cc);
          as_key = n == plen && uint32_t(cc) == c && std::memcmp(out.data(), src.data(), n) == 0;
        }
        if (!delta && !as_key) {
          video_stop = "frame " + std::to_string(i) + " (chunk at byte " + std::to_string(vids[i]->offset) +
                       ") does not code back: its bytes are damaged";
          break;
        }
        keyish[i] = as_key ? 1 : 0;
      }
      frames_ok = i + 1;
    }
    // The key interval: the smallest k whose multiples all code back as
    // key frames.
    // The key interval. A frame that codes back against the one before
    // may still be a key frame (when no byte of it repeats the frame
    // before); such frames are tried alone: a key frame decodes into any
    // buffer and codes back without a reference.
    std::vector<uint8_t> alone(fs), again(fs), alone_src;
    auto codes_back_alone = [&](size_t m) {
      if (keyish[m] != 0) return true;
      alone_src = payload_of(*vids[m]);
      const size_t plen = alone_src.size();
      alone_src.resize(fs + 4, 0);
      std::fill(alone.begin(), alone.end(), uint8_t(0));
      zor_decode(alone.data(), alone_src.data(), g.width, g.height, g.bpp, vids[m]->coding);
      int32_t cc = 0;
      const uint32_t n = zor_encode(again.data(), alone.data(), nullptr, g.width, g.height, g.bpp,
                                    int32_t(vids[m]->coding), &cc);
      return n == plen && uint32_t(cc) == vids[m]->coding &&
             std::memcmp(again.data(), alone_src.data(), n) == 0;
    };
    uint64_t spacing = 0; // gcd of the frames that are key frames for sure
    for (size_t m = 1; m < frames_ok; ++m)
      if (keyish[m] == 1) spacing = std::gcd(spacing, uint64_t(m));
    std::vector<uint32_t> tries;
    if (spacing) {
      for (uint64_t k = 1; k <= spacing; ++k)
        if (spacing % k == 0) tries.push_back(uint32_t(k));
    } else {
      const double r = o.rate > 0 ? o.rate : (hd.rate() > 0 ? hd.rate() : 30.0);
      for (uint32_t k : {hd.key_interval, uint32_t(std::max(1L, std::lround(r))), 30u})
        if (k > 0 && k < frames_ok) tries.push_back(k);
    }
    for (uint32_t k : tries) {
      bool ok = true;
      for (size_t m = k; m < frames_ok && ok; m += k) ok = codes_back_alone(m);
      if (ok) {
        key = k;
        break;
      }
    }
    if (key == 0) {
      const double r = o.rate > 0 ? o.rate : (hd.rate() > 0 ? hd.rate() : 30.0);
      uint32_t k = hd.key_interval ? hd.key_interval : uint32_t(std::max(1L, std::lround(r)));
      if (k < frames_ok) k = uint32_t(frames_ok);
      key = k;
      if (frames_ok > 1)
        notes.push_back("no key frame after frame 0 among the " + std::to_string(frames_ok) +
                        " frames: key interval set to " + std::to_string(key));
    }
  }

  // ---- audio format
  uint32_t sfb = 0, block_frames = 0, aformat = 0, sample_rate = 0, channels = 0, bits = 0;
  size_t blocks_ok = 0;
  uint64_t samples_ok = 0;
  std::string audio_stop;
  if (!auds.empty()) {
    block_frames = auds[0]->block_frames;
    aformat = auds[0]->audio_format;
    if (block_frames == 0 || aformat == 0) {
      audio_stop = "the first audio block's header is damaged";
    } else {
      if (hd.channels && hd.bits_per_sample) {
        channels = hd.channels;
        bits = hd.bits_per_sample;
      } else {
        bits = 16;
        sfb = auds[0]->payload_size / block_frames;
        channels = o.channels ? o.channels : std::max(1u, sfb / 2);
        if (!o.channels)
          notes.push_back("audio taken as " + std::to_string(channels) +
                          " channels of 16 bits (from the block size; --channels sets it)");
      }
      if (o.channels) channels = o.channels;
      sfb = channels * (bits / 8);
      sample_rate = o.sample_rate ? o.sample_rate : (hd.sample_rate ? hd.sample_rate : block_frames);
      if (!o.sample_rate && !hd.sample_rate)
        notes.push_back("audio rate taken as " + std::to_string(sample_rate) +
                        " Hz (one-second blocks; --sample-rate sets it)");
      const uint64_t block_bytes = uint64_t(block_frames) * sfb;
      for (size_t i = 0; i < auds.size(); ++i) {
        const Chunk& c = *auds[i];
        const bool last = i + 1 == auds.size();
        if (c.block_frames != block_frames || c.audio_format != aformat || c.payload_size % sfb != 0 ||
            c.payload_size > block_bytes || (!last && c.payload_size != block_bytes)) {
          audio_stop = "audio block " + std::to_string(i) + " (chunk at byte " + std::to_string(c.offset) +
                       ") does not fit the audio format";
          break;
        }
        ++blocks_ok;
        samples_ok += c.payload_size / sfb;
      }
    }
  }
  const double rate = o.rate > 0 ? o.rate : (hd.rate() > 0 ? hd.rate() : 30.0);
  if (!(o.rate > 0) && !(hd.rate() > 0) && frames_ok > 0)
    notes.push_back("frame rate set to 30 fps (it cannot be recovered; --rate sets it)");

  // ---- write the recovered file, chunks in their original order
  OutputFile target(o.output);
  zor_handle* h = zor_handle_alloc();
  if (!h) fail_input("out of memory");
  struct Release {
    zor_handle* h;
    ~Release() { zor_handle_free(h); }
  } release{h};
  int32_t st = zor_create(h, target.temp_name().c_str());
  if (st != ZOR_OK) fail_input(o.output + ": " + zor_status_text(st));
  if (frames_ok) zor_video_set_format(h, int32_t(method), g.width, g.height, g.bpp, rate, int32_t(key));
  if (blocks_ok) zor_audio_set_format(h, aformat, sample_rate, channels, bits, int32_t(block_frames));
  size_t vi = 0, ai = 0;
  std::vector<uint8_t> frame(fs), previous(fs), src;
  for (const auto& c : walk.chunks) {
    if (c.video) {
      if (vi >= frames_ok) continue;
      auto p = payload_of(c);
      const uint8_t* pal = c.palette >= 0 && g.bpp == 8 ? walk.palettes[size_t(c.palette)].data() : nullptr;
      const bool on_grid = vi % key == 0;
      // Every frame on the key grid was proven to code back alone.
      const bool fits = keyish[vi] == 2 || on_grid || keyish[vi] == 0;
      if (fits) {
        st = zor_video_write_coded(h, p.data(), uint32_t(p.size()), c.coding, pal, nullptr);
        // Keep the decoded frame in step for frames coded again below.
        src = p;
        src.resize(fs + 4, 0);
        std::swap(frame, previous);
        frame = previous;
        zor_decode(frame.data(), src.data(), g.width, g.height, g.bpp, c.coding);
      } else {
        // A key frame off the key grid (or the reverse): coded again so
        // that seeking in the repaired file lands right.
        src = p;
        src.resize(fs + 4, 0);
        std::swap(frame, previous);
        frame = previous;
        zor_decode(frame.data(), src.data(), g.width, g.height, g.bpp, c.coding);
        st = zor_video_write_ex(h, frame.data(), pal, nullptr);
      }
      if (st != ZOR_OK) fail_input(o.output + ": " + zor_status_text(st));
      ++vi;
    } else {
      if (ai >= blocks_ok) continue;
      auto p = payload_of(c);
      st = zor_audio_write(h, p.data(), int32_t(p.size() / sfb));
      if (st != ZOR_OK) fail_input(o.output + ": " + zor_status_text(st));
      ++ai;
    }
  }
  st = zor_close(h);
  if (st != ZOR_OK) fail_input(o.output + ": " + zor_status_text(st));
  target.commit();

  if (!o.quiet) {
    std::printf("%s: recovered %zu frames", o.output.c_str(), frames_ok);
    if (frames_ok)
      std::printf(" (%ux%u, %u bits, method %u, key interval %u, %.6g fps)", g.width, g.height, g.bpp, method,
                  key, rate);
    std::printf(" and %llu audio sample frames in %zu blocks", (unsigned long long)samples_ok, blocks_ok);
    if (blocks_ok) std::printf(" (%u Hz, %u channels, %u bits)", sample_rate, channels, bits);
    std::printf("\n");
    const uint64_t lost_frames = vids.size() - frames_ok;
    const uint64_t lost_blocks = auds.size() - blocks_ok;
    if (!video_stop.empty())
      std::printf("lost: %llu whole video chunks from %s\n", (unsigned long long)lost_frames,
                  video_stop.c_str());
    if (!audio_stop.empty())
      std::printf("lost: %llu whole audio chunks from %s\n", (unsigned long long)lost_blocks,
                  audio_stop.c_str());
    if (!walk.stop.empty())
      std::printf("lost: everything from byte %lld on (%lld bytes): %s\n", (long long)walk.end,
                  (long long)(raw.size() - walk.end), walk.stop.c_str());
    if (hd.frame_count > frames_ok || hd.sample_count > samples_ok)
      std::printf("lost: %llu frames and %llu audio sample frames that the header counts\n",
                  (unsigned long long)(hd.frame_count > frames_ok ? hd.frame_count - frames_ok : 0),
                  (unsigned long long)(hd.sample_count > samples_ok ? hd.sample_count - samples_ok : 0));
    else if (hd.video_method == 0 && hd.audio_format == 0)
      std::printf(
          "lost: whatever the writer still held in memory (audio short of a whole block) never reached the "
          "disk\n");
    for (const auto& n : notes) std::printf("note: %s\n", n.c_str());
  }
  return 0;
}

} // namespace zorcli
