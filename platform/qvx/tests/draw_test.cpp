// Captions, the scaled preview, colours and time texts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame_image.h"
#include "qvx.h"

namespace {

struct Rgb {
  int r, g, b;
};

// Splits the pixel into its colour channels, so comparisons made through this leave alpha out.
Rgb at(const QImage& img, int x, int y) {
  QRgb p = img.pixel(x, y);
  return {qRed(p), qGreen(p), qBlue(p)};
}

// Counts the pixels whose three channels each lie within `tolerance` of `want`; 0 asks for an
// exact match. The area is cut to the image first, so no read falls outside it, and an area wholly
// outside counts 0. QRect's right() and bottom() are the last pixels inside, hence the <= in both
// loops.
int count_near(const QImage& img, QRect area, Rgb want, int tolerance) {
  int n = 0;
  area = area.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      Rgb p = at(img, x, y);
      if (std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
          std::abs(p.b - want.b) <= tolerance) {
        ++n;
      }
    }
  }
  return n;
}

// The caller owns the style and must pass it to QvxTextFree. Text (192) and shadow (96) are greys
// far enough apart that a tolerance of 4 tells them from each other and from black. The last
// colour argument, -1, keeps the background transparent, where 0 in the opaque test gets it
// painted.
QvxText caption_style() {
  QvxText style = QvxTextCreate();
  QvxTextSetFont(style, "Arial", 20, 1, 1);
  QvxTextSetColor(style, QvxRGB(192, 192, 192), QvxRGB(96, 96, 96), 0x808080, -1);
  QvxTextShadow(style, 2, 1, 1);
  return style;
}

TEST(QvxColor, RgbPutsRedInTheLowByteAndClamps) {
  EXPECT_EQ(QvxRGB(1, 2, 3), 0x030201);
  EXPECT_EQ(QvxRGB(255, 0, 0), 0x0000FF);
  // Clamping gives red 0, green 255 and blue 128, so the bytes from high to low are 80, FF, 00.
  EXPECT_EQ(QvxRGB(-5, 300, 128), 0x80FF00);
}

TEST(QvxImgText, DrawsTextAndShadowOnlyAroundThePosition) {
  QvxImageObj image{QImage(200, 60, QImage::Format_RGB32)};
  image.image.fill(Qt::black);
  QvxText style = caption_style();
  ASSERT_EQ(QvxImgText(&image, style, 10, 8, "Frame 1"), 1);
  QvxTextFree(style);
  // The test program made no QGuiApplication; the library did.
  EXPECT_NE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);

  // The counts are low floors, not exact numbers, because the glyph shapes depend on the font the
  // machine offers.
  EXPECT_GT(count_near(image.image, QRect(10, 8, 120, 30), {192, 192, 192}, 4), 20);
  // The shadow lies down and to the right of the strokes.
  EXPECT_GT(count_near(image.image, QRect(10, 8, 122, 32), {96, 96, 96}, 4), 10);
  // Nothing left of x=10 or above y=8, and the transparent background kept.
  EXPECT_EQ(count_near(image.image, QRect(0, 0, 10, 60), {0, 0, 0}, 0), 10 * 60);
  // A zero tolerance and a count equal to the whole area prove that not one pixel there changed.
  EXPECT_EQ(count_near(image.image, QRect(0, 0, 200, 8), {0, 0, 0}, 0), 200 * 8);
  EXPECT_EQ(count_near(image.image, QRect(0, 45, 200, 15), {0, 0, 0}, 0), 200 * 15);
}

TEST(QvxImgText, OpaqueBackgroundFillsTheTextBox) {
  QvxImageObj image{QImage(200, 60, QImage::Format_RGB32)};
  image.image.fill(Qt::black);
  QvxText style = QvxTextCreate();
  QvxTextSetFont(style, "Arial", 20, 0, 1);
  QvxTextSetColor(style, QvxRGB(255, 255, 255), 0, QvxRGB(0, 0, 200), 0);
  ASSERT_EQ(QvxImgText(&image, style, 5, 5, "Hi"), 1);
  QvxTextFree(style);
  EXPECT_GT(count_near(image.image, QRect(5, 5, 20, 20), {0, 0, 200}, 0), 50);
}

