// Seeded round trips: mixed, interleaved video and audio writes for every
// coding method and several key intervals, with every frame and sample read
// back and random seeks on both streams. The seed is printed; set
// ZOR_TEST_SEED to replay one.
#include "zor_test_util.h"

#include <algorithm>
#include <cinttypes>

using namespace zortest;

namespace {

// Base 0 lets strtoul take the variable as decimal, 0x hex or 0-prefixed octal. Text that is no
// number becomes seed 0, not the default below.
uint32_t base_seed() {
  if (const char* s = std::getenv("ZOR_TEST_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return 20261218u;
}

struct Params {
  int32_t method;
  int32_t key_interval;
  uint32_t bpp;
};

// gtest wants these names unique and made of letters, digits and underscores, so a new field that
// tells two sets apart must go in here too. {3, 30, 32} gives method3_key30_bpp32.
std::string name_of(const ::testing::TestParamInfo<Params>& info) {
  return "method" + std::to_string(info.param.method) + "_key" + std::to_string(info.param.key_interval) +
         "_bpp" + std::to_string(info.param.bpp);
}

class ZorRoundTrip : public ::testing::TestWithParam<Params> {};

TEST_P(ZorRoundTrip, EveryFrameSampleAndSeek) {
  const Params p = GetParam();
  // The offset gives each parameter set its own random sequence: {1, 1, 8} adds 131 + 7 + 8 = 146,
  // {1, 1, 24} adds 162.
  const uint32_t seed = base_seed() + uint32_t(p.method * 131 + p.key_interval * 7) + p.bpp;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  auto rng = [&gen] { return uint32_t(gen()); };
  // Width 24 to 40, height 8 to 16. Later choices draw from the same generator, so adding,
  // dropping or moving one rng() call changes what a given seed produces from there on.
  const uint32_t w = 24 + rng() % 17, hgt = 8 + rng() % 9;
  const uint32_t frames = 70 + rng() % 20; // crosses an index block border
  const uint32_t bpp = p.bpp;
  const uint32_t channels = 1 + rng() % 2, block_frames = 50 + rng() % 200;
  const uint32_t sfb = channels * 2;

  TempDir dir;
  const std::string path = dir.file("trip.zor");
  std::vector<Bytes> sent;
  std::vector<Bytes> palettes;
  Bytes audio;
  {
    Handle h = make_handle();
    ASSERT_EQ(zor_create(h.get(), path.c_str()), ZOR_OK);
    zor_video_set_format(h.get(), p.method, w, hgt, bpp, 30.0, p.key_interval);
    zor_audio_set_format(h.get(), 1, 8000, channels, 16, int32_t(block_frames));
    Bytes pal = palette_bytes(0);
    // About one pass in three writes audio. The frame count alone ends the loop, so the amount of
    // audio is left to chance.
    while (sent.size() < frames) {
      if (rng() % 3 == 0) {
        const uint32_t n = rng() % 400;
        // Starting at the number of bytes already sent makes the pieces join into one continuous
        // pattern. With up to 399 frames, a write can span several blocks.
        const Bytes s = make_samples(size_t(n) * sfb, uint32_t(audio.size()));
        const uint8_t none = 0; // a write of 0 frames still needs data
        ASSERT_EQ(zor_audio_write(h.get(), n ? s.data() : &none, int32_t(n)), ZOR_OK);
        audio.insert(audio.end(), s.begin(), s.end());
      } else {
        const uint32_t i = uint32_t(sent.size());
        // Mostly similar frames, now and then a quite different one.
        Bytes f = make_frame(w, hgt, bpp, i, rng() % 5 == 0 ? rng() : 0);
        // pal stays in use until the next change, and a copy is stored per frame, so the read side
        // can look up the expected palette by frame number.
        if (rng() % 7 == 0) pal = palette_bytes(uint8_t(rng()));
        ASSERT_EQ(zor_video_write_ex(h.get(), f.data(), pal.data(), nullptr), ZOR_OK) << "frame " << i;
        sent.push_back(std::move(f));
        palettes.push_back(pal);
      }
    }
    ASSERT_EQ(zor_close(h.get()), ZOR_OK);
  }

  Handle h = make_handle();
  ASSERT_EQ(zor_open(h.get(), path.c_str()), ZOR_OK);
  uint32_t count = 0, method = 0, samples = 0;
  zor_video_get_format(h.get(), &count, &method, nullptr, nullptr, nullptr, nullptr, nullptr);
  zor_audio_get_format(h.get(), &samples, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(count, frames);
  ASSERT_EQ(samples, audio.size() / sfb);
  // A file written with method 3 may report 3 or 4; the other methods must come back as given.
  if (p.method == 3)
    EXPECT_TRUE(method == 3 || method == 4);
  else
    EXPECT_EQ(method, uint32_t(p.method));

  const size_t fs = sent[0].size();
  Bytes f(fs), pal(768);
  for (uint32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK) << "frame " << i;
    ASSERT_EQ(f, sent[i]) << "first differing frame " << i;
    if (bpp == 8) {
      ASSERT_EQ(zor_video_get_palette(h.get(), pal.data(), nullptr), 1);
      ASSERT_EQ(pal, palettes[i]) << "palette of frame " << i;
    }
  }
  for (int k = 0; k < 25; ++k) {
    // Targets run to frames + 2, since a seek past the end must land on the last frame: with 70
    // frames, 70 to 72 all return frame 69.
    const uint32_t target = rng() % (frames + 3);
    zor_video_seek(h.get(), target);
    ASSERT_EQ(zor_video_read(h.get(), f.data()), ZOR_OK);
    ASSERT_EQ(f, sent[std::min(target, frames - 1)]) << "seek to " << target;
  }

  // Audio: read in random amounts, then random seeks.
  Bytes got_all;
  for (;;) {
    const int32_t n = int32_t(1 + rng() % 300);
    Bytes buf(size_t(n) * sfb);
    int32_t got = 0;
    ASSERT_EQ(zor_audio_read(h.get(), buf.data(), n, &got), ZOR_OK);
    got_all.insert(got_all.end(), buf.begin(), buf.begin() + long(got) * sfb);
    // A short read marks the end. If the stream ends exactly on a full read, one more pass gets 0
    // frames, which is below n as n is at least 1.
    if (got < n) break;
  }
  ASSERT_EQ(got_all, audio);
  const uint32_t total = uint32_t(audio.size() / sfb);
  // Checking total avoids a modulo by zero when no audio was drawn.
  for (int k = 0; k < 25 && total; ++k) {
    const uint32_t target = rng() % total;
    zor_audio_seek(h.get(), target);
    const int32_t n = int32_t(1 + rng() % 500);
    Bytes buf(size_t(n) * sfb);
    int32_t got = 0;
    ASSERT_EQ(zor_audio_read(h.get(), buf.data(), n, &got), ZOR_OK);
    // A read near the end is cut short: with 1000 frames in all, target 900 and n 300 must give
    // 100.
    ASSERT_EQ(uint32_t(got), std::min<uint32_t>(uint32_t(n), total - target));
    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + long(got) * sfb, audio.begin() + long(target) * sfb))
        << "audio seek to " << target;
  }
}

std::vector<Params> all_params() {
  std::vector<Params> v;
  for (int32_t m = 1; m <= 4; ++m)
    for (int32_t ki : {1, 3, 10})
      for (uint32_t bpp : {8u, 24u}) v.push_back({m, ki, bpp});
  // Depths 32 and 16 are tried in these two sets alone, next to the 24 combinations above.
  v.push_back({3, 30, 32});
  v.push_back({4, 7, 16});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Methods, ZorRoundTrip, ::testing::ValuesIn(all_params()), name_of);

} // namespace
