// Hostile payloads: the decoder stops, reports the fault in its checked form
// and touches nothing outside the frame. Buffers are exact-size heap blocks
// so that AddressSanitizer sees any stray access.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "code_trace.h"
#include "codec/decoder.h"
#include "test_frames.h"
#include "zormedia.h"

using namespace zortest;
using zor::codec::DecodeStatus;

namespace {

// Owns a heap block as long as the vector it copies, where a vector's spare capacity could hide an
// overrun. An empty vector still gets one byte, so p is a real pointer, while n stays 0 and is
// what the decoder is told.
struct Exact {
  explicit Exact(const std::vector<uint8_t>& v) : n(v.size()), p(new uint8_t[v.size() ? v.size() : 1]) {
    std::copy(v.begin(), v.end(), p.get());
  }
  size_t n;
  std::unique_ptr<uint8_t[]> p;
};

// The frame is copied out whole even when decoding fails, so that tests can look for bytes written
// before or after the fault.
struct Result {
  DecodeStatus status;
  std::vector<uint8_t> frame;
};

// Decodes `payload` (exactly its bytes readable) into a frame that holds 0xCC.
Result decode_checked(const std::vector<uint8_t>& payload, uint32_t w, uint32_t h, uint32_t bpp,
                      uint32_t method) {
  Exact src(payload);
  Exact dst(std::vector<uint8_t>(frame_bytes(w, h, bpp), 0xCC));
  const DecodeStatus s = zor::codec::decode_frame(dst.p.get(), dst.n, src.p.get(), src.n, w, h, bpp, method);
  return {s, std::vector<uint8_t>(dst.p.get(), dst.p.get() + dst.n)};
}

} // namespace

// Each payload holds valid codes up to one that must be refused before it writes anything. The
// literal 0x341 in 10 bits is 11 and the byte 0x41, so cases that open with it alone have one good
// byte.
TEST(CorruptInput, CodesThatBreakTheRules) {
  struct Case {
    const char* name;
    Bits bits;
    uint32_t width, height, bpp, method;
    size_t good_bytes; // bytes decoded before the bad code
  };
  // The lengths overshoot narrowly: a 24-bit run of 6 pixels needs 18 bytes of a 15-byte frame,
  // and the long skip covers 66 bytes of 64. In the short-row match, 0x900 + 9 means one row up
  // and 9 columns on; with rows of 4 bytes that is p - 4 + 9, a source not yet decoded.
  const Case cases[] = {
      {"copy from above in the first row, short coder", Bits().put(0x80, 9), 8, 2, 8, 2, 0},
      {"copy from above in the first row, window coder", Bits().put(0x341, 10).put(0x100, 12), 8, 2, 8, 3, 1},
      {"match from before the frame", Bits().put(0x341, 10).put(0x600, 12).count(2), 8, 2, 8, 3, 1},
      {"match 12 rows up in row 1", Bits().put(0x341, 10).put(0xBC0, 12).count(2), 8, 2, 8, 3, 1},
      {"match source at p in short rows", Bits().put(0x341, 10).put(0x900 + 9, 12).count(2), 4, 4, 8, 3, 1},
      {"repeat of an unfilled entry", Bits().put(0x341, 10).put(0x342, 10).put(0x200, 12), 8, 2, 8, 3, 2},
      {"repeat beyond the filled entries", Bits().put(0x341, 10).put(0x600 + 63, 12).count(2).put(0x201, 12),
       8, 2, 8, 3, 3},
      {"run past the end, short coder", Bits().put(0x041, 10).count(17), 8, 2, 8, 2, 0},
      {"run past the end, window coder", Bits().put(0x041, 12).count(9), 4, 2, 8, 3, 0},
      {"24-bit run past the end", Bits().put(0x041, 12).put(1, 8).put(2, 8).count(6), 5, 1, 24, 3, 0},
      {"skip past the end", Bits().put(0x341, 10).put(0x180 + 14, 12), 8, 2, 8, 3, 1},
      {"long skip past the end", Bits().put(0x1C0, 10).count(2), 8, 8, 8, 2, 0},
      {"copy from above past the end", Bits().put(0x80 + 20, 9), 4, 4, 8, 2, 0},
      {"run at 32 bits per pixel", Bits().put(0x041, 12).put(0, 24).count(2), 4, 2, 32, 3, 0},
      {"run at 48 bits per pixel, short coder", Bits().put(0x041, 10).put(0, 24).count(2), 4, 2, 48, 2, 0},
  };
  for (const Case& c : cases) {
    // Method 4 reads the same codes as method 3, then sums what it decoded.
    std::vector<uint32_t> methods{c.method};
    if (c.method == 3) methods.push_back(4);
    for (uint32_t method : methods) {
      SCOPED_TRACE(testing::Message() << c.name << ", method " << method);
      // No spare bytes are added, so the checked form has to manage with the payload's own bytes.
      const Result r = decode_checked(c.bits.bytes(0), c.width, c.height, c.bpp, method);
      EXPECT_EQ(r.status, DecodeStatus::corrupt);
      // For method 4 this also shows that the sums are not run over a refused frame, as they would
      // change the 0xCC bytes.
      for (size_t i = c.good_bytes; i < r.frame.size(); ++i)
        ASSERT_EQ(r.frame[i], 0xCC) << "byte " << i << " written";
    }
  }
}

