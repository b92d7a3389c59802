// ReadXpm: colours through whole files, the dimensions query, and broken or
// hostile files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "xpm_test_support.h"
#include "xpmimage.h"

namespace {

using xpmtest::MakeXpm;
using xpmtest::ReadWithXpm;
using xpmtest::TempDir;
using xpmtest::WriteFile;

// One row of the table below. The test puts the entry into a one-pixel file, reads it, and
// compares the status and, for a success, the three bytes, blue first.
struct OnePixelCase {
  const char* name;
  const char* entry; // the colour line after the pixel code "a "
  int32_t status;
  std::array<uint8_t, 3> bgr;
  bool libXpmLeaks = false;
};

// The lengths in the names count the '#'. In #ffff80800000 each channel has four hex digits,
// giving ff, 80 and 00, stored as {0, 128, 255}; in #fa0 each digit is doubled to ff, aa, 00. A
// length such as #12 or #1234 does not resolve, and another key in the entry is then used, so #12
// succeeds with "m black" beside it and fails alone.
constexpr OnePixelCase kOnePixelCases[] = {
    {"c None is black", "c None", XpmSuccess, {0, 0, 0}},
    {"none in lower case", "c none", XpmSuccess, {0, 0, 0}},
    {"Grey50", "c Grey50", XpmSuccess, {127, 127, 127}},
    {"gray 50 with a blank", "c gray 50", XpmSuccess, {127, 127, 127}},
    {"GREY 50", "c GREY 50", XpmSuccess, {127, 127, 127}},
    {"bad-length hex falls back to m", "c #12 m black", XpmSuccess, {0, 0, 0}},
    {"bad-length hex alone", "c #12", XpmColorFailed, {}},
    {"s is never a colour", "s red", XpmColorFailed, {}},
    {"s beside c", "s background c #0000ff", XpmSuccess, {255, 0, 0}},
    {"g when c is bad", "c #1234 g #102030", XpmSuccess, {0x30, 0x20, 0x10}},
    {"unknown name reads as red", "c NoSuchColour", XpmSuccess, {0, 0, 255}},
    {"13-digit form", "c #ffff80800000", XpmSuccess, {0, 128, 255}},
    {"7-digit form", "c #123456", XpmSuccess, {0x56, 0x34, 0x12}},
    {"4-digit form repeats each nibble", "c #fa0", XpmSuccess, {0x00, 0xaa, 0xff}},
    {"table value, not X11's", "c Aquamarine", XpmSuccess, {193, 191, 50}},
    {"Transparent is opaque 0 0 1", "c Transparent", XpmSuccess, {1, 0, 0}},
    {"a key given twice keeps the last", "c red c blue", XpmSuccess, {255, 0, 0}, true},
};

TEST(XpmRead, OnePixelColours) {
  TempDir dir;
  for (const OnePixelCase& c : kOnePixelCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("one.xpm");
    WriteFile(path, MakeXpm("1 1 1 1", {std::string("a ") + c.entry}, {"a"}));

    // Neither 0xAB nor 77, 78, 79 is a value that a successful row expects, so a stray write on
    // failure, or a missing one on success, shows up.
    std::array<uint8_t, 3> pixel = {0xAB, 0xAB, 0xAB};
    XpmPixelBuffer buffer{77, 78, 79, pixel.data(), nullptr};
    int32_t status = 0;
    if (c.libXpmLeaks) {
      // The guard covers its whole scope, so it is built only in this branch; declared before the
      // if, it would silence the leak checker for every row.
      const xpmtest::IgnoreLibXpmLeaks ignore;
      status = ReadXpm(path.c_str(), &buffer);
    } else {
      status = ReadXpm(path.c_str(), &buffer);
    }
    ASSERT_EQ(status, c.status);
    if (c.status == XpmSuccess) {
      EXPECT_EQ(pixel, c.bgr);
      EXPECT_EQ(buffer.width, 1u);
      EXPECT_EQ(buffer.height, 1u);
      EXPECT_EQ(buffer.colorCount, 1u);
    } else {
      // Failure leaves the record and the caller's pixels as they were.
      EXPECT_EQ(pixel, (std::array<uint8_t, 3>{0xAB, 0xAB, 0xAB}));
      EXPECT_EQ(buffer.width, 77u);
      EXPECT_EQ(buffer.height, 78u);
      EXPECT_EQ(buffer.colorCount, 79u);
    }
  }
}

// Row-major order, blue-green-red bytes, and a colour table with more
// entries than the pixels use.
TEST(XpmRead, PixelsInRowOrderAsBlueGreenRed) {
  TempDir dir;
  const std::string path = dir.Path("grid.xpm");
  // Two characters make one code, and a blank is part of it: "r g.b " splits into "r ", "g." and
  // "b ". Dropping blanks would shift the pixels after them.
  WriteFile(path, MakeXpm("3 2 4 2", {"r  c red", "g. c #00ff00", "b  c blue", "u  c white"},
                          {"r g.b ", "b b g."}));
  const auto read = ReadWithXpm(path);
  ASSERT_EQ(read.status, XpmSuccess);
  EXPECT_EQ(read.image.width, 3u);
  EXPECT_EQ(read.image.height, 2u);
  EXPECT_EQ(read.colorCount, 4u);
  // Two rows of 3 pixels at 3 bytes each, 18 in all, with no padding between rows. The fourth
  // triple, blue, starts the second row.
  const std::vector<uint8_t> expected = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0};
  EXPECT_EQ(read.image.bgr, expected);
}

