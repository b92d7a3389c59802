// decode(encode(x)) == x over a seeded set of frames, the window coder
// against its plain model, and per-frame checksums that pin the bitstream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "code_trace.h"
#include "codec/decoder.h"
#include "test_frames.h"
#include "window_model.h"
#include "zormedia.h"

using namespace zortest;

namespace {

struct Shape {
  uint32_t width, height, bpp;
};

struct Sample {
  std::string name;
  Shape shape;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> ref; // empty for a key frame
};

std::vector<Sample> samples() {
  std::vector<Sample> list;
  const Shape shapes[] = {
      {64, 40, 8},  {37, 23, 8},  {10, 30, 8},  {5, 9, 24}, // rows below 33 bytes
      {61, 33, 15}, {48, 20, 16}, {67, 41, 24}, {40, 37, 32}, {100, 30, 24},
  };
  uint32_t seed = 100;
  for (const Shape& s : shapes) {
    const unsigned d = (s.bpp + 7) / 8;
    const std::string tag =
        std::to_string(s.width) + "x" + std::to_string(s.height) + "@" + std::to_string(s.bpp);
    const auto scr = screen(s.width, s.height, d, ++seed);
    list.push_back({"screen " + tag, s, scr, {}});
    list.push_back({"screen delta " + tag, s, changed(scr, s.width, s.height, d, ++seed), scr});
    list.push_back({"gradient " + tag, s, gradient(s.width, s.height, d, ++seed, 0), {}});
    const auto cam = gradient(s.width, s.height, d, ++seed, 3);
    list.push_back({"camera " + tag, s, cam, {}});
    list.push_back({"camera delta " + tag, s, changed(cam, s.width, s.height, d, ++seed), cam});
    list.push_back({"noise " + tag, s, noise(frame_bytes(s.width, s.height, s.bpp), ++seed), {}});
  }
  // Rows of 192 and 128 bytes, where the group search skips columns.
  for (uint32_t w : {192u, 128u}) {
    const Shape s{w, 24, 8};
    list.push_back({"text rows of " + std::to_string(w), s, screen(w, 24, 1, ++seed), {}});
  }
  return list;
}

std::vector<uint8_t> decode(const Encoded& e, Shape s, const std::vector<uint8_t>& before) {
  std::vector<uint8_t> out = before;
  out.resize(frame_bytes(s.width, s.height, s.bpp), 0xCC);
  std::vector<uint8_t> src = e.payload;
  src.resize(src.size() + 4, 0x5A); // spare bytes, values irrelevant
  size_t consumed = 0;
  const auto status = zor::codec::decode_frame(out.data(), out.size(), src.data(), e.payload.size(), s.width,
                                               s.height, s.bpp, uint32_t(e.coding), &consumed);
  EXPECT_EQ(status, zor::codec::DecodeStatus::ok);
  EXPECT_EQ(consumed, e.payload.size());
  return out;
}

// Codes a key frame with method 3, checks the payload against the plain model
// and the decoder, and returns the code that starts at position p (none when
// no code starts there or the frame was stored).
std::optional<Code> method3_code_at(const std::vector<uint8_t>& frame, Shape s, uint32_t p) {
  const Encoded e = encode(frame, nullptr, s.width, s.height, s.bpp, 3);
  EXPECT_EQ(e.coding, 3);
  if (e.coding != 3) return std::nullopt;
  EXPECT_EQ(e.payload, model_window_encode(frame, nullptr, s.width, s.height, s.bpp, false));
  EXPECT_EQ(decode(e, s, std::vector<uint8_t>()), frame);
  uint32_t at = 0;
  for (const Code& c : trace(e.payload, uint32_t(frame.size()), (s.bpp + 7) / 8, true)) {
    if (at == p) return c;
    at += c.length;
  }
  return std::nullopt;
}

uint32_t fnv1a(const std::vector<uint8_t>& v, uint32_t h = 2166136261u) {
  for (uint8_t b : v) h = (h ^ b) * 16777619u;
  return h;
}

} // namespace

