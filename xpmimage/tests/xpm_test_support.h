// Fixtures shared by the xpmimage tests: a private temporary folder, file
// helpers, generated images and running outside programs without a shell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "xpmimage.h"

namespace xpmtest {

// libXpm leaks on some broken files (the rows of a two-character code table
// when the pixels are cut short, the first value of a key given twice in one
// colour entry). Allocations made while this lives are not reported, so
// hostile files can be read under the leak checker while every other read
// stays checked.
class IgnoreLibXpmLeaks {
 public:
  IgnoreLibXpmLeaks();
  ~IgnoreLibXpmLeaks();
  IgnoreLibXpmLeaks(const IgnoreLibXpmLeaks&) = delete;
  IgnoreLibXpmLeaks& operator=(const IgnoreLibXpmLeaks&) = delete;
};

// Reads the file with our own parser and with libXpm (both forced) and
// fails the running test when our parser takes it and any result, record or
// pixel differs. Returns whether our parser took the file.
bool ExpectParsersAgree(const std::string& path);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
// Every file left in it is first held to ExpectParsersAgree, as is every
// file WriteFile writes and every file ReadWithXpm reads, so that each XPM
// file a test makes (by hand, by WriteXpm or by another program) also tests
// our parser against libXpm.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A complete XPM file from its values line, colour lines and pixel rows
// (each given without quotes).
std::string MakeXpm(const std::string& values, const std::vector<std::string>& colours,
                    const std::vector<std::string>& rows);

// Blue-green-red pixels, top row first.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgr;
  XpmPixelBuffer Buffer() { return XpmPixelBuffer{width, height, 0, bgr.data(), nullptr}; }
};

// The seed for generated images: $XPMIMAGE_TEST_SEED when set, printed so
// that a failure can be replayed.
uint32_t TestSeed();

// Every pixel an independent random colour (almost all distinct).
Image RandomImage(uint32_t width, uint32_t height, uint32_t seed);
// Pixels drawn from a palette of `colours` random colours.
Image PaletteImage(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed);

std::size_t DistinctColours(const Image& image);

// Reads a file with ReadXpm (dimensions first, then the pixels).
struct ReadResult {
  int32_t status = 0;
  Image image;
  uint32_t colorCount = 0;
};
ReadResult ReadWithXpm(const std::string& path);

// Looks a program up on PATH; empty when it is not there.
std::string FindProgram(const std::string& name);
// Runs a program with arguments (no shell); returns its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);

} // namespace xpmtest