// These requests are refused from their parameters alone, before a byte of the frame is written.
TEST(CorruptInput, UndecodableRequests) {
  const std::vector<uint8_t> payload(64, 0);
  std::vector<uint8_t> frame(64, 0xCC);
  struct Case {
    const char* name;
    uint32_t width, height, bpp, method;
    size_t dst_size;
  };
  // Each row breaks one rule. At 40 bits a 2 x 2 frame takes 5 x 4 = 20 bytes, which the
  // destination size allows, so only the filter is at fault. 65536 x 65536 is 2^32, which would
  // wrap to 0 in 32 bits and pass for an empty frame, whose status is ok.
  const Case cases[] = {
      {"method 0", 4, 4, 8, 0, 16},
      {"method 5", 4, 4, 8, 5, 16},
      {"delta filter at 40 bits per pixel", 2, 2, 40, 4, 20},
      {"destination smaller than the frame", 4, 4, 8, 3, 15},
      {"frame size beyond 32 bits", 65536, 65536, 8, 3, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zor::codec::decode_frame(frame.data(), c.dst_size, payload.data(), payload.size(), c.width,
                                       c.height, c.bpp, c.method),
              DecodeStatus::unsupported);
    EXPECT_EQ(frame, std::vector<uint8_t>(64, 0xCC));
  }
}

TEST(CorruptInput, TruncatedPayloads) {
  const uint32_t w = 67, h = 41;
  const auto key = screen(w, h, 3, 3);
  const auto next = changed(key, w, h, 3, 4);
  for (int32_t method : {2, 3, 4}) {
    const Encoded e = encode(next, &key, w, h, 24, method);
    // The encoder may fall back to storing the frame as coding 1, and cutting that would not test
    // the coder.
    ASSERT_EQ(e.coding, method);
    // The step grows with the length: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on. Short
    // cuts are covered densely and the full payload is never reached.
    for (size_t keep = 0; keep < e.payload.size(); keep += 1 + keep / 8) {
      SCOPED_TRACE(testing::Message()
                   << "method " << method << ", " << keep << " of " << e.payload.size() << " bytes");
      const std::vector<uint8_t> cut(e.payload.begin(), e.payload.begin() + long(keep));
      const Result r = decode_checked(cut, w, h, 24, uint32_t(method));
      // Which of the two is reported depends on where the cut falls, so either is accepted, but
      // never ok.
      EXPECT_TRUE(r.status == DecodeStatus::truncated || r.status == DecodeStatus::corrupt);

      // The export knows no length: it reads within frame size + 4
      // bytes, which a caller with untrusted data provides.
      std::vector<uint8_t> padded = cut;
      padded.resize(frame_bytes(w, h, 24) + 4, 0);
      Exact src(padded);
      // The destination starts as the key frame because the payload was coded against it and its
      // skips keep what the buffer holds.
      Exact dst(key);
      EXPECT_EQ(zor_decode(dst.p.get(), src.p.get(), w, h, 24, uint32_t(method)), 0);
    }
  }
}

TEST(CorruptInput, RandomPayloads) {
  // The shapes reach different limits: rows of 3 bytes are shorter than a match's column reach, a
  // single row has nothing above it, and 32-bit pixels allow no runs.
  const struct {
    uint32_t w, h, bpp;
  } shapes[] = {{16, 8, 8}, {7, 5, 24}, {30, 3, 16}, {9, 9, 32}, {3, 200, 8}, {100, 1, 24}};
  Rng rng(99);
  // Indexed by the status value itself, so a status above 3 would need a larger array.
  int statuses[4] = {};
  for (const auto& s : shapes) {
    const size_t size = frame_bytes(s.w, s.h, s.bpp);
    for (int round = 0; round < 300; ++round) {
      for (uint32_t method : {2u, 3u, 4u}) {
        // Lengths run from 0 to size + 7, so empty payloads and ones longer than the frame both
        // occur.
        std::vector<uint8_t> payload(rng() % (size + 8));
        for (uint8_t& b : payload) b = uint8_t(rng());
        const Result r = decode_checked(payload, s.w, s.h, s.bpp, method);
        ++statuses[int(r.status)];
        // The export needs size + 4 readable bytes whatever the payload; this pads short ones with
        // zeros and cuts up to 3 bytes off the longest.
        payload.resize(size + 4);
        Exact src(payload);
        Exact dst(std::vector<uint8_t>(size, 0));
        // The result is not compared, as random codes have no expected frame; the exact blocks do
        // the checking.
        zor_decode(dst.p.get(), src.p.get(), s.w, s.h, s.bpp, method);
      }
    }
  }
  // Random bytes mostly break a rule or run out; a few fill the frame.
  EXPECT_GT(statuses[int(DecodeStatus::corrupt)], 0);
  EXPECT_GT(statuses[int(DecodeStatus::truncated)], 0);
}

TEST(CorruptInput, ExportReadsNoFurtherThanPayloadPlusFourOnValidFrames) {
  // Valid payloads in blocks of exactly their length + 4 bytes.
  const uint32_t w = 61, h = 33;
  for (uint32_t bpp : {8u, 16u, 24u, 32u}) {
    const unsigned d = (bpp + 7) / 8;
    const auto frame = screen(w, h, d, bpp);
    for (int32_t method : {2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << bpp << " bits, method " << method);
      // Coded without a reference, so the frame must come out right from a zeroed destination.
      const Encoded e = encode(frame, nullptr, w, h, bpp, method);
      ASSERT_EQ(e.coding, method);
      std::vector<uint8_t> src = e.payload;
      // The spare bytes are nonzero, so a decoder that let them into its output would be likely to
      // show it.
      src.resize(src.size() + 4, 0xFF);
      Exact exact(src);
      Exact dst(std::vector<uint8_t>(frame.size(), 0));
      zor_decode(dst.p.get(), exact.p.get(), w, h, bpp, uint32_t(method));
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), dst.p.get()));
    }
  }
}