TEST(RoundTrip, EveryMethodGivesBackTheFrame) {
  for (const Sample& s : samples()) {
    for (int32_t method : {1, 2, 3, 4}) {
      SCOPED_TRACE(s.name + " method " + std::to_string(method));
      const std::vector<uint8_t>* ref = s.ref.empty() ? nullptr : &s.ref;
      const Encoded e = encode(s.frame, ref, s.shape.width, s.shape.height, s.shape.bpp, method);
      ASSERT_TRUE(e.coding == method || e.coding == 1);
      ASSERT_LE(e.payload.size(), s.frame.size());
      // A delta frame decodes on top of the previous frame; a key
      // frame on top of anything.
      const std::vector<uint8_t> before = ref ? s.ref : std::vector<uint8_t>(s.frame.size(), 0xEE);
      ASSERT_EQ(decode(e, s.shape, before), s.frame);
      // Coding is deterministic.
      ASSERT_EQ(encode(s.frame, ref, s.shape.width, s.shape.height, s.shape.bpp, method).payload, e.payload);
    }
  }
}

TEST(RoundTrip, WindowCoderMatchesPlainModel) {
  for (const Sample& s : samples()) {
    for (int32_t method : {3, 4}) {
      SCOPED_TRACE(s.name + " method " + std::to_string(method));
      const std::vector<uint8_t>* ref = s.ref.empty() ? nullptr : &s.ref;
      const Encoded e = encode(s.frame, ref, s.shape.width, s.shape.height, s.shape.bpp, method);
      const bool delta = method == 4 && s.shape.bpp <= 32;
      const std::vector<uint8_t> model =
          model_window_encode(s.frame, ref, s.shape.width, s.shape.height, s.shape.bpp, delta);
      if (model.empty()) {
        EXPECT_EQ(e.coding, 1);
      } else {
        EXPECT_EQ(e.payload, model);
      }
    }
  }
}

TEST(RoundTrip, RowsTooLongFor16BitLinks) {
  // 2000 pixels of 24 bits: 12 rows no longer fit 16-bit ring links.
  const Shape s{2000, 14, 24};
  const auto key = screen(s.width, s.height, 3, 77);
  const auto next = changed(key, s.width, s.height, 3, 78);
  for (int32_t method : {2, 3, 4}) {
    SCOPED_TRACE(method);
    const Encoded e = encode(next, &key, s.width, s.height, s.bpp, method);
    ASSERT_EQ(e.coding, method);
    EXPECT_EQ(decode(e, s, key), next);
    if (method != 2) {
      EXPECT_EQ(e.payload, model_window_encode(next, &key, s.width, s.height, s.bpp, method == 4));
    }
  }
}

TEST(RoundTrip, MoreThan1024MatchesAndTheirRepeats) {
  // Lines of text drawn from a small glyph set: many short matches, and
  // repeats of recent ones.
  const Shape s{320, 120, 8};
  std::vector<uint8_t> frame(320 * 120, 0xFF);
  Rng rng(5);
  std::vector<std::vector<uint8_t>> glyphs(12);
  for (auto& g : glyphs)
    for (int i = 0; i < 6; ++i) g.push_back(uint8_t(rng() % 4));
  for (uint32_t y = 0; y < 120; ++y)
    for (uint32_t x = 0; x + 6 <= 320; x += 7) {
      const auto& g = glyphs[(rng() % 12)];
      for (int i = 0; i < 6; ++i) frame[y * 320 + x + i] = uint8_t(g[i] * 50 + y % 3);
    }
  const Encoded e = encode(frame, nullptr, s.width, s.height, s.bpp, 3);
  ASSERT_EQ(e.coding, 3);
  const std::vector<Code> codes = trace(e.payload, uint32_t(frame.size()), 1, true);
  size_t matches = 0, late_repeats = 0;
  for (const Code& c : codes) {
    matches += c.op == Op::match;
    late_repeats += c.op == Op::repeat && matches > 1024;
  }
  EXPECT_GT(matches, 1024u);
  EXPECT_GT(late_repeats, 0u);
  EXPECT_EQ(decode(e, s, std::vector<uint8_t>()), frame);
  EXPECT_EQ(e.payload, model_window_encode(frame, nullptr, s.width, s.height, s.bpp, false));
}

