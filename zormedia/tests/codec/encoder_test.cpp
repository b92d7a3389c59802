// The encoder's exact output: payload bytes, lengths and the codes chosen.
#include <gtest/gtest.h>
#ifndef _WIN32
#  include <sys/resource.h>
#endif

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "code_trace.h"
#include "test_frames.h"
#include "window_model.h"
#include "zormedia.h"

using namespace zortest;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}

std::string describe(const std::vector<Code>& codes, size_t from = 0, size_t count = 8) {
  std::string s;
  for (size_t i = from; i < codes.size() && i < from + count; ++i)
    s += std::string(name(codes[i].op)) + " " + std::to_string(codes[i].length) + "; ";
  return s;
}

// A row of `n` bytes with no two equal neighbours and no repeats within it.
std::vector<uint8_t> permutation_row(uint32_t seed) {
  std::vector<uint8_t> row(256);
  std::iota(row.begin(), row.end(), 0);
  zortest::Rng rng(seed);
  std::shuffle(row.begin(), row.end(), rng);
  return row;
}

} // namespace

TEST(Encoder, SmallFramesExactBytes) {
  struct Case {
    const char* name;
    int32_t method;
    std::vector<uint8_t> payload;
    int32_t coding;
  };
  const std::vector<uint8_t> fives(4, 5);
  const Case cases[] = {
      {"stored", 1, fives, 1},
      {"short coder run", 2, {0x01, 0x50}, 2},
      {"window coder run", 3, {0x00, 0x54}, 3},
      {"delta literal and run", 4, {0xC1, 0x40, 0x03}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(fives, nullptr, 4, 1, 8, c.method);
    EXPECT_EQ(e.payload, c.payload);
    EXPECT_EQ(e.coding, c.coding);
  }
}

TEST(Encoder, OneColourFrameLengths) {
  const std::vector<uint8_t> flat(120 * 20, 0x9C);
  struct Case {
    int32_t method;
    size_t length;
  };
  for (const Case c : {Case{2, 13}, Case{3, 12}, Case{4, 14}}) {
    SCOPED_TRACE(c.method);
    const Encoded e = encode(flat, nullptr, 120, 20, 8, c.method);
    EXPECT_EQ(e.coding, c.method);
    EXPECT_EQ(e.payload.size(), c.length);
  }
  const std::vector<Code> codes = trace(encode(flat, nullptr, 120, 20, 8, 2).payload, 2400, 1, false);
  ASSERT_EQ(codes.size(), 4u) << describe(codes);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(codes[i].op, Op::run);
    EXPECT_EQ(codes[i].value, i < 3 ? 767u : 99u);
  }
}

TEST(Encoder, UnchangedFrameIsOneLongSkip) {
  const std::vector<uint8_t> frame = noise(1000, 1);
  EXPECT_EQ(encode(frame, &frame, 1000, 1, 8, 2).payload, bytes({0x79, 0x84, 0x00}));

  // The window coder writes the 1000 bytes as one skip as well: no later
  // candidate can reach that length.
  std::vector<uint8_t> ref = frame;
  ref.resize(1200, 0);
  std::vector<uint8_t> longer = frame;
  for (int i = 0; i < 200; ++i) longer.push_back(uint8_t(i + 1));
  const Encoded e = encode(longer, &ref, 1200, 1, 8, 3);
  const std::vector<Code> codes = trace(e.payload, 1200, 1, true);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0].op, Op::skip);
  EXPECT_EQ(codes[0].length, 1000u);
}

