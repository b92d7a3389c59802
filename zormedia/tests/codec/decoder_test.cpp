// Decoding hand-made payloads: every code kind, the match slots, the history
// ring, the delta filter and the method switch.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "code_trace.h"
#include "codec/decoder.h"
#include "zormedia.h"

using zor::codec::DecodeStatus;
using zortest::Bits;

namespace {

struct Frame {
  uint32_t width, height, bpp;
  size_t size() const { return size_t(width) * ((bpp + 7) / 8) * height; }
};

// Decodes through the export into a buffer holding `before`, checking the
// length-checked form agrees and used exactly the payload.
std::vector<uint8_t> decode(const Bits& bits, Frame f, uint32_t method, std::vector<uint8_t> before = {}) {
  before.resize(f.size(), 0xCC);
  std::vector<uint8_t> via_export = before;
  const std::vector<uint8_t> src = bits.bytes();
  EXPECT_EQ(zor_decode(via_export.data(), src.data(), f.width, f.height, f.bpp, method), 0);

  std::vector<uint8_t> checked = before;
  size_t consumed = 0;
  EXPECT_EQ(zor::codec::decode_frame(checked.data(), checked.size(), src.data(), bits.size(), f.width,
                                     f.height, f.bpp, method, &consumed),
            DecodeStatus::ok);
  EXPECT_EQ(consumed, bits.size());
  EXPECT_EQ(checked, via_export);
  return via_export;
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}

} // namespace

TEST(Decoder, FourFivesInEveryMethod) {
  struct Case {
    uint32_t method;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {{2, {0x01, 0x50}}, {3, {0x00, 0x54}}, {4, {0xC1, 0x40, 0x03}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<uint8_t> src = c.payload;
    src.resize(src.size() + 4, 0x77);
    std::vector<uint8_t> out(4, 0xCC);
    size_t consumed = 0;
    EXPECT_EQ(
        zor::codec::decode_frame(out.data(), 4, src.data(), c.payload.size(), 4, 1, 8, c.method, &consumed),
        DecodeStatus::ok);
    EXPECT_EQ(out, bytes({5, 5, 5, 5}));
    EXPECT_EQ(consumed, c.payload.size());
  }
}

TEST(Decoder, ShortCoderCodes) {
  // Literal: 1 and the byte.
  EXPECT_EQ(decode(Bits().put(1, 1).put(0x41, 8), {1, 1, 8}, 2), bytes({0x41}));
  // 9-bit 0x80: copy 2 bytes from the row above.
  EXPECT_EQ(decode(Bits().put(0x107, 9).put(0x109, 9).put(0x80, 9), {2, 2, 8}, 2), bytes({7, 9, 7, 9}));
  // 10-bit 0x180: skip 2 bytes, keeping what the buffer holds.
  EXPECT_EQ(decode(Bits().put(0x180, 10).put(0x103, 9), {3, 1, 8}, 2, bytes({1, 2, 9})), bytes({1, 2, 3}));
  // 10-bit 0x1C0 and the count code of 2: skip 66 bytes.
  std::vector<uint8_t> before(67);
  std::iota(before.begin(), before.end(), 0);
  std::vector<uint8_t> expected = before;
  expected[66] = 0xAB;
  EXPECT_EQ(decode(Bits().put(0x1C0, 10).count(2).put(0x1AB, 9), {67, 1, 8}, 2, before), expected);
  // Run of 16-bit pixels: 00, the first byte in 8 bits, the second, count 3.
  EXPECT_EQ(decode(Bits().put(0x012, 10).put(0x34, 8).count(3), {3, 1, 16}, 2),
            bytes({0x12, 0x34, 0x12, 0x34, 0x12, 0x34}));
  // Run of 24-bit pixels, where the pixel outruns the ready window bits.
  EXPECT_EQ(decode(Bits().put(0x1FF, 9).put(0x0AB, 10).put(0xCD, 8).put(0xEF, 8).count(2).put(0x1FF, 9).put(
                       0x1FF, 9),
                   {3, 1, 24}, 2),
            bytes({0xFF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xFF, 0xFF}));
}

TEST(Decoder, WindowCoderSkipsAndCopies) {
  // Long skip with r = 63 and g = 767 covers 49089 bytes.
  std::vector<uint8_t> before(49090, 0x11);
  std::vector<uint8_t> expected = before;
  expected.back() = 0x22;
  EXPECT_EQ(decode(Bits().put(0x1FF, 12).count(767).put(0x322, 10), {49090, 1, 8}, 3, before), expected);

  // The longest copy from the row above: c = 0x17F, 129 bytes.
  Bits b;
  for (int i = 0; i < 129; ++i) b.put(0x300 + i, 10);
  b.put(0x17F, 12);
  const std::vector<uint8_t> out = decode(b, {129, 2, 8}, 3);
  for (int i = 0; i < 129; ++i) {
    ASSERT_EQ(out[i], i);
    ASSERT_EQ(out[129 + i], i);
  }
}

TEST(Decoder, MatchSlotsWithRowsOf200) {
  // Thirteen rows of 200 bytes: twelve kept from the buffer, then matches.
  std::vector<uint8_t> before(2600);
  for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 7 + i / 200);
  const size_t p = 2400;
  struct Case {
    uint32_t code;
    std::vector<uint8_t> expected; // the 3 bytes written at p
  };
  const Case cases[] = {
      {0x600, {before[p - 64], before[p - 63], before[p - 62]}},
      {0x63F, {before[p - 1], before[p - 1], before[p - 1]}},
      {0x900, {before[p - 200], before[p - 199], before[p - 198]}},
      {0xBFF, {before[p - 2400 + 63], before[p - 2400 + 64], before[p - 2400 + 65]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Bits bits;
    bits.put(0x1C0 + (2400 - 66) % 64, 12).count((2400 + 62) >> 6);
    bits.put(c.code, 12).count(3);
    bits.put(0x1C0 + (197 - 66) % 64, 12).count((197 + 62) >> 6);
    const std::vector<uint8_t> out = decode(bits, {200, 13, 8}, 3, before);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + p, out.begin() + p + 3), c.expected);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + p, before.begin()));
  }
}