// Text on flat ground at 24 and 8 bits: many positions whose run of one
// value ends at the same distance before the same bytes, which the coder's
// keyed chains sort apart, and a delta frame changed in one corner only, so
// that most column groups go unsearched for many rows before a search comes
// back to them. The plain model must give the same bytes.
TEST(RoundTrip, TextAndSparseChangesMatchPlainModel) {
  for (uint32_t bpp : {24u, 8u}) {
    const unsigned d = bpp / 8;
    const Shape s{400, 90, bpp};
    std::vector<uint8_t> key(size_t(s.width) * s.height * d);
    Rng rng(40 + bpp);
    auto put = [&](std::vector<uint8_t>& f, uint32_t x, uint32_t y, uint32_t rgb) {
      for (unsigned i = 0; i < d; ++i) f[(size_t(y) * s.width + x) * d + i] = uint8_t(rgb >> (8 * i));
    };
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) put(key, x, y, y < 30 ? 0xC0C0C0u : 0x204060u);
    // Lines of 5 x 7 glyphs from a set of six, with gaps of 1 to 3.
    for (uint32_t line = 0; line < 8; ++line) {
      uint32_t x = 2 + rng() % 5;
      const uint32_t y0 = 2 + line * 11;
      const uint32_t ink = line % 2 ? 0x101010u : 0xE0E0E0u;
      while (x + 5 < s.width) {
        const uint32_t glyph = rng() % 6;
        for (uint32_t gy = 0; gy < 7; ++gy)
          for (uint32_t gx = 0; gx < 5; ++gx)
            if ((0x2AF5B9C3u >> ((glyph * 5 + gy * 3 + gx) % 31)) & 1u) put(key, x + gx, y0 + gy, ink);
        x += 5 + 1 + rng() % 3;
      }
    }
    std::vector<uint8_t> next = key;
    for (uint32_t y = 70; y < 80; ++y)
      for (uint32_t x = 350; x < 390; ++x) put(next, x, y, 0x00FF00u + x);
    for (int32_t method : {3, 4}) {
      const std::vector<uint8_t>* refs[] = {nullptr, &key};
      for (const std::vector<uint8_t>* ref : refs) {
        SCOPED_TRACE(std::to_string(bpp) + " bits, method " + std::to_string(method) +
                     (ref ? ", delta" : ", key"));
        const auto& frame = ref ? next : key;
        const Encoded e = encode(frame, ref, s.width, s.height, s.bpp, method);
        ASSERT_EQ(e.coding, method);
        EXPECT_EQ(decode(e, s, ref ? key : std::vector<uint8_t>()), frame);
        EXPECT_EQ(e.payload, model_window_encode(frame, ref, s.width, s.height, s.bpp, method == 4));
      }
    }
  }
}

// The longest match lies in the oldest row of the window, 12 rows up, inside
// a run of one value that starts further left, where the row being coded
// has since started another run: the part of the old run that is still in
// the window must stay findable. A shorter match six rows up would be taken
// in its place.
TEST(RoundTrip, RunMatchFromTheOldestRowOfTheWindow) {
  const Shape s{256, 14, 8};
  const uint32_t row = 256;
  std::vector<uint8_t> frame(size_t(row) * s.height);
  Rng rng(77);
  for (uint8_t& b : frame) b = uint8_t(rng() % 4); // none of 200, 201 and 150 .. 169
  auto fill = [&](uint32_t y, uint32_t x0, uint32_t x1, uint8_t v) {
    for (uint32_t x = x0; x < x1; ++x) frame[y * row + x] = v;
  };
  auto tail = [&](uint32_t y, uint32_t x0, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) frame[y * row + x0 + i] = uint8_t(150 + i);
  };
  fill(0, 90, 113, 200); // columns 103 .. 112 are the 10 bytes before the tail
  tail(0, 113, 20);
  fill(6, 150, 160, 200); // the same run, but only 10 bytes of the tail
  tail(6, 160, 10);
  fill(12, 90, 100, 201);
  fill(12, 100, 110, 200);
  tail(12, 110, 20);
  frame[0 * row + 133] = 170; // the matches end with the tails
  frame[12 * row + 130] = 171;

  const std::optional<Code> c = method3_code_at(frame, s, 12 * row + 100);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->op, Op::match);
  EXPECT_EQ(c->length, 30u);
  EXPECT_EQ(c->slot, 23u); // 12 rows up, 3 columns on
  EXPECT_EQ(c->part, 3u);
}