TEST(ShortCoder, CandidateOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame, ref;
    uint32_t width, height;
    uint32_t at; // position of the code checked
    Op op;
    uint32_t length;
  };
  std::vector<Case> cases;
  {
    // A skip of 766 yields to a first-row run of 767; a skip of 767 does not.
    std::vector<uint8_t> f(1000, 0x42);
    for (size_t i = 767; i < f.size(); ++i) f[i] = uint8_t(i % 2 ? 1 : 2);
    std::vector<uint8_t> r = f;
    r[766] = 0;
    cases.push_back({"skip 766 vs run 767", f, r, 1000, 1, 0, Op::run, 767});
    r[766] = 0x42;
    r[767] = 0;
    cases.push_back({"skip 767 written at once", f, r, 1000, 1, 0, Op::skip, 767});
  }
  {
    // A skip of 40 and a copy from the row above of 40 start together.
    std::vector<uint8_t> row0 = permutation_row(3);
    row0.resize(100);
    std::vector<uint8_t> f = row0;
    f.insert(f.end(), row0.begin(), row0.begin() + 40);
    for (int i = 40; i < 100; ++i) f.push_back(uint8_t(row0[i] ^ 0x80));
    std::vector<uint8_t> r(f.size());
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(f[i] ^ 1);
    for (size_t i = 100; i < 140; ++i) r[i] = f[i];
    cases.push_back({"copy wins over an equal skip", f, r, 100, 2, 100, Op::copy, 40});
  }
  {
    // A run of 10 in the second row above the same 10 bytes.
    std::vector<uint8_t> row0 = permutation_row(4);
    row0.resize(40);
    std::fill(row0.begin() + 5, row0.begin() + 15, 0x33);
    std::vector<uint8_t> f = row0;
    for (int i = 0; i < 40; ++i) f.push_back(i >= 5 && i < 15 ? 0x33 : uint8_t(row0[i] ^ 0x80));
    cases.push_back({"copy wins over a run", f, {}, 40, 2, 45, Op::copy, 10});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.frame, c.ref.empty() ? nullptr : &c.ref, c.width, c.height, 8, 2);
    ASSERT_EQ(e.coding, 2);
    const std::vector<Code> codes = trace(e.payload, uint32_t(c.frame.size()), 1, false);
    uint32_t p = 0;
    size_t i = 0;
    while (i < codes.size() && p < c.at) p += codes[i++].length;
    ASSERT_EQ(p, c.at) << describe(codes);
    ASSERT_LT(i, codes.size());
    EXPECT_EQ(codes[i].op, c.op) << describe(codes, i);
    EXPECT_EQ(codes[i].length, c.length) << describe(codes, i);
  }
}

TEST(Encoder, NoRunsAt32BitsPerPixel) {
  const std::vector<uint8_t> flat(64 * 16 * 4, 0x21);
  for (int32_t method : {2, 3}) {
    SCOPED_TRACE(method);
    const Encoded e = encode(flat, nullptr, 64, 16, 32, method);
    ASSERT_EQ(e.coding, method);
    for (const Code& c : trace(e.payload, uint32_t(flat.size()), 4, method == 3)) EXPECT_NE(c.op, Op::run);
  }
}

TEST(Encoder, NoiseIsStored) {
  const std::vector<uint8_t> frame = noise(64 * 48 * 3, 5);
  for (int32_t method : {2, 3, 4}) {
    SCOPED_TRACE(method);
    const Encoded e = encode(frame, nullptr, 64, 48, 24, method);
    EXPECT_EQ(e.coding, 1);
    EXPECT_EQ(e.payload, frame);
  }
  // A single byte cannot be coded below its limit mark of 0.
  const std::vector<uint8_t> one = {7};
  for (int32_t method : {2, 3, 4}) {
    const Encoded e = encode(one, nullptr, 1, 1, 8, method);
    EXPECT_EQ(e.coding, 1);
    EXPECT_EQ(e.payload, one);
  }
}

TEST(Encoder, UnknownMethodsAreShortCodedAndReportedAsTwo) {
  const std::vector<uint8_t> frame = screen(64, 32, 2, 9);
  const Encoded two = encode(frame, nullptr, 64, 32, 16, 2);
  ASSERT_EQ(two.coding, 2);
  for (int32_t method : {0, 5, -1, 1000}) {
    SCOPED_TRACE(method);
    const Encoded e = encode(frame, nullptr, 64, 32, 16, method);
    EXPECT_EQ(e.coding, 2);
    EXPECT_EQ(e.payload, two.payload);
  }
}

