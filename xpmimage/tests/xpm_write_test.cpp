// WriteXpm: the exact bytes, pixel codes, colour order, round trips and
// failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "xpm_colour_index.h"
#include "xpm_test_support.h"
#include "xpm_write.h"
#include "xpmimage.h"

namespace {

using xpmtest::Image;
using xpmtest::ReadFile;
using xpmtest::ReadWithXpm;
using xpmtest::TempDir;
using xpmtest::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  // getline yields no extra empty line after a final newline, so line counts taken from the result
  // are exact.
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(XpmWrite, RedThenBlueByteForByte) {
  TempDir dir;
  const std::string path = dir.Path("red_blue.xpm");
  std::vector<uint8_t> pixels = {0, 0, 255, 255, 0, 0};
  const XpmPixelBuffer image{2, 1, 0, pixels.data(), nullptr};
  ASSERT_EQ(WriteXpm(path.c_str(), &image), XpmSuccess);
  // Codes go out in order of first appearance: red, stored as 0, 0, 255, gets the blank and blue
  // the dot. The array name is the file name with its dot turned into an underscore.
  EXPECT_EQ(ReadFile(path),
            "/* XPM */\n"
            "static char * red_blue_xpm[] = {\n"
            "\"2 1 2 1\",\n"
            "\" \tc #ff0000\",\n"
            "\".\tc #0000ff\",\n"
            "\" .\"};\n");
}

TEST(XpmWrite, NinetyThreeColoursTakeTwoCharacters) {
  TempDir dir;
  const std::string path = dir.Path("colours93.xpm");
  Image image{93, 1, {}};
  // Blue is i itself, so all 93 colours differ, one more than 92 code characters can name singly.
  // The largest green, 2 * 92 = 184, still fits a byte.
  for (uint8_t i = 0; i < 93; ++i) {
    image.bgr.insert(image.bgr.end(), {i, static_cast<uint8_t>(2 * i), 0xF0});
  }
  const XpmPixelBuffer buffer = image.Buffer();
  ASSERT_EQ(WriteXpm(path.c_str(), &buffer), XpmSuccess);
  const auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 2u + 1 + 93 + 1);
  EXPECT_EQ(lines[2], "\"93 1 93 2\",");
  EXPECT_EQ(lines[3], "\"  \tc #f00000\","); // index 0
  EXPECT_EQ(lines[4], "\". \tc #f00201\","); // index 1: the first character changes fastest
  // Index 91 is the last with a blank second character. Index 92 wraps the first back to blank and
  // moves the second on to the dot; its colour has 92 = 0x5c in blue and 184 = 0xb8 in green.
  EXPECT_EQ(lines[3 + 91], "\"| \tc #f0b65b\",");
  EXPECT_EQ(lines[3 + 92], "\" .\tc #f0b85c\","); // index 92
  EXPECT_EQ(lines.back().substr(0, 7), "\"  . X ");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 7), "|  .\"};");
}

TEST(XpmWrite, CharsPerPixelAndCodes) {
  using xpmimage::chars_per_pixel;
  using xpmimage::pixel_code;
  // The pairs sit on both sides of each power of 92: 92, 8464 and 778688. All 2^24 colours still
  // fit in four characters, and an empty palette counts as one.
  const struct {
    std::size_t colours;
    unsigned cpp;
  } kCpp[] = {{0, 1},    {1, 1},      {92, 1},     {93, 2},      {8464, 2},
              {8465, 3}, {778688, 3}, {778689, 4}, {1u << 24, 4}};
  for (const auto& c : kCpp) EXPECT_EQ(chars_per_pixel(c.colours), c.cpp) << c.colours;

  // Codes are base-92 numbers, lowest digit first: 8463 = 91 + 91 * 92 is the last character
  // twice, and 8464 carries into a third.
  const struct {
    std::size_t index;
    unsigned cpp;
    const char* code;
  } kCodes[] = {{0, 1, " "},   {1, 1, "."},     {91, 1, "|"},     {0, 2, "  "},      {92, 2, " ."},
                {93, 2, ".."}, {8463, 2, "||"}, {8464, 3, "  ."}, {778687, 3, "|||"}};
  for (const auto& c : kCodes) {
    char code[4] = {};
    pixel_code(c.index, c.cpp, code);
    EXPECT_EQ(std::string(code, c.cpp), c.code) << c.index;
  }
}

// The written bytes must be those of a linear search over the colours found
// so far; the hash map must agree with it on every image.
TEST(XpmWrite, IndexingMatchesLinearSearch) {
  const uint32_t seed = xpmtest::TestSeed();
  const Image images[] = {
      xpmtest::RandomImage(200, 150, seed),
      xpmtest::PaletteImage(200, 150, 3, seed + 1),
      xpmtest::PaletteImage(200, 150, 700, seed + 2),
      xpmtest::PaletteImage(1, 5000, 9000, seed + 3),
  };
  for (const Image& image : images) {
    const std::size_t count = std::size_t{image.width} * image.height;
    std::vector<uint32_t> palette;
    std::vector<unsigned> indices;
    // This plain search costs pixels times colours: the first image, 30000 pixels nearly all
    // distinct, takes about 450 million comparisons.
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t colour = xpmimage::pack_bgr(&image.bgr[3 * i]);
      std::size_t k = 0;
      while (k < palette.size() && palette[k] != colour) ++k;
      if (k == palette.size()) palette.push_back(colour);
      indices.push_back(static_cast<unsigned>(k));
    }
    xpmimage::IndexedImage indexed;
    xpmimage::index_colours(image.bgr.data(), count, indexed);
    EXPECT_EQ(indexed.palette, palette);
    EXPECT_EQ(indexed.indices, indices);
  }
}

