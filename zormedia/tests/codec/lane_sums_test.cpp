// The running sums of the delta filter: the lane operations (the portable
// form and, where built, the SSE2 form) against a byte-by-byte model, and
// delta-filtered decoding against a plain window decode followed by the
// model's sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "code_trace.h"
#include "codec/decoder.h"
#include "codec/lane_sums.h"
#include "test_frames.h"
#include "window_payload.h"

using namespace zortest;
using zor::codec::DecodeStatus;

namespace {

// ---- byte-by-byte model ---------------------------------------------------

uint8_t model_before(const std::vector<uint8_t>& b, size_t q, unsigned d) {
  return q >= d ? b[q - d] : uint8_t(0);
}

void model_sum(std::vector<uint8_t>& b, size_t begin, size_t end, unsigned d) {
  for (size_t q = begin; q < end; ++q) b[q] = uint8_t(b[q] + model_before(b, q, d));
}

// Copying differences from `from` to `to` in a summed buffer: the byte
// before is summed with the copied difference.
void model_copy_differences(std::vector<uint8_t>& b, size_t from, size_t to, size_t n, unsigned d) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t diff = uint8_t(b[from + i] - model_before(b, from + i, d));
    b[to + i] = uint8_t(model_before(b, to + i, d) + diff);
  }
}

// ---- both forms of the operations, with d at run time ---------------------

struct Ops {
  const char* name;
  void (*sum)(uint8_t*, size_t, size_t);
  void (*add_copy)(uint8_t*, size_t, size_t, size_t, uint32_t);
  void (*repeat)(uint8_t*, size_t, size_t);
};

template <unsigned D, bool Vector>
Ops ops_for() {
#ifdef ZOR_CODEC_LANES_SSE2
  if constexpr (Vector)
    return {"sse2", zor::codec::sse2::sum_lanes<D>, zor::codec::sse2::add_copy<D>,
            zor::codec::sse2::repeat_pixel<D>};
#endif
  return {"portable", zor::codec::portable::sum_lanes<D>, zor::codec::portable::add_copy<D>,
          zor::codec::portable::repeat_pixel<D>};
}

std::vector<Ops> forms(unsigned d) {
  std::vector<Ops> list;
  switch (d) {
    case 1:
      list = {ops_for<1, false>(), ops_for<1, true>()};
      break;
    case 2:
      list = {ops_for<2, false>(), ops_for<2, true>()};
      break;
    case 3:
      list = {ops_for<3, false>(), ops_for<3, true>()};
      break;
    default:
      list = {ops_for<4, false>(), ops_for<4, true>()};
      break;
  }
#ifndef ZOR_CODEC_LANES_SSE2
  list.pop_back();
#endif
  return list;
}

uint32_t pixel_before(const std::vector<uint8_t>& b, size_t to, unsigned d) {
  uint32_t v = 0;
  for (unsigned j = 0; j < d; ++j) v |= uint32_t(model_before(b, to + j, d)) << (8 * j);
  return v;
}

// Lengths around the 8- and 16-byte steps and the 48-byte blocks of 3-byte
// lanes, and starts at, near and away from the frame start.
const size_t sizes[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 48, 49, 50, 64, 65, 100, 767};
const size_t starts[] = {0, 1, 2, 3, 4, 5, 17, 64};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

} // namespace

TEST(LaneSums, SumsInPlaceMatchTheModel) {
  for (unsigned d = 1; d <= 4; ++d)
    for (const Ops& ops : forms(d))
      for (size_t start : starts)
        for (size_t n : sizes) {
          SCOPED_TRACE(testing::Message() << ops.name << " d=" << d << " start=" << start << " n=" << n);
          const std::vector<uint8_t> before = random_bytes(start + n + 16, uint32_t(d * 1000 + start + n));
          std::vector<uint8_t> expect = before, got = before;
          model_sum(expect, start, start + n, d);
          ops.sum(got.data(), start, start + n);
          ASSERT_EQ(got, expect);
        }
}

TEST(LaneSums, CopiesOfDifferencesMatchTheModel) {
  // Distances below, at and above the 8- and 16-byte steps, so that
  // overlapping copies repeat what they have just written.
  const size_t distances[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 48, 200};
  for (unsigned d = 1; d <= 4; ++d)
    for (const Ops& ops : forms(d))
      for (size_t from : starts)
        for (size_t dist : distances)
          for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message()
                         << ops.name << " d=" << d << " from=" << from << " distance=" << dist << " n=" << n);
            const size_t to = from + dist;
            std::vector<uint8_t> expect =
                random_bytes(to + n + 16, uint32_t(d * 7919 + from * 31 + dist * 3 + n));
            std::vector<uint8_t> got = expect;
            // Lane by lane: pixel before `to` minus pixel before `from`.
            const uint32_t at_to = pixel_before(got, to, d);
            const uint32_t at_from = pixel_before(got, from, d);
            uint32_t offsets = 0;
            for (unsigned j = 0; j < d; ++j)
              offsets |= uint32_t(uint8_t((at_to >> (8 * j)) - (at_from >> (8 * j)))) << (8 * j);
            model_copy_differences(expect, from, to, n, d);
            ops.add_copy(got.data(), from, to, n, offsets);
            ASSERT_EQ(got, expect);
          }
}

