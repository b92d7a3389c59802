// The window decoder's fast loop against a plain decoder written bit by bit
// from the code rules: frames larger than the longest skip, so that decoding
// runs in the fast loop and hands over to the careful one, with payloads
// valid, cut short (also within the last 8 bytes, where the fast loop must
// stop) and damaged; and valid payloads that end while the fast loop still
// runs, in buffers of exactly their length + 4.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "code_trace.h"
#include "codec/decoder.h"
#include "test_frames.h"
#include "window_payload.h"
#include "zormedia.h"

using namespace zortest;
using zor::codec::DecodeStatus;

namespace {

// Methods 3 and 4 one bit and one byte at a time. Codes are carried out in
// order; the first that breaks a rule stops decoding (corrupt) before it
// writes, and one that took bits beyond the payload stops it after (truncated).
Decoded plain_decode(std::vector<uint8_t> frame, const std::vector<uint8_t>& payload, uint32_t w, uint32_t h,
                     uint32_t bpp, uint32_t method) {
  const size_t d = (bpp + 7) / 8, row = size_t(w) * d, size = row * h;
  uint64_t pos = 0;
  const auto get = [&](unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos) {
      const size_t byte = size_t(pos >> 3);
      v = (v << 1) | (byte < payload.size() ? (payload[byte] >> (7 - (pos & 7))) & 1u : 0u);
    }
    return v;
  };
  const auto count = [&]() -> uint32_t {
    unsigned zeros = 0;
    const uint64_t start = pos;
    while (zeros < 7 && get(1) == 0) ++zeros;
    pos = start;
    if (zeros == 7) return get(16) + 256;
    return get(2 * zeros + 2);
  };
  std::vector<std::pair<size_t, uint32_t>> history(1024);
  size_t matches = 0, p = 0;
  DecodeStatus status = DecodeStatus::ok;
  const auto copy = [&](size_t from, size_t n) {
    for (size_t i = 0; i < n; ++i) frame[p + i] = frame[from + i];
    p += n;
  };
  while (p < size && status == DecodeStatus::ok) {
    const uint64_t start = pos;
    const uint32_t c = get(12);
    if (c >= 0xC00) {
      pos = start + 2;
      frame[p++] = uint8_t(get(8));
    } else if (c < 0x100) {
      if (d > 3) {
        pos = start;
        status = DecodeStatus::corrupt;
        break;
      }
      pos = start + 4;
      uint8_t pixel[3] = {};
      for (size_t j = 0; j < d; ++j) pixel[j] = uint8_t(get(8));
      const uint32_t n = count();
      if (n * d > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      for (size_t i = 0; i < n * d; ++i) frame[p + i] = pixel[i % d];
      p += n * d;
    } else if (c < 0x180) {
      const size_t n = c - 0xFE;
      if (p < row || n > size - p)
        status = DecodeStatus::corrupt;
      else
        copy(p - row, n);
    } else if (c < 0x200) {
      const size_t n = c < 0x1C0 ? c - 0x17E : 64 * (count() - 2) + (c - 0x1C0) + 66;
      if (n > size - p)
        status = DecodeStatus::corrupt;
      else
        p += n;
    } else if (c < 0x600) {
      const size_t index = c - 0x200;
      if (index >= matches || history[index].second > size - p)
        status = DecodeStatus::corrupt;
      else
        copy(history[index].first, history[index].second);
    } else {
      const uint32_t v = c - 0x600, slot = v >> 6, r = v & 63;
      const uint32_t n = count();
      const int64_t back = slot == 0    ? 64
                           : slot <= 11 ? 64 + int64_t(slot) * int64_t(row)
                                        : (slot - 11) * int64_t(row);
      const int64_t from = int64_t(p) + r - back;
      if (n > size - p || from < 0 || from >= int64_t(p)) {
        status = DecodeStatus::corrupt;
      } else {
        history[matches++ % 1024] = {p, n};
        if (matches > 1024) matches = 1024 + matches % 1024; // entries stay filled
        copy(size_t(from), n);
      }
    }
    if (status == DecodeStatus::ok && pos > payload.size() * 8) status = DecodeStatus::truncated;
  }
  if (method == 4 && status == DecodeStatus::ok)
    for (size_t q = d; q < size; ++q) frame[q] = uint8_t(frame[q] + frame[q - d]);
  const uint64_t bytes = (pos + 7) / 8;
  return {status, size_t(bytes < payload.size() ? bytes : payload.size()), std::move(frame)};
}

} // namespace