TEST(XpmRead, NullPixelsReportsOnlyTheDimensions) {
  TempDir dir;
  const std::string path = dir.Path("dims.xpm");
  // The colour would fail to resolve: a dimensions query does not look.
  WriteFile(path, MakeXpm("4 2 2 1", {"a c #12", "b c red"}, {"abab", "baba"}));
  // Null pixels select the dimensions query. The record starts at zero, so 4, 2 and 2 can only
  // come from the file.
  XpmPixelBuffer buffer{0, 0, 0, nullptr, nullptr};
  ASSERT_EQ(ReadXpm(path.c_str(), &buffer), XpmSuccess);
  EXPECT_EQ(buffer.width, 4u);
  EXPECT_EQ(buffer.height, 2u);
  EXPECT_EQ(buffer.colorCount, 2u);
  EXPECT_EQ(buffer.pixels, nullptr);
}

TEST(XpmRead, MissingFileAndNullArguments) {
  TempDir dir;
  const std::string missing = dir.Path("missing.xpm");
  std::array<uint8_t, 3> pixel = {1, 2, 3};
  // Opening must fail the same way for a dimensions query and a full read. The cast gives both
  // list elements one type; a bare nullptr beside a uint8_t* would not compile.
  for (uint8_t* pixels : {static_cast<uint8_t*>(nullptr), pixel.data()}) {
    XpmPixelBuffer buffer{5, 6, 7, pixels, nullptr};
    EXPECT_EQ(ReadXpm(missing.c_str(), &buffer), XpmOpenFailed);
    EXPECT_EQ(buffer.width, 5u);
    EXPECT_EQ(buffer.height, 6u);
    EXPECT_EQ(buffer.colorCount, 7u);
    EXPECT_EQ(buffer.pixels, pixels);
  }
  EXPECT_EQ(pixel, (std::array<uint8_t, 3>{1, 2, 3}));

  XpmPixelBuffer buffer{5, 6, 7, nullptr, nullptr};
  // A null name must not turn into reading standard input.
  EXPECT_EQ(ReadXpm(nullptr, &buffer), XpmOpenFailed);
  EXPECT_EQ(buffer.width, 5u);
  const std::string path = dir.Path("ok.xpm");
  WriteFile(path, MakeXpm("1 1 1 1", {"a c red"}, {"a"}));
  // The file itself is valid, so the failure comes from the null record alone, with the same code
  // as a file that cannot be opened.
  EXPECT_EQ(ReadXpm(path.c_str(), nullptr), XpmOpenFailed);
  // libXpm opens a folder and then finds no image in it.
  EXPECT_EQ(ReadXpm(dir.Path("").c_str(), &buffer), XpmFileInvalid);
}

// The name is also the file name and the trace label. The content is a std::string because it may
// hold zero bytes, where a C string would end.
struct HostileCase {
  const char* name;
  std::string bytes;
  int32_t status;
};