TEST(LaneSums, RunsOfZeroDifferencesRepeatThePixelBefore) {
  for (unsigned d = 1; d <= 4; ++d)
    for (const Ops& ops : forms(d))
      for (size_t start : starts)
        for (size_t n : sizes) {
          SCOPED_TRACE(testing::Message() << ops.name << " d=" << d << " start=" << start << " n=" << n);
          std::vector<uint8_t> expect = random_bytes(start + n + 16, uint32_t(d * 31 + start * 7 + n));
          std::vector<uint8_t> got = expect;
          for (size_t q = start; q < start + n; ++q) expect[q] = 0;
          model_sum(expect, start, start + n, d);
          ops.repeat(got.data(), start, n);
          ASSERT_EQ(got, expect);
        }
}

// The encoder's filter, the inverse of the sums: the bytes it writes sum
// back to the frame, in each form and for frames of every length around
// the 8- and 16-byte steps.
TEST(LaneSums, FilteredFramesSumBackToTheFrame) {
  using Difference = void (*)(uint8_t*, const uint8_t*, size_t, unsigned);
  std::vector<std::pair<const char*, Difference>> filters = {
      {"portable", zor::codec::portable::difference_frame}};
#ifdef ZOR_CODEC_LANES_SSE2
  filters.emplace_back("sse2", zor::codec::sse2::difference_frame);
#endif
  for (unsigned d = 1; d <= 4; ++d)
    for (const auto& [name, difference] : filters)
      for (size_t n : sizes) {
        SCOPED_TRACE(testing::Message() << name << " d=" << d << " n=" << n);
        const std::vector<uint8_t> frame = random_bytes(n, uint32_t(d * 131 + n));
        std::vector<uint8_t> expect(n), got(n + 16, 0xAB);
        for (size_t q = 0; q < n; ++q) expect[q] = uint8_t(frame[q] - model_before(frame, q, d));
        difference(got.data(), frame.data(), n, d);
        ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), expect);
        ASSERT_TRUE(std::all_of(got.begin() + n, got.end(), [](uint8_t x) { return x == 0xAB; }));
        model_sum(got, 0, n, d);
        ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), frame);
      }
}

// ---- delta-filtered decoding ----------------------------------------------

// Method 4 decodes as method 3 does and then sums; a frame that fails is
// left exactly as method 3 leaves it, differences and all.
TEST(DeltaDecoding, SumsOfAPlainWindowDecode) {
  const struct {
    uint32_t w, h, bpp;
  } shapes[] = {{1, 1, 8},   {5, 3, 8},     {70, 9, 8}, {3, 7, 16},  {41, 6, 16}, {2, 5, 24},
                {23, 8, 24}, {150, 12, 24}, {4, 4, 32}, {37, 7, 32}, {17, 3, 25}};
  Rng rng(2024);
  int outcomes[4] = {};
  for (const auto& s : shapes) {
    const unsigned d = (s.bpp + 7) / 8;
    const size_t size = frame_bytes(s.w, s.h, s.bpp);
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> payload = random_window_payload(s.w, s.h, d, rng);
      // Some payloads cut short or with flipped bits.
      const unsigned damage = rng() % 4;
      if (damage == 1) payload.resize(rng() % (payload.size() + 1));
      if (damage == 2)
        for (int k = 0; k < 3; ++k) payload[rng() % payload.size()] ^= uint8_t(1u << (rng() % 8));
      const std::vector<uint8_t> before = random_bytes(size, rng());

      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "@" << s.bpp << " round " << round);
      const Decoded plain = library_decode(before, payload, s.w, s.h, s.bpp, 3);
      const Decoded delta = library_decode(before, payload, s.w, s.h, s.bpp, 4);
      ASSERT_EQ(delta.status, plain.status);
      ASSERT_EQ(delta.consumed, plain.consumed);
      std::vector<uint8_t> expect = plain.frame;
      if (plain.status == DecodeStatus::ok) model_sum(expect, 0, size, d);
      ASSERT_EQ(delta.frame, expect);
      ++outcomes[int(delta.status)];
    }
  }
  // Whole frames and each kind of failure all came up.
  EXPECT_GT(outcomes[int(DecodeStatus::ok)], 100);
  EXPECT_GT(outcomes[int(DecodeStatus::truncated)], 10);
  EXPECT_GT(outcomes[int(DecodeStatus::corrupt)], 10);
}
