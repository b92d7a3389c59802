// Interchange with ImageMagick's convert: files we write read back the same
// there, and its XPM files read the same here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xpm_test_support.h"
#include "xpmimage.h"

namespace {

using xpmtest::Image;
using xpmtest::ReadFile;
using xpmtest::RunProgram;
using xpmtest::TempDir;
using xpmtest::WriteFile;

// GoogleTest builds a new fixture for each test, so every test looks convert up again and has its
// own dir_. A skip in SetUp keeps the test body from running, so the bodies can rely on convert_
// being set.
class XpmImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_ = xpmtest::FindProgram("convert");
    if (convert_.empty()) {
      GTEST_SKIP() << "ImageMagick's convert is not on PATH (Debian package imagemagick, "
                      "installed by scripts/install-deps); interchange not tested";
    }
  }

  // ImageMagick's reading of an XPM file as red-green-blue bytes, with
  // transparent pixels laid on black.
  std::vector<uint8_t> ConvertToRgb(const std::string& xpm) {
    const std::string out = dir_.Path("reference.rgb");
    // The order of the options matters: the background must be set before the alpha is removed
    // onto it, and switching alpha off then leaves three bytes per pixel, the layout SwapToRgb
    // produces.
    const int status = RunProgram({convert_, xpm, "-background", "black", "-alpha", "remove", "-alpha", "off",
                                   "-depth", "8", "rgb:" + out});
    EXPECT_EQ(status, 0) << "convert failed on " << xpm;
    const std::string bytes = ReadFile(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // Our buffers hold blue, green, red, so the outer two bytes of each pixel change places: 10 20
  // 30 becomes 30 20 10.
  static std::vector<uint8_t> SwapToRgb(const std::vector<uint8_t>& bgr) {
    std::vector<uint8_t> rgb(bgr.size());
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
      rgb[i] = bgr[i + 2];
      rgb[i + 1] = bgr[i + 1];
      rgb[i + 2] = bgr[i];
    }
    return rgb;
  }

  std::string convert_;
  TempDir dir_;
};

// The three images cover each code length up to three. With 92 code characters, 64 colours fit in
// one, 2000 need two (92 * 92 = 8464), and 128 x 96 = 12288 random pixels leave room for more than
// 8464 colours.
TEST_F(XpmImageMagick, ReadsOurFilesAsWritten) {
  const uint32_t seed = xpmtest::TestSeed();
  const struct {
    const char* name;
    Image image;
  } kCases[] = {
      {"64 colours, 1 char", xpmtest::PaletteImage(80, 60, 64, seed)},
      {"2 chars per pixel", xpmtest::PaletteImage(80, 60, 2000, seed + 1)},
      {"3 chars per pixel", xpmtest::RandomImage(128, 96, seed + 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Image image = c.image;
    const std::string path = dir_.Path("ours.xpm");
    const XpmPixelBuffer buffer = image.Buffer();
    ASSERT_EQ(WriteXpm(path.c_str(), &buffer), XpmSuccess);
    EXPECT_TRUE(ConvertToRgb(path) == SwapToRgb(image.bgr));
  }
}

TEST_F(XpmImageMagick, OurReadingOfItsFiles) {
  // Many colours: convert reduces them to a 256-entry table with two
  // characters per pixel.
  const Image source = xpmtest::RandomImage(96, 64, xpmtest::TestSeed() + 10);
  const std::string raw = dir_.Path("source.rgb");
  WriteFile(raw, std::string(source.bgr.begin(), source.bgr.end()));
  const std::string many = dir_.Path("many.xpm");
  // Raw pixel data has no header, so the size and depth given here must match the image made
  // above.
  ASSERT_EQ(RunProgram({convert_, "-size", "96x64", "-depth", "8", "rgb:" + raw, many}), 0);

  // Transparency: every third pixel fully transparent.
  std::string rgba;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 24; ++x) {
      // Clears whole diagonals, 128 of the 384 pixels. Blue is 200 even in the clear ones, so
      // black in the result cannot come from the source colour.
      const bool clear = (x + y) % 3 == 0;
      rgba += {static_cast<char>(x * 10), static_cast<char>(y * 16), static_cast<char>(200),
               static_cast<char>(clear ? 0 : 255)};
    }
  }
  const std::string rawAlpha = dir_.Path("source.rgba");
  WriteFile(rawAlpha, rgba);
  const std::string clear = dir_.Path("clear.xpm");
  ASSERT_EQ(RunProgram({convert_, "-size", "24x16", "-depth", "8", "rgba:" + rawAlpha, clear}), 0);
  // Without a None entry the checks below would not exercise transparency at all.
  ASSERT_NE(ReadFile(clear).find("None"), std::string::npos) << "convert wrote no transparent entry";

  for (const std::string& path : {many, clear}) {
    SCOPED_TRACE(path);
    const auto read = xpmtest::ReadWithXpm(path);
    ASSERT_EQ(read.status, XpmSuccess);
    // Both sides read the same XPM file, so colours lost when convert reduced the palette do not
    // matter here.
    EXPECT_TRUE(SwapToRgb(read.image.bgr) == ConvertToRgb(path));
  }

  // Checks the clear pixels without relying on convert's reading. The bitwise or is 0 only when
  // all three bytes are; for x = 2, y = 1 they start at 3 * 26 = 78.
  const auto read = xpmtest::ReadWithXpm(clear);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 24; ++x) {
      if ((x + y) % 3 != 0) continue;
      const std::size_t at = 3 * (y * 24 + x);
      EXPECT_EQ(read.image.bgr[at] | read.image.bgr[at + 1] | read.image.bgr[at + 2], 0) << x << "," << y;
    }
  }
}

} // namespace