TEST(QvxImgText, ClipsAtTheEdgesAndRefusesNulls) {
  QvxImageObj image{QImage(40, 20, QImage::Format_RGB32)};
  image.image.fill(Qt::black);
  QvxText style = caption_style();
  // Text cut off by the edge, or lying wholly outside as in the next call, still counts as drawn
  // and returns 1; 0 is kept for null arguments.
  EXPECT_EQ(QvxImgText(&image, style, 30, 12, "A long caption past the edge"), 1);
  EXPECT_EQ(QvxImgText(&image, style, -1000, -1000, "far away"), 1);
  EXPECT_EQ(QvxImgText(nullptr, style, 0, 0, "x"), 0);
  EXPECT_EQ(QvxImgText(&image, nullptr, 0, 0, "x"), 0);
  EXPECT_EQ(QvxImgText(&image, style, 0, 0, nullptr), 0);
  QvxTextFree(style);
  EXPECT_EQ(QvxTextSetFont(nullptr, "Arial", 10, 0, 0), 0);
  EXPECT_EQ(QvxTextSetColor(nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(QvxTextShadow(nullptr, 1, 1, 1), 0);
  QvxTextFree(nullptr);
}

TEST(QvxImgShowInRect, StretchesOrLetterboxesIntoThePaintDevice) {
  // Left half red, right half blue.
  QvxImageObj image{QImage(64, 32, QImage::Format_RGB32)};
  image.image.fill(qRgb(255, 0, 0));
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) image.image.setPixel(x, y, qRgb(0, 0, 255));

  QImage preview(512, 384, QImage::Format_RGB32);
  preview.fill(Qt::green);
  // Mode 0 scales each axis on its own, 8 times across and 12 times down, so no green remains. The
  // sampled points lie far from the colour border at x=256, where scaling may blend red and blue.
  ASSERT_EQ(QvxImgShowInRect(&image, &preview, 0, 0, 512, 384, 0), 1);
  EXPECT_EQ(preview.pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_EQ(preview.pixel(500, 370), qRgb(0, 0, 255));
  EXPECT_EQ(preview.pixel(10, 380), qRgb(255, 0, 0));

  // Green again, so that bands the call leaves unpainted can be recognised. The smaller factor, 8,
  // now applies to both axes and the picture covers rows 64 to 319.
  preview.fill(Qt::green);
  ASSERT_EQ(QvxImgShowInRect(&image, &preview, 0, 0, 512, 384, 1), 1);
  // 2:1 picture in a 4:3 box: 512x256 centred, bands of 64 above and below.
  EXPECT_EQ(preview.pixel(256, 30), qRgb(0, 255, 0));
  EXPECT_EQ(preview.pixel(256, 360), qRgb(0, 255, 0));
  EXPECT_EQ(preview.pixel(10, 192), qRgb(255, 0, 0));

  EXPECT_EQ(QvxImgShowInRect(&image, nullptr, 0, 0, 10, 10, 0), 0);
  EXPECT_EQ(QvxImgShowInRect(&image, &preview, 0, 0, 0, 10, 0), 0);
  EXPECT_EQ(QvxImgShowInRect(nullptr, &preview, 0, 0, 10, 10, 0), 0);
}

struct TimeCase {
  double seconds;
  const char* text;
};

TEST(QvxMakeTimeStr, Forms) {
  // Times too large for the field, infinity included, stop at the largest text; negative times and
  // NaN give dashes.
  const TimeCase cases[] = {
      {0.0, "0:00:00.00"},
      {3.27, "0:00:03.27"},
      {65.25, "0:01:05.25"},
      {59.999, "0:01:00.00"}, // rounding carries into the minutes
      {3600.0 * 12 + 61.5, "12:01:01.50"},
      {99999.0 * 3600.0, "99999:00:00.00"},
      {1e12, "99999:59:59.99"},
      {std::numeric_limits<double>::infinity(), "99999:59:59.99"},
      {-1.0, "-:--:--.--"},
      {std::nan(""), "-:--:--.--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[QVX_TIME_STR_MAX + 8];
    // The 8 bytes beyond QVX_TIME_STR_MAX act as a guard: a write past the promised size would
    // change the 0x7e checked at the end.
    std::memset(buf, 0x7e, sizeof buf);
    int32_t n = QvxMakeTimeStr(c.seconds, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_LE(n, 15);
    for (size_t i = QVX_TIME_STR_MAX; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x7e);
  }
  EXPECT_EQ(QvxMakeTimeStr(1.0, nullptr), 0);
}

} // namespace
