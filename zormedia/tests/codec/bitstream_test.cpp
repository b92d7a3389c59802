// Bit writer, bit reader, count code, limit mark, byte comparison and the
// decoder's forward copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "code_trace.h"
#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/byte_compare.h"
#include "codec/byte_copy.h"
#include "codec/frame_geometry.h"
#include "test_frames.h"

using namespace zor::codec;

namespace {

std::string bit_string(const std::vector<uint8_t>& bytes, size_t bits) {
  std::string s;
  for (size_t i = 0; i < bits; ++i) s += char('0' + ((bytes[i >> 3] >> (7 - (i & 7))) & 1));
  return s;
}

uint32_t seed_from_env() {
  const char* s = std::getenv("ZOR_TEST_SEED");
  return s ? uint32_t(std::strtoul(s, nullptr, 10)) : 20261218u;
}

} // namespace

TEST(CountCode, WidthsAndBits) {
  struct Case {
    uint32_t value;
    const char* bits;
  };
  const Case cases[] = {
      {2, "10"},
      {3, "11"},
      {4, "0100"},
      {255, "00000011111111"},
      {256, "0000000000000000"},
      {767, "0000000111111111"},
      {99, "000001100011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> out(4, 0xEE);
    BitWriter w(out.data(), out.size());
    put_count(w, c.value);
    EXPECT_EQ(w.bits(), std::string(c.bits).size());
    EXPECT_EQ(count_code_bits(c.value), std::string(c.bits).size());
    const size_t bits = size_t(w.bits());
    w.finish();
    EXPECT_EQ(bit_string(out, bits), c.bits);

    BitReader r(out.data(), out.size());
    EXPECT_EQ(r.take_count(), c.value);
    EXPECT_EQ(r.consumed_bits(), std::string(c.bits).size());
  }
  // Scores charge the count code of 1 as 2 bits and of 0 as none.
  EXPECT_EQ(count_code_bits(1), 2u);
  EXPECT_EQ(count_code_bits(0), 0u);
}

// Random sequences of fields written and read back; ZOR_TEST_SEED replays a
// failing sequence.
TEST(BitWriter, RandomFieldsRoundTrip) {
  const uint32_t seed = seed_from_env();
  SCOPED_TRACE(testing::Message() << "ZOR_TEST_SEED=" << seed);
  zortest::Rng rng(seed);
  for (int round = 0; round < 200; ++round) {
    struct Field {
      uint32_t value;
      unsigned bits;
      bool count;
    };
    std::vector<Field> fields(rng() % 300);
    zortest::Bits model;
    for (Field& f : fields) {
      f.count = rng() % 4 == 0;
      if (f.count) {
        f.value = 2 + rng() % 766;
        model.count(f.value);
      } else {
        f.bits = 1 + rng() % 16;
        f.value = rng() & ((1u << f.bits) - 1);
        model.put(f.value, f.bits);
      }
    }
    std::vector<uint8_t> out(fields.size() * 2 + 8, 0xEE);
    BitWriter w(out.data(), out.size());
    for (const Field& f : fields) {
      if (f.count)
        put_count(w, f.value);
      else
        w.put(f.value, f.bits);
    }
    const size_t length = w.finish();
    const std::vector<uint8_t> expected = model.bytes(0);
    ASSERT_EQ(length, expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));

    BitReader r(out.data(), length);
    for (const Field& f : fields) {
      r.refill();
      ASSERT_EQ(f.count ? r.take_count() : r.take(f.bits), f.value);
    }
    EXPECT_FALSE(r.overrun());
  }
}

