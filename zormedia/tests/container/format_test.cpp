// The byte reader and writer, the record codecs and the name conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "container/file_io.h"
#include "container/format.h"

namespace {

// Once a read runs short, the reader keeps failing: two bytes (5 and 6) are still unread when
// bytes() asks for two, yet zeros come back.
TEST(ZorBytes, OverflowIsStickyAndReadsZeros) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  zor::container::ByteReader r(data, sizeof data);
  EXPECT_EQ(r.u32(), 0x04030201u);
  EXPECT_FALSE(r.overflow());
  EXPECT_EQ(r.u32(), 0u); // only 2 bytes left
  EXPECT_TRUE(r.overflow());
  uint8_t out[2] = {9, 9};
  r.bytes(out, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(r.overflow());

  uint8_t buf[12] = {};
  // The 12 bytes hold exactly one i64 and one u32, so filling the buffer to its end is no
  // overflow; only the third write is, and it must leave 0xDD at byte 8 untouched.
  zor::container::ByteWriter w(buf, sizeof buf);
  w.i64(-2);
  EXPECT_EQ(buf[0], 0xFE);
  EXPECT_EQ(buf[7], 0xFF);
  w.u32(0xAABBCCDD);
  EXPECT_FALSE(w.overflow());
  w.u32(1);
  EXPECT_TRUE(w.overflow());
  EXPECT_EQ(buf[8], 0xDD);
}

TEST(ZorBytes, HeaderRoundTripsFieldByField) {
  zor_header h{};
  std::memcpy(h.magic, "ZOR", 4);
  h.header_size = 104;
  h.video_index_offset = 0x123456789ALL;
  h.audio_index_offset = 0x0FEDCBA987654321LL;
  h.key_interval = 0xFFFFFFFF;
  h.reserved4 = 77;
  uint8_t raw[104];
  zor::container::encode_header(h, raw);
  // Offsets are stored low byte first: 0x123456789A starts at byte 16 with 0x9A and has its 0x12
  // at byte 20.
  EXPECT_EQ(raw[16], 0x9A);
  EXPECT_EQ(raw[20], 0x12);
  EXPECT_EQ(raw[71], 0x0F);
  const zor_header back = zor::container::decode_header(raw, sizeof raw);
  // Comparing the whole struct also proves that reserved fields such as reserved4 survive the
  // trip.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

TEST(ZorBytes, FrameSizeRefusesMoreThan32Bits) {
  struct Case {
    uint32_t w, h, bpp, size;
    bool ok;
  };
  // Bits round up to whole bytes, so 3 pixels of 12 bits take 3 * 2 = 6. 65535 * 65537 is exactly
  // 2^32 - 1, the largest size accepted, and 65536 * 65536 is one more.
  static constexpr Case cases[] = {
      {2, 2, 24, 12, true},
      {3, 1, 12, 6, true},
      {0, 100, 8, 0, true},
      {65535, 65537, 8, 0xFFFFFFFF, true},
      {65536, 65536, 8, 0, false},
      {0xFFFFFFFF, 0xFFFFFFFF, 40, 0, false},
      // Bytes per pixel wrap in 32 bits as in the codec: an empty frame.
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected result, so a call that never sets it fails.
    bool ok = !c.ok;
    EXPECT_EQ(zor::container::frame_bytes(c.w, c.h, c.bpp, ok), c.size);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(ZorBytes, RatesOutOfRangeSaturate) {
  uint32_t i = 1, f = 1;
  zor::container::rate_to_fields(-5.0, i, f);
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(f, 0u);
  zor::container::rate_to_fields(1e12, i, f);
  EXPECT_EQ(i, 0xFFFFFFFFu);
  zor::container::rate_to_fields(0.0 / 0.0, i, f);
  EXPECT_EQ(i, 0u);
}

TEST(ZorNames, Utf8ToUtf16) {
  struct Case {
    const char* name;
    const char* in;
    std::u16string out; // empty with ok false
    bool ok;
  };
  // The refused inputs would decode to 0x2F, 0xD800 and 0x110000 if only the bit patterns were
  // followed.
  const Case cases[] = {
      {"ascii", "clip.zor", u"clip.zor", true},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9", true},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC", true},
      {"astral pair", "\xF0\x9F\x8E\xAC", u"\U0001F3AC", true},
      {"lone continuation", "a\x80", u"", false},
      {"cut sequence", "\xE2\x82", u"", false},
      {"overlong slash", "\xC0\xAF", u"", false},
      {"surrogate", "\xED\xA0\x80", u"", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t out[260];
    ASSERT_EQ(zor::container::utf8_to_utf16(c.in, out, 260), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::u16string(out), c.out);
    }
  }
  // 259 units and the terminator fit; 260 do not.
  const std::string fits(259, 'a'), too_long(260, 'a');
  char16_t out[260];
  EXPECT_TRUE(zor::container::utf8_to_utf16(fits.c_str(), out, 260));
  EXPECT_FALSE(zor::container::utf8_to_utf16(too_long.c_str(), out, 260));
  // The last character needs two units, so 258 + 2 fills all 260 and leaves no room for the
  // terminator.
  const std::string pair_at_end = std::string(258, 'a') + "\xF0\x9F\x8E\xAC";
  EXPECT_FALSE(zor::container::utf8_to_utf16(pair_at_end.c_str(), out, 260));
}

} // namespace