TEST(Encoder, DeltaAbove32BitsPerPixelFallsBackToWindowCoder) {
  const std::vector<uint8_t> frame = screen(32, 16, 6, 11);
  const Encoded three = encode(frame, nullptr, 32, 16, 48, 3);
  const Encoded four = encode(frame, nullptr, 32, 16, 48, 4);
  ASSERT_EQ(three.coding, 3);
  EXPECT_EQ(four.coding, 3);
  EXPECT_EQ(four.payload, three.payload);
}

TEST(Encoder, EmptyAndInvalidFrames) {
  int32_t coding = -1;
  EXPECT_EQ(zor_encode(nullptr, nullptr, nullptr, 0, 5, 24, 3, &coding), 0u);
  EXPECT_EQ(coding, 1);
  uint8_t out[4];
  const uint8_t in[4] = {1, 2, 3, 4};
  coding = -1;
  EXPECT_EQ(zor_encode(out, in, nullptr, 65536, 65536, 8, 2, &coding), 0u);
  EXPECT_EQ(coding, 0);
  coding = -1;
  EXPECT_EQ(zor_encode(nullptr, in, nullptr, 4, 1, 8, 2, &coding), 0u);
  EXPECT_EQ(coding, 0);
  // Bit counts whose bytes per pixel wrap to 0 are empty frames, not
  // frames of 512 MiB behind a 4-byte buffer.
  for (int32_t method : {1, 2, 3, 4}) {
    coding = -1;
    EXPECT_EQ(zor_encode(out, in, nullptr, 1, 1, 0xFFFFFFFFu, method, &coding), 0u);
    EXPECT_EQ(coding, 1);
    uint8_t dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(zor_decode(dst, in, 1, 1, 0xFFFFFFFFu, uint32_t(method)), 0);
    EXPECT_EQ(dst[0], 9);
  }
  // Without a place for the method the frame is still coded.
  EXPECT_EQ(zor_encode(out, in, nullptr, 4, 1, 8, 1, nullptr), 4u);
}

TEST(WindowCoder, TenEqualRows) {
  for (bool permutation : {true, false}) {
    SCOPED_TRACE(permutation ? "row 0 a permutation" : "row 0 random");
    const std::vector<uint8_t> row = permutation ? permutation_row(12) : noise(256, 12);
    std::vector<uint8_t> frame;
    for (int i = 0; i < 10; ++i) frame.insert(frame.end(), row.begin(), row.end());
    const Encoded e = encode(frame, nullptr, 256, 10, 8, 3);
    ASSERT_EQ(e.coding, 3);
    const std::vector<Code> codes = trace(e.payload, 2560, 1, true);
    uint32_t p = 0;
    size_t i = 0;
    while (i < codes.size() && p < 256) p += codes[i++].length;
    ASSERT_EQ(p, 256u);
    if (permutation) {
      ASSERT_EQ(i, 256u);
      for (size_t k = 0; k < 256; ++k) EXPECT_EQ(codes[k].op, Op::literal);
    }
    ASSERT_EQ(codes.size(), i + 4) << describe(codes, i);
    EXPECT_EQ(codes[i].op, Op::copy);
    EXPECT_EQ(codes[i].length, 129u);
    const uint32_t lengths[3] = {767, 767, 641};
    for (int k = 0; k < 3; ++k) {
      const Code& c = codes[i + 1 + k];
      EXPECT_EQ(c.op, Op::match);
      EXPECT_EQ(c.length, lengths[k]);
      EXPECT_EQ(c.slot, 12u);
      EXPECT_EQ(c.part, 0u);
    }
  }
}