std::vector<HostileCase> HostileCases() {
  const std::string head = "/* XPM */\nstatic char *x[] = {\n";
  // Some rows rest on exact numbers. The junk string passes its length, since its first byte is
  // zero and would otherwise leave it empty. Cutting at 50 characters ends the file inside the
  // colour entry, just after its c: the opening lines take 35, the values string 9 and the
  // separator 2, which leaves 4. 65536 by 65536 is 2^32 pixels, a count that wraps to 0 in 32
  // bits, and it must come back as XpmNoMemory.
  return {
      {"empty_file.xpm", "", XpmFileInvalid},
      {"not_xpm.xpm", "hello, world\n", XpmFileInvalid},
      {"binary_junk.xpm", std::string("\0\xff\x01\x80/*\"\"\0", 10), XpmFileInvalid},
      {"header_only.xpm", head, XpmFileInvalid},
      {"truncated_values.xpm", head + "\"2 1", XpmFileInvalid},
      {"truncated_colours.xpm", MakeXpm("2 1 2 1", {"a c red"}, {}), XpmFileInvalid},
      {"truncated_pixels.xpm", MakeXpm("2 2 1 1", {"a c red"}, {"aa"}), XpmFileInvalid},
      {"short_pixel_row.xpm", MakeXpm("3 1 1 1", {"a c red"}, {"aa"}), XpmFileInvalid},
      {"truncated_two_char_pixels.xpm", MakeXpm("2 2 1 2", {"aa c red"}, {"aaaa"}), XpmFileInvalid},
      {"truncated_three_char_pixels.xpm", MakeXpm("2 2 1 3", {"aaa c red"}, {"aaaaaa"}), XpmFileInvalid},
      {"cut_mid_string.xpm", MakeXpm("2 1 1 1", {"a c red"}, {"aa"}).substr(0, 50), XpmFileInvalid},
      {"unknown_pixel_code.xpm", MakeXpm("2 1 1 1", {"a c red"}, {"ab"}), XpmFileInvalid},
      {"bad_key.xpm", MakeXpm("2 1 1 1", {"a q red"}, {"aa"}), XpmFileInvalid},
      {"no_key.xpm", MakeXpm("2 1 1 1", {"a red"}, {"aa"}), XpmFileInvalid},
      {"absurd_size.xpm", MakeXpm("65536 65536 1 1", {"a c red"}, {"a"}), XpmNoMemory},
      {"absurd_width.xpm", MakeXpm("4294967295 1 1 1", {"a c red"}, {"a"}), XpmNoMemory},
      {"absurd_colour_count.xpm", MakeXpm("1 1 1000000000 1", {"a c red"}, {"a"}), XpmNoMemory},
      {"absurd_chars_per_pixel.xpm", MakeXpm("1 1 1 1000000", {"a c red"}, {"a"}), XpmFileInvalid},
      {"negative_size.xpm", MakeXpm("-1 1 1 1", {"a c red"}, {"a"}), XpmFileInvalid},
      {"no_colour_resolves.xpm", MakeXpm("1 1 1 1", {"a c #12 m #1"}, {"a"}), XpmColorFailed},
  };
}

// Every broken file gets a failure code, the record and the caller's buffer
// stay untouched, and nothing reads or writes out of bounds (run under ASan).
TEST(XpmRead, HostileFilesFailCleanly) {
  TempDir dir;
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    WriteFile(path, c.bytes);
    // The small pictures in the list need at most 12 bytes, 2 by 2 at 3 each, so 64 leaves room to
    // notice a partly written image or a modest overrun.
    std::vector<uint8_t> guard(64, 0xAB);
    for (uint8_t* pixels : {static_cast<uint8_t*>(nullptr), guard.data()}) {
      XpmPixelBuffer buffer{1, 1, 1, pixels, nullptr};
      int32_t status = 0;
      {
        // The extra braces end the guard's life right after the read, so leak reports are back on
        // for the checks below.
        const xpmtest::IgnoreLibXpmLeaks ignore;
        status = ReadXpm(path.c_str(), &buffer);
      }
      // A dimensions query does not resolve colours.
      if (pixels == nullptr && c.status == XpmColorFailed) {
        // A successful query fills in the record, so the untouched-record checks below do not
        // apply to it.
        EXPECT_EQ(status, XpmSuccess);
        continue;
      }
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(buffer.width, 1u);
      EXPECT_EQ(buffer.height, 1u);
      EXPECT_EQ(buffer.colorCount, 1u);
    }
    EXPECT_EQ(guard, std::vector<uint8_t>(64, 0xAB));
  }
}

// More characters per pixel than colours is odd but valid.
TEST(XpmRead, CharsPerPixelAboveColourCount) {
  TempDir dir;
  const std::string path = dir.Path("wide_codes.xpm");
  WriteFile(path, MakeXpm("2 1 1 5", {"abcde c #0000ff"}, {"abcdeabcde"}));
  const auto read = ReadWithXpm(path);
  ASSERT_EQ(read.status, XpmSuccess);
  EXPECT_EQ(read.image.bgr, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0}));
}

} // namespace