// Row 0 ends a run of 7s at column 40, row 12 a run of 9s at the same
// column, so the 9s take over the place the 7s held, and no other run of 7s
// lies between. The pair of 7s in row 13 then has no match at all (the 7s of
// row 0 have left the window): a search must not take the 9s for 7s.
TEST(RoundTrip, RunOfAnotherValueWhereAnOldRunWas) {
  const Shape s{21, 14, 24};
  const uint32_t row = 63;
  std::vector<uint8_t> frame(size_t(row) * s.height);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(20 + i % 13 * 3); // no two equal neighbours
  auto fill = [&](uint32_t y, uint32_t x0, uint32_t x1, uint8_t v) {
    for (uint32_t x = x0; x < x1; ++x) frame[y * row + x] = v;
  };
  fill(0, 30, 42, 7);
  fill(12, 35, 42, 9);
  fill(13, 20, 22, 7); // followed by bytes of 20 and up: no run of pixels

  const std::optional<Code> c = method3_code_at(frame, s, 13 * row + 20);
  ASSERT_TRUE(c);
  EXPECT_NE(c->op, Op::match);
}

// Three runs of 7s at the same column, each followed by the same bytes: 20
// of them in row 2, 15 in row 5 and 20 in row 8, where the match is coded.
// The longest match is the older one, in row 2, behind a newer one that
// reaches 15 bytes past the run and no further.
TEST(RoundTrip, LongerRunMatchBehindOneThatStopsEarlier) {
  const Shape s{64, 10, 8};
  const uint32_t row = 64;
  std::vector<uint8_t> frame(size_t(row) * s.height);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(20 + i % 13 * 3); // no two equal neighbours
  auto put = [&](uint32_t y, uint32_t after) {
    for (uint32_t x = 10; x < 15; ++x) frame[y * row + x] = 7;
    for (uint32_t i = 0; i < after; ++i) frame[y * row + 15 + i] = uint8_t(100 + i);
    frame[y * row + 15 + after] = 200;
  };
  put(2, 20);
  put(5, 15);
  put(8, 20);
  frame[2 * row + 35] = 201; // the match ends after the 20 bytes

  const std::optional<Code> c = method3_code_at(frame, s, 8 * row + 10);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->op, Op::match);
  EXPECT_EQ(c->length, 25u);
  EXPECT_EQ(c->slot, 5u); // 6 rows up: 384 bytes, 64 past 5 rows
  EXPECT_EQ(c->part, 0u);
}

// Checksums of every payload of a fixed sequence. A change in any code
// choice changes them; the first differing frame names the regression.
// ZOR_PRINT_CHECKSUMS=1 prints the table.
TEST(RoundTrip, PinnedPayloadChecksums) {
  static const uint32_t expected[] = {
#include "pinned_checksums.inc"
  };
  const bool print = std::getenv("ZOR_PRINT_CHECKSUMS") != nullptr;
  size_t i = 0;
  for (const Sample& s : samples()) {
    for (int32_t method : {2, 3, 4}) {
      const std::vector<uint8_t>* ref = s.ref.empty() ? nullptr : &s.ref;
      const Encoded e = encode(s.frame, ref, s.shape.width, s.shape.height, s.shape.bpp, method);
      const uint32_t sum = fnv1a(e.payload, 2166136261u ^ uint32_t(e.coding));
      if (print) {
        std::printf("    0x%08xu, // %s method %d: %zu bytes, coding %d\n", sum, s.name.c_str(), method,
                    e.payload.size(), e.coding);
      } else if (i < std::size(expected)) {
        EXPECT_EQ(sum, expected[i]) << s.name << " method " << method;
      }
      ++i;
    }
  }
  if (!print) {
    EXPECT_EQ(i, std::size(expected));
  }
}