TEST(WindowDecoder, LargeFramesMatchThePlainDecoder) {
  // Frames above 49089 bytes (the longest skip), with each pixel width.
  const struct {
    uint32_t w, h, bpp;
  } shapes[] = {{1000, 52, 8}, {300, 90, 16}, {250, 70, 24}, {120, 110, 32}};
  Rng rng(77);
  int outcomes[4] = {};
  for (const auto& s : shapes) {
    const unsigned d = (s.bpp + 7) / 8;
    const size_t size = frame_bytes(s.w, s.h, s.bpp);
    for (int round = 0; round < 16; ++round) {
      // Short codes mostly, so that the fast loop carries many of them; in
      // half the rounds, stretches of detailed content between flat ones
      // of a few kilobytes, where method 4 changes how it carries codes out.
      const size_t stretch = round % 8 < 4 ? 0 : size_t(3000) << (round % 3);
      std::vector<uint8_t> payload =
          random_window_payload(s.w, s.h, d, rng, round % 4 == 0 ? 49089 : 300, stretch);
      const unsigned damage = round % 4;
      if (damage == 1) payload.resize(payload.size() - std::min<size_t>(payload.size(), 1 + rng() % 12));
      if (damage == 2) payload.resize(rng() % (payload.size() + 1));
      if (damage == 3)
        for (int k = 0; k < 3; ++k) payload[rng() % payload.size()] ^= uint8_t(1u << (rng() % 8));
      const std::vector<uint8_t> before = noise(size, rng());
      for (uint32_t method : {3u, 4u}) {
        SCOPED_TRACE(testing::Message()
                     << s.w << "x" << s.h << "@" << s.bpp << " round " << round << " method " << method);
        const Decoded want = plain_decode(before, payload, s.w, s.h, s.bpp, method);
        const Decoded got = library_decode(before, payload, s.w, s.h, s.bpp, method);
        ASSERT_EQ(got.status, want.status);
        ASSERT_EQ(got.consumed, want.consumed);
        ASSERT_TRUE(got.frame == want.frame);
        ++outcomes[int(got.status)];
      }
    }
  }
  EXPECT_GT(outcomes[int(DecodeStatus::ok)], 10);
  EXPECT_GT(outcomes[int(DecodeStatus::truncated)], 10);
  EXPECT_GT(outcomes[int(DecodeStatus::corrupt)], 3);
}

TEST(WindowDecoder, ValidPayloadsEndingInTheFastLoopAreReadNoFurtherThanPlusFour) {
  // Literals, then long skips of the largest size to the frame end: the
  // last codes start where more than 49089 bytes remain, so the fast loop
  // reads them, a few bytes before the payload ends.
  const uint32_t w = 1000, h = 200; // 200000 bytes at 8 bits
  for (unsigned literals : {0u, 1u, 2u, 3u, 5u, 8u, 13u}) {
    for (uint32_t method : {3u, 4u}) {
      SCOPED_TRACE(testing::Message() << literals << " literals, method " << method);
      Bits bits;
      size_t p = 0;
      for (unsigned i = 0; i < literals; ++i, ++p) bits.put(0x300 + 7 * i, 10);
      const size_t size = size_t(w) * h;
      while (size - p > 66 + 63) {
        const size_t n = std::min<size_t>(size - p, 49089);
        if (size - p - n > 0 && size - p - n < 66) break; // keep the rest for one last skip
        bits.put(uint32_t(0x1C0 + (n - 66) % 64), 12).count(uint32_t(2 + (n - 66) / 64));
        p += n;
      }
      if (size - p >= 66) {
        const size_t n = size - p;
        bits.put(uint32_t(0x1C0 + (n - 66) % 64), 12).count(uint32_t(2 + (n - 66) / 64));
        p += n;
      }
      for (; p < size; ++p) bits.put(0x301, 10);
      const std::vector<uint8_t> src = bits.bytes(4);
      std::unique_ptr<uint8_t[]> exact(new uint8_t[src.size()]);
      std::copy(src.begin(), src.end(), exact.get());
      std::vector<uint8_t> frame(size, 0);
      zor_decode(frame.data(), exact.get(), w, h, 8, method);
      for (unsigned i = 0; i < literals; ++i)
        ASSERT_EQ(frame[i], (method == 3 ? 7 * i : 7 * i * (i + 1) / 2) & 0xFF);
    }
  }
}