TEST(WindowCoder, DeltaRamp) {
  // Every row a ramp 0 .. 63.
  std::vector<uint8_t> ramp(64 * 4);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i % 64);
  const Encoded e = encode(ramp, nullptr, 64, 4, 8, 4);
  ASSERT_EQ(e.coding, 4);
  const std::vector<Code> codes = trace(e.payload, 256, 1, true);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0].op, Op::literal);
  EXPECT_EQ(codes[0].value, 0u);
  EXPECT_EQ(codes[1].op, Op::run);
  EXPECT_EQ(codes[1].value, 63u);
  std::vector<uint8_t> out(256, 0xCC);
  std::vector<uint8_t> src = e.payload;
  src.resize(src.size() + 4);
  zor_decode(out.data(), src.data(), 64, 4, 8, 4);
  EXPECT_EQ(out, ramp);
}

TEST(WindowCoder, RepeatBeatsMatchOfEqualScore) {
  // S (20 bytes) y, S x, junk, S x: at the third S a repeat of the 20-byte
  // match made at the second S ties with a 21-byte match, and the repeat
  // stays; with equal lengths the repeat wins as well.
  const std::vector<uint8_t> s = noise(20, 21);
  const std::vector<uint8_t> junk = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209};
  for (bool tie_on_score : {true, false}) {
    SCOPED_TRACE(tie_on_score ? "match of 21" : "match of 20");
    std::vector<uint8_t> f = s;
    f.push_back(0xE1);
    f.insert(f.end(), s.begin(), s.end());
    f.push_back(0xE2);
    f.insert(f.end(), junk.begin(), junk.end());
    const uint32_t at = uint32_t(f.size());
    f.insert(f.end(), s.begin(), s.end());
    f.push_back(tie_on_score ? 0xE2 : 0xE3);
    f.push_back(0xF0);
    f.push_back(0xF1);
    const Encoded e = encode(f, nullptr, uint32_t(f.size()), 1, 8, 3);
    ASSERT_EQ(e.coding, 3);
    const std::vector<Code> codes = trace(e.payload, uint32_t(f.size()), 1, true);
    uint32_t p = 0;
    size_t i = 0;
    while (i < codes.size() && p < at) p += codes[i++].length;
    ASSERT_EQ(p, at) << describe(codes, 0, 40);
    ASSERT_LT(i, codes.size());
    EXPECT_EQ(codes[i].op, Op::repeat) << describe(codes, i);
    EXPECT_EQ(codes[i].value, 0u);
    EXPECT_EQ(codes[i].length, 20u);
  }
}

TEST(WindowCoder, ShortSkipChargedAsCountCodeOfOne) {
  // A skip of 40 scores 8 x 40 - 12 - 2 = 306 and beats a copy from the
  // row above of 39 (300); against a copy of 40 (308) it loses.
  for (uint32_t copy : {39u, 40u}) {
    SCOPED_TRACE(copy);
    std::vector<uint8_t> row0 = permutation_row(31);
    row0.resize(100);
    std::vector<uint8_t> f = row0;
    for (uint32_t i = 0; i < 100; ++i) f.push_back(i < copy ? row0[i] : uint8_t(row0[i] ^ 0x80));
    f.resize(1000, 0); // flat rows keep the frame below its limit mark
    std::vector<uint8_t> r(f.size());
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(f[i] ^ 1);
    for (size_t i = 100; i < 140; ++i) r[i] = f[i];
    const Encoded e = encode(f, &r, 100, 10, 8, 3);
    ASSERT_EQ(e.coding, 3);
    const std::vector<Code> codes = trace(e.payload, 1000, 1, true);
    uint32_t p = 0;
    size_t i = 0;
    while (i < codes.size() && p < 100) p += codes[i++].length;
    ASSERT_LT(i, codes.size());
    EXPECT_EQ(codes[i].op, copy == 39 ? Op::skip : Op::copy) << describe(codes, i);
    EXPECT_EQ(codes[i].length, 40u);
  }
}