TEST(Decoder, HistoryRingKeepsTheLast1024Matches) {
  // "AB", 1024 matches of 2 bytes two back, "CDE", a 1025th match of 3
  // bytes three back (overwriting entry 0), then repeats of entries 0 and 1.
  Bits b;
  b.put(0x300 + 'A', 10).put(0x300 + 'B', 10);
  for (int i = 0; i < 1024; ++i) b.put(0x600 + 62, 12).count(2);
  b.put(0x300 + 'C', 10).put(0x300 + 'D', 10).put(0x300 + 'E', 10);
  b.put(0x600 + 61, 12).count(3);
  b.put(0x200, 12).put(0x201, 12);
  const uint32_t size = 2 + 2048 + 3 + 3 + 3 + 2;
  const std::vector<uint8_t> out = decode(b, {size, 1, 8}, 3);
  const std::string tail(out.end() - 11, out.end());
  EXPECT_EQ(tail, "CDECDECDEAB");
}

TEST(Decoder, DeltaFilterSums) {
  // All-zero differences give zeros whatever the buffer held.
  EXPECT_EQ(
      decode(Bits().put(0, 12).put(0, 8).put(0, 8).count(6), {3, 2, 24}, 4, std::vector<uint8_t>(18, 0x5A)),
      std::vector<uint8_t>(18, 0));
  // A ramp: literal 0, then a run of 11 differences of 1 across row ends.
  std::vector<uint8_t> ramp(12);
  std::iota(ramp.begin(), ramp.end(), 0);
  EXPECT_EQ(decode(Bits().put(0x300, 10).put(1, 12).count(11), {4, 3, 8}, 4), ramp);
  // Skipped bytes enter the sums as differences.
  EXPECT_EQ(decode(Bits().put(0x182, 12), {4, 1, 8}, 4, bytes({1, 1, 1, 1})), bytes({1, 2, 3, 4}));
  // Sums run per byte of a 16-bit pixel.
  EXPECT_EQ(decode(Bits().put(0x182, 12), {2, 1, 16}, 4, bytes({1, 10, 2, 20})), bytes({1, 10, 3, 30}));
}

TEST(Decoder, MethodSwitchAndEmptyFrames) {
  const std::vector<uint8_t> src = bytes({1, 2, 3, 4, 5, 6, 0, 0, 0, 0});
  for (uint32_t method : {0u, 5u, 99u}) {
    std::vector<uint8_t> out(6, 0xCC);
    EXPECT_EQ(zor_decode(out.data(), src.data(), 3, 1, 16, method), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(6, 0xCC)) << method;
  }
  std::vector<uint8_t> out(6, 0xCC);
  EXPECT_EQ(zor_decode(out.data(), src.data(), 3, 1, 16, 1), 0);
  EXPECT_EQ(out, bytes({1, 2, 3, 4, 5, 6}));

  // Stored frames may overlap the destination.
  std::vector<uint8_t> buf = bytes({9, 1, 2, 3});
  EXPECT_EQ(zor_decode(buf.data(), buf.data() + 1, 3, 1, 8, 1), 0);
  EXPECT_EQ(buf, bytes({1, 2, 3, 3}));

  // A frame size of 0 decodes nothing, also from null buffers.
  for (uint32_t method = 0; method <= 5; ++method)
    EXPECT_EQ(zor_decode(nullptr, nullptr, 0, 10, 24, method), 0);
  EXPECT_EQ(zor::codec::decode_frame(nullptr, 0, nullptr, 0, 10, 0, 24, 3), DecodeStatus::ok);
}
