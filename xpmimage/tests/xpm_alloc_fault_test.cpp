// Out of memory at every allocation ReadXpm and WriteXpm make: the result
// is XpmNoMemory or success, nothing throws or leaks, a failed call leaves
// the record, the pixels and the file alone, and a success is whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "xpmimage.h"

namespace {

// Both dimensions feed the buffer size and the colour cycle: 30 x 20 gives 600 pixels, enough to
// go through the 120 colours of Pixels() exactly five times.
constexpr uint32_t kWidth = 30, kHeight = 20;

std::vector<uint8_t> Pixels() {
  // 120 colours: two-character codes, a palette larger than one block.
  std::vector<uint8_t> bgr(kWidth * kHeight * 3);
  // Because 7 and 120 share no factor, any 120 consecutive values of i give 120 different c. A
  // step such as 6 would reach only 20 colours and shrink the palette the test depends on.
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    const uint32_t c = (i * 7) % 120;
    bgr[i * 3] = uint8_t(c * 2);
    // This byte alone keeps the colours distinct: it runs from 255 down to 136. The c * 5 below
    // wraps past 255, so c = 60 stores 300 - 256 = 44.
    bgr[i * 3 + 1] = uint8_t(255 - c);
    bgr[i * 3 + 2] = uint8_t(c * 5);
  }
  return bgr;
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

TEST(XpmOutOfMemory, WriteFailsWithNoMemoryAndLeavesNoFile) {
  const std::string path = ::testing::TempDir() + "xpm_alloc_write.xpm";
  std::vector<uint8_t> bgr = Pixels();
  const XpmPixelBuffer image{kWidth, kHeight, 0, bgr.data(), nullptr};
  int32_t status = 0;
  const int64_t runs = kit_alloc_fault::sweep(
      [&] {
        // Each run starts without the file, so whatever the check finds at the path was left by
        // this run and not by an earlier successful one.
        std::remove(path.c_str());
        status = WriteXpm(path.c_str(), &image);
      },
      [&](int64_t n, bool escaped, int64_t leaked) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        // An ASSERT inside the lambda leaves only the lambda; the sweep itself is not stopped by
        // it.
        ASSERT_FALSE(escaped);
        EXPECT_EQ(leaked, 0);
        if (status == XpmNoMemory) {
          EXPECT_FALSE(Exists(path));
          return;
        }
        ASSERT_EQ(status, XpmSuccess);
        std::vector<uint8_t> back(bgr.size());
        // The record starts with zero sizes and takes them from the file; back must already hold
        // width * height * 3 bytes, 1800 here.
        XpmPixelBuffer read{0, 0, 0, back.data(), nullptr};
        ASSERT_EQ(ReadXpm(path.c_str(), &read), XpmSuccess);
        EXPECT_EQ(back, bgr);
      });
  // A floor on the sweep's count, so that the test cannot pass with next to no checks made.
  EXPECT_GT(runs, 3);
  std::remove(path.c_str());
}

TEST(XpmOutOfMemory, ReadFailsWithNoMemoryAndLeavesTheRecordAlone) {
  const std::string written = ::testing::TempDir() + "xpm_alloc_read.xpm";
  std::vector<uint8_t> bgr = Pixels();
  const XpmPixelBuffer image{kWidth, kHeight, 0, bgr.data(), nullptr};
  ASSERT_EQ(WriteXpm(written.c_str(), &image), XpmSuccess);
  // Colour names take the name parser's path.
  const std::string named = ::testing::TempDir() + "xpm_alloc_names.xpm";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ReadXpm opens it below.
  std::ofstream(named) << "/* XPM */\nstatic char *x[] = {\n\"3 1 3 1\",\n\"a c Grey50\",\n"
                          "\"b c light blue\",\n\"c c #0f0\",\n\"abc\"\n};\n";
  // The reference is a read with memory to spare.
  std::vector<uint8_t> named_pixels(9);
  XpmPixelBuffer reference{0, 0, 0, named_pixels.data(), nullptr};
  ASSERT_EQ(ReadXpm(named.c_str(), &reference), XpmSuccess);
  // Pins the reference to a known value, since these pixels become the expected result of the
  // second case. The first byte is blue, but all three components of this grey are 127.
  ASSERT_EQ(named_pixels[0], 0x7f); // Grey50

  struct Case {
    const std::string* path;
    uint32_t width, height, colours;
    const std::vector<uint8_t>* pixels;
  };
  const Case cases[] = {{&written, kWidth, kHeight, 120, &bgr}, {&named, 3, 1, 3, &named_pixels}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path);
    std::vector<uint8_t> back(c.pixels->size());
    XpmPixelBuffer size{}, read{};
    int32_t size_status = 0, read_status = 0;
    const int64_t runs = kit_alloc_fault::sweep(
        [&] {
          // Neither file has 7 as its width, height or colour count, so a 7 still there after the
          // call shows that the field was not written. Null pixels ask for the size only.
          size = XpmPixelBuffer{7, 7, 7, nullptr, nullptr};
          std::fill(back.begin(), back.end(), uint8_t{0xAA});
          read = XpmPixelBuffer{7, 7, 7, back.data(), nullptr};
          // Both calls belong to one run, so a failed allocation may hit one and spare the other;
          // the check therefore judges each status with its own record.
          size_status = ReadXpm(c.path->c_str(), &size);
          read_status = ReadXpm(c.path->c_str(), &read);
        },
        [&](int64_t n, bool escaped, int64_t leaked) {
          SCOPED_TRACE("allocation " + std::to_string(n));
          ASSERT_FALSE(escaped);
          EXPECT_EQ(leaked, 0);
          for (auto [status, record] : {std::pair{size_status, size}, std::pair{read_status, read}}) {
            if (status == XpmNoMemory) {
              EXPECT_EQ(record.width, 7u);
              EXPECT_EQ(record.colorCount, 7u);
            } else {
              ASSERT_EQ(status, XpmSuccess);
              EXPECT_EQ(record.width, c.width);
              EXPECT_EQ(record.height, c.height);
              EXPECT_EQ(record.colorCount, c.colours);
            }
          }
          if (read_status == XpmSuccess) {
            EXPECT_EQ(back, *c.pixels);
          } else {
            // Only the second call was given a pixel buffer, so read_status alone decides whether
            // back must hold the image or still be all 0xAA.
            EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0xAA));
          }
        });
    EXPECT_GT(runs, 1);
  }
  std::remove(written.c_str());
  std::remove(named.c_str());
}

} // namespace