// Skips of 2 to 450 bytes against runs, matches and history repeats of
// about their own length. The skip is charged the count code of
// (L + 62) >> 6, whose width steps from 2 to 4 bits between 193 and 194 bytes
// and from 4 to 6 between 449 and 450; near those steps a skip and its rival
// are within a few bits of each other, so every one of these contests must
// end as in the plain model, and the ones at the step as worked out here.
TEST(WindowCoder, SkipScoreAtTheCountCodeSteps) {
  enum class Rival { run, match, repeat };
  struct Contest {
    Rival rival;
    uint32_t skip, length; // skip of `skip` bytes, rival of `length` bytes
  };
  // Each contest is decided at position `at`: from the start of the frame
  // for a run; for a match (and a repeat), at column 64 of the second
  // (third) row of 640-byte rows, whose columns 64 on hold the same random
  // string X of `length` bytes in every row, framed by flat bytes of a
  // different value in each row. The reference equals the frame over the
  // skip only.
  auto build = [](const Contest& c, std::vector<uint8_t>& frame, std::vector<uint8_t>& ref, uint32_t& width,
                  uint32_t& height, uint32_t& at) {
    if (c.rival == Rival::run) {
      width = 1024;
      height = 1;
      at = 0;
      frame.assign(width, 0);
      std::fill(frame.begin(), frame.begin() + c.length, 0x42);
      frame[c.length] = 0x43;
    } else {
      width = 640;
      height = c.rival == Rival::match ? 2 : 3;
      at = (height - 1) * width + 64;
      frame.clear();
      std::vector<uint8_t> x = noise(c.length, c.length);
      for (uint8_t& b : x) b = uint8_t(0x80 | b); // never one of the flat values
      for (uint32_t r = 0; r < height; ++r) {
        std::vector<uint8_t> row(width, uint8_t(0x10 * (r + 1)));
        for (uint32_t i = 0; i < c.length; ++i) row[64 + i] = x[i];
        frame.insert(frame.end(), row.begin(), row.end());
      }
    }
    ref = frame;
    for (size_t i = 0; i < ref.size(); ++i) {
      if (i < at || i >= at + c.skip) ref[i] = uint8_t(~ref[i]);
    }
  };
  auto contest_at = [](const std::vector<Code>& codes, uint32_t at) -> const Code* {
    uint32_t p = 0;
    for (const Code& code : codes) {
      if (p == at) return &code;
      p += code.length;
    }
    return nullptr;
  };

  std::vector<Contest> contests;
  for (uint32_t skip = 2; skip <= 450; ++skip)
    for (uint32_t run = skip > 3 ? skip - 2 : 2; run <= skip + 3; ++run)
      contests.push_back({Rival::run, skip, run});
  for (uint32_t skip : {64u, 65u, 66u, 129u, 130u, 191u, 192u, 193u, 194u, 195u, 448u, 449u, 450u})
    for (uint32_t length = skip - 1; length <= skip + 3; ++length) {
      contests.push_back({Rival::match, skip, length});
      contests.push_back({Rival::repeat, skip, length});
    }

  for (const Contest& c : contests) {
    const char* rival = c.rival == Rival::run ? "run" : c.rival == Rival::match ? "match" : "repeat";
    SCOPED_TRACE("skip of " + std::to_string(c.skip) + " against a " + rival + " of " +
                 std::to_string(c.length));
    std::vector<uint8_t> frame, ref;
    uint32_t width, height, at;
    build(c, frame, ref, width, height, at);
    const Encoded e = encode(frame, &ref, width, height, 8, 3);
    ASSERT_EQ(e.coding, 3);
    ASSERT_EQ(e.payload, model_window_encode(frame, &ref, width, height, 8, false));
    std::vector<uint8_t> out(ref), src(e.payload);
    src.resize(frame.size() + 4, 0);
    zor_decode(out.data(), src.data(), width, height, 8, 3);
    ASSERT_TRUE(out == frame);

    const std::vector<Code> codes = trace(e.payload, uint32_t(frame.size()), 1, true);
    const Code* code = contest_at(codes, at);
    ASSERT_NE(code, nullptr) << describe(codes);
    // Rivals shorter than the skip never win: a repeat or match must be
    // at least as long to be weighed, a shorter run scores lower.
    if (c.length < c.skip) {
      EXPECT_EQ(code->op, Op::skip) << describe(codes);
    }
  }

  // At the step, worked out from the score table: skip 193 scores 1530,
  // skip 194 1536; runs and matches of 194, 195 and 196 score 1526, 1534
  // and 1542, repeats of 193 and 194 1532 and 1540.
  struct Expected {
    Rival rival;
    uint32_t skip, length;
    Op winner;
  };
  constexpr Expected at_step[] = {
      {Rival::run, 193, 194, Op::skip},      {Rival::run, 193, 195, Op::run},
      {Rival::run, 194, 195, Op::skip},      {Rival::run, 194, 196, Op::run},
      {Rival::match, 193, 194, Op::skip},    {Rival::match, 193, 195, Op::match},
      {Rival::match, 194, 195, Op::skip},    {Rival::match, 194, 196, Op::match},
      {Rival::repeat, 193, 193, Op::repeat}, {Rival::repeat, 194, 194, Op::repeat},
  };
  for (const Expected& x : at_step) {
    SCOPED_TRACE("skip of " + std::to_string(x.skip) + " against " + std::to_string(x.length));
    std::vector<uint8_t> frame, ref;
    uint32_t width, height, at;
    build({x.rival, x.skip, x.length}, frame, ref, width, height, at);
    const Encoded e = encode(frame, &ref, width, height, 8, 3);
    const std::vector<Code> codes = trace(e.payload, uint32_t(frame.size()), 1, true);
    const Code* code = contest_at(codes, at);
    ASSERT_NE(code, nullptr) << describe(codes);
    EXPECT_EQ(code->op, x.winner) << describe(codes);
    EXPECT_EQ(code->length, x.winner == Op::skip ? x.skip : x.length);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#  define ZOR_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ZOR_TEST_UNDER_ASAN 1
#  endif
#endif

// Rows of 8 MiB need over 4 GiB of window coder tables. In a process that
// cannot have them (here a child limited to 1 GiB of address space, as a
// 32-bit process is by its pointers) the frame is stored whole: coding 1,
// the frame's bytes, nothing written past them.
TEST(WindowCoder, TablesThatCannotBeAllocatedStoreTheFrame) {
#if defined(_WIN32)
  GTEST_SKIP() << "no address space limit here; the 32-bit DLL's tests cover it";
#elif defined(ZOR_TEST_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    uint32_t width, bpp;
    int32_t method;
    bool reference;
  };
  constexpr Case cases[] = {
      {8u << 20, 8, 3, false},
      {8u << 20, 8, 4, true},
      {2796203, 24, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " pixels at " + std::to_string(c.bpp) + " bits, method " +
                 std::to_string(c.method));
    const auto child = [&c] {
      const rlimit limit{1u << 30, 1u << 30};
      if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
      const size_t size = size_t(c.width) * (c.bpp / 8);
      // Flat, so that a coder with its tables would code it small.
      std::vector<uint8_t> frame(size, 0x21), ref(size, 0x21), out(size + 64, 0xEE);
      int32_t coding = -1;
      const uint32_t n = zor_encode(out.data(), frame.data(), c.reference ? ref.data() : nullptr, c.width, 1,
                                    c.bpp, c.method, &coding);
      const bool stored =
          coding == 1 && n == size && std::equal(frame.begin(), frame.end(), out.begin()) &&
          std::all_of(out.begin() + long(size), out.end(), [](uint8_t b) { return b == 0xEE; });
      std::_Exit(stored ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
#endif
}