TEST(XpmWrite, WriteThenReadGivesTheSameBytes) {
  const uint32_t seed = xpmtest::TestSeed();
  // The sizes decide the code length: 300 random pixels give more than 92 colours, and 128 * 128 =
  // 16384 give more than 8464.
  const struct {
    const char* name;
    Image image;
  } kCases[] = {
      {"one pixel", xpmtest::RandomImage(1, 1, seed)},
      {"one column", xpmtest::RandomImage(1, 300, seed + 1)},
      {"one row, 2 chars", xpmtest::RandomImage(300, 1, seed + 2)},
      {"four colours", xpmtest::PaletteImage(64, 64, 4, seed + 3)},
      {"92 colours, 1 char", xpmtest::PaletteImage(100, 100, 92, seed + 4)},
      {"3 chars per pixel", xpmtest::RandomImage(128, 128, seed + 5)},
  };
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("round.xpm");
    // Buffer() is not const and hands out a pointer into the image, so a copy is needed, and it
    // must outlive the calls that use the buffer.
    Image image = c.image;
    const XpmPixelBuffer buffer = image.Buffer();
    ASSERT_EQ(WriteXpm(path.c_str(), &buffer), XpmSuccess);
    const auto read = ReadWithXpm(path);
    ASSERT_EQ(read.status, XpmSuccess);
    EXPECT_EQ(read.image.width, image.width);
    EXPECT_EQ(read.image.height, image.height);
    EXPECT_EQ(read.colorCount, xpmtest::DistinctColours(image));
    EXPECT_TRUE(read.image.bgr == image.bgr);
  }
}

TEST(XpmWrite, ReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Path("replace.xpm");
  // Far longer than the new file, so leftover old bytes would break the 200-byte limit below.
  WriteFile(path, std::string(100000, 'x'));
  Image image = xpmtest::PaletteImage(3, 2, 2, 7);
  const XpmPixelBuffer buffer = image.Buffer();
  ASSERT_EQ(WriteXpm(path.c_str(), &buffer), XpmSuccess);
  EXPECT_LT(ReadFile(path).size(), 200u);
  EXPECT_EQ(ReadWithXpm(path).image.bgr, image.bgr);
}

// Refused calls return at once and leave an existing file as it was.
TEST(XpmWrite, RefusedCallsLeaveTheFileAlone) {
  TempDir dir;
  const std::string path = dir.Path("kept.xpm");
  WriteFile(path, "keep me");
  uint8_t pixels[3] = {1, 2, 3};
  // The table holds records by value and cannot express a null pointer to one, hence the nullImage
  // flag.
  const struct {
    const char* name;
    bool nullImage;
    XpmPixelBuffer image;
    int32_t status;
  } kCases[] = {
      {"null pixels", false, {2, 2, 0, nullptr, nullptr}, XpmColorError},
      {"null image", true, {}, XpmColorError},
      {"width 0", false, {0, 5, 0, pixels, nullptr}, XpmFileInvalid},
      {"height 0", false, {5, 0, 0, pixels, nullptr}, XpmFileInvalid},
      {"both 0", false, {0, 0, 0, pixels, nullptr}, XpmFileInvalid},
      // 3 * width * height does not fit in 64 bits: refused before a single
      // pixel is read from the 3-byte buffer.
      {"size overflows", false, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, pixels, nullptr}, XpmNoMemory},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteXpm(path.c_str(), c.nullImage ? nullptr : &c.image), c.status);
    EXPECT_EQ(ReadFile(path), "keep me");
  }
  const XpmPixelBuffer one{1, 1, 0, pixels, nullptr};
  EXPECT_EQ(WriteXpm(nullptr, &one), XpmOpenFailed); // never standard output
}

TEST(XpmWrite, UncreatableFileIsOpenFailed) {
  TempDir dir;
  WriteFile(dir.Path("plain_file"), "");
  uint8_t pixels[3] = {1, 2, 3};
  const XpmPixelBuffer one{1, 1, 0, pixels, nullptr};
  // A path below a plain file cannot be created, not even by root.
  EXPECT_EQ(WriteXpm(dir.Path("plain_file/x.xpm").c_str(), &one), XpmOpenFailed);
  EXPECT_EQ(WriteXpm(dir.Path("no_such_folder/x.xpm").c_str(), &one), XpmOpenFailed);
  EXPECT_EQ(WriteXpm(dir.Path("").c_str(), &one), XpmOpenFailed); // the folder itself
}

// libXpm ignores failed writes; a file cut short by a full disk must not be
// reported as written. A file size limit makes the writes fail the same way.
TEST(XpmWrite, ShortWriteIsReported) {
  TempDir dir;
  const std::string path = dir.Path("cut.xpm");
  Image image = xpmtest::RandomImage(200, 100, xpmtest::TestSeed());
  const XpmPixelBuffer buffer = image.Buffer();

  // The size limit would hold for the rest of the process and its later tests, so a child takes it
  // on.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process at the limit; when it is ignored, the write returns an
    // error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // The image has 20000 pixels, nearly all distinct, so its codes take 3 characters and the
    // pixel rows alone need 60000 bytes.
    const rlimit limit{10000, 10000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit ends the child at once; returning would run ~TempDir there and delete the folder under
    // the parent. An exit status keeps 8 bits, so -1 would leave as 255, and the int8_t cast below
    // restores the sign.
    _exit(static_cast<uint8_t>(WriteXpm(path.c_str(), &buffer)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(static_cast<int8_t>(WEXITSTATUS(status)), XpmOpenFailed);
  EXPECT_LE(ReadFile(path).size(), 10000u);
}

} // namespace