TEST(BitWriter, StoresNothingBeyondCapacity) {
  std::vector<uint8_t> out(8, 0xEE);
  BitWriter w(out.data(), 3);
  for (int i = 0; i < 10; ++i) w.put(0x3FF, 10);
  EXPECT_EQ(w.finish(), 13u); // bytes begun, though only 3 were stored
  EXPECT_EQ(out[2], 0xFF);
  for (size_t i = 3; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

TEST(BitReader, ZerosPastTheEndAndOverrun) {
  const uint8_t data[2] = {0xFF, 0xFF};
  BitReader r(data, 1);
  r.refill();
  EXPECT_EQ(r.take(8), 0xFFu);
  EXPECT_FALSE(r.overrun());
  r.refill();
  EXPECT_EQ(r.take(8), 0u); // data[1] is not read
  EXPECT_TRUE(r.overrun());
}

TEST(LimitMark, MatchesDoublePrecisionProduct) {
  zortest::Rng rng(7);
  std::vector<uint32_t> sizes = {0, 1, 4, 19, 20, 21, 100, 2400, 2764800, 0xFFFFFFFFu};
  for (int i = 0; i < 100000; ++i) sizes.push_back(uint32_t(rng()));
  for (uint32_t s : sizes) ASSERT_EQ(limit_mark(s), uint32_t(double(s) * 0.95)) << s;
}

TEST(FrameGeometry, SizesAndOverflow) {
  const FrameGeometry g = FrameGeometry::of(10, 3, 15);
  EXPECT_TRUE(g.valid);
  EXPECT_EQ(g.bytes_per_pixel, 2u);
  EXPECT_EQ(g.row_length, 20u);
  EXPECT_EQ(g.frame_size, 60u);
  EXPECT_FALSE(FrameGeometry::of(65536, 65536, 8).valid);
  EXPECT_FALSE(FrameGeometry::of(0x80000000u, 1, 32).valid);
  EXPECT_TRUE(FrameGeometry::of(0, 100, 24).valid);
  // Bytes per pixel wrap in 32 bits: the largest bit counts are 0 bytes.
  for (uint32_t bits : {0xFFFFFFF9u, 0xFFFFFFFFu}) {
    const FrameGeometry huge = FrameGeometry::of(1, 1, bits);
    EXPECT_TRUE(huge.valid);
    EXPECT_EQ(huge.frame_size, 0u) << bits;
  }
}

// Both forms of the comparison against a byte-by-byte count: the first
// difference at every place in and around the 8- and 16-byte steps, no
// difference at all, and a string compared with itself one byte further on
// (a run).
TEST(ByteCompare, CommonPrefixMatchesByteCount) {
  using Compare = size_t (*)(const uint8_t*, const uint8_t*, size_t);
  std::vector<std::pair<const char*, Compare>> forms = {{"portable", portable::common_prefix}};
#ifdef ZOR_CODEC_COMPARE_SSE2
  forms.emplace_back("sse2", sse2::common_prefix);
#endif
  auto count = [](const uint8_t* a, const uint8_t* b, size_t max) {
    size_t n = 0;
    while (n < max && a[n] == b[n]) ++n;
    return n;
  };
  std::mt19937 rng(seed_from_env());
  for (const auto& [name, compare] : forms)
    for (size_t max = 0; max <= 70; ++max)
      for (size_t at = 0; at <= max + 1; ++at) {
        SCOPED_TRACE(testing::Message() << name << " max=" << max << " difference at " << at);
        std::vector<uint8_t> a(max + 2), b;
        for (uint8_t& x : a) x = uint8_t(rng());
        b = a;
        b[at] ^= uint8_t(1 + rng() % 255);
        ASSERT_EQ(compare(a.data(), b.data(), max), count(a.data(), b.data(), max));
        // A run of one value up to `at`, compared with itself shifted.
        std::vector<uint8_t> run(max + 3, 7);
        run[at + 1] = 8;
        ASSERT_EQ(compare(run.data(), run.data() + 1, max), count(run.data(), run.data() + 1, max));
      }
}

// Forward copies against a byte-by-byte copy, for every length up to past
// the 16-byte moves and every distance from a repeated byte to areas apart:
// the copied bytes repeat an overlapping source, and no byte before or after
// the n is touched (a skip may keep the previous frame's bytes there).
TEST(ByteCopy, ForwardCopiesMatchByteByByte) {
  std::mt19937 rng(seed_from_env());
  for (size_t n = 0; n <= 40; ++n)
    for (size_t dist = 1; dist <= 48; ++dist) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " distance " << dist);
      std::vector<uint8_t> buf(8 + dist + n + 24);
      for (uint8_t& x : buf) x = uint8_t(rng());
      std::vector<uint8_t> expect = buf;
      const size_t from = 8, to = from + dist;
      for (size_t i = 0; i < n; ++i) expect[to + i] = expect[from + i];
      std::vector<uint8_t> inline_copy = buf;
      copy_forward(buf.data(), from, to, n);
      ASSERT_EQ(buf, expect);
      // The decoder's in-line form, for the lengths codes have.
      if (n >= 2) {
        copy_code(inline_copy.data(), from, to, n);
        ASSERT_EQ(inline_copy, expect);
      }
    }
}
