// Holds our XPM parser to libXpm's on one file: the same result code and
// the same XpmImage record (every colour string and every index), and then
// the same ReadXpm result, record and pixels through either parser. Shared
// by the differential fuzz target and the tests.
#pragma once

#include <X11/xpm.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xpm_parse.h"
#include "xpm_read.h"
#include "xpmimage.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace xpmdiff {

struct Comparison {
  bool taken = false;     // our parser took the file (otherwise nothing was compared)
  int status = 0;         // the result both gave
  std::string difference; // empty when they agree
};

// libXpm leaks on some broken files (the first value of a key given twice in
// one colour entry, for one); its reads run with leak tracking off.
class LibXpmLeaksIgnored {
 public:
  LibXpmLeaksIgnored() {
    if (__lsan_disable != nullptr) __lsan_disable();
  }
  ~LibXpmLeaksIgnored() {
    if (__lsan_enable != nullptr) __lsan_enable();
  }
  LibXpmLeaksIgnored(const LibXpmLeaksIgnored&) = delete;
  LibXpmLeaksIgnored& operator=(const LibXpmLeaksIgnored&) = delete;
};

class OwnedImage {
 public:
  OwnedImage() { std::memset(&image, 0, sizeof image); }
  ~OwnedImage() { XpmFreeXpmImage(&image); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  XpmImage image;
};

inline std::string Show(const char* s) {
  if (s == nullptr) return "(none)";
  std::string quoted(1, '"');
  quoted.append(s);
  quoted.push_back('"');
  return quoted;
}

inline std::string CompareRecords(const XpmImage& a, const XpmImage& b) {
  if (a.width != b.width || a.height != b.height || a.cpp != b.cpp || a.ncolors != b.ncolors) {
    return "values differ: libXpm " + std::to_string(a.width) + "x" + std::to_string(a.height) + " " +
           std::to_string(a.ncolors) + " colours cpp " + std::to_string(a.cpp) + ", ours " +
           std::to_string(b.width) + "x" + std::to_string(b.height) + " " + std::to_string(b.ncolors) +
           " colours cpp " + std::to_string(b.cpp);
  }
  static constexpr const char* kFields[] = {"code", "s", "m", "g4", "g", "c"};
  for (unsigned i = 0; i < a.ncolors; ++i) {
    const XpmColor& x = a.colorTable[i];
    const XpmColor& y = b.colorTable[i];
    const char* xs[] = {x.string, x.symbolic, x.m_color, x.g4_color, x.g_color, x.c_color};
    const char* ys[] = {y.string, y.symbolic, y.m_color, y.g4_color, y.g_color, y.c_color};
    for (int f = 0; f < 6; ++f) {
      const bool same =
          (xs[f] == nullptr) == (ys[f] == nullptr) && (xs[f] == nullptr || std::strcmp(xs[f], ys[f]) == 0);
      if (!same) {
        return "colour " + std::to_string(i) + " " + kFields[f] + ": libXpm " + Show(xs[f]) + ", ours " +
               Show(ys[f]);
      }
    }
  }
  const std::size_t pixels = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (a.data[i] != b.data[i]) {
      return "pixel " + std::to_string(i) + ": libXpm index " + std::to_string(a.data[i]) + ", ours " +
             std::to_string(b.data[i]);
    }
  }
  return {};
}

// ReadXpm through one parser: the dimensions query, then (when the image is
// small enough to hold) the pixels into an exact-size buffer.
struct ReadOutcome {
  int32_t queryStatus = 0;
  XpmPixelBuffer query{};
  int32_t readStatus = 0;
  XpmPixelBuffer read{};
  std::vector<uint8_t> pixels;
};

inline bool ReadThrough(const char* path, xpmimage::XpmParser parser, uint64_t maxPixels, ReadOutcome& out) {
  out.query = XpmPixelBuffer{11, 12, 13, nullptr, nullptr};
  const auto query = xpmimage::read_xpm_with(path, out.query, parser);
  if (!query) return false;
  out.queryStatus = *query;
  if (out.queryStatus != XpmSuccess || uint64_t{out.query.width} * out.query.height > maxPixels) return true;
  out.pixels.assign(std::size_t{out.query.width} * out.query.height * 3, 0xAB);
  out.read = XpmPixelBuffer{21, 22, 23, out.pixels.data(), nullptr};
  const auto read = xpmimage::read_xpm_with(path, out.read, parser);
  if (!read) return false;
  out.readStatus = *read;
  return true;
}

inline bool SameRecord(const XpmPixelBuffer& a, const XpmPixelBuffer& b) {
  return a.width == b.width && a.height == b.height && a.colorCount == b.colorCount;
}

inline Comparison CompareParsers(const char* path, uint64_t maxPixels = uint64_t{1} << 22) {
  Comparison result;
  xpmimage::CommonXpmImage own;
  const auto ownStatus = xpmimage::read_common_xpm_file(path, xpmimage::OwnParserScope::every_file, own);
  if (!ownStatus) return result;
  result.taken = true;
  OwnedImage lib;
  int libStatus = 0;
  {
    const LibXpmLeaksIgnored ignore;
    libStatus = XpmReadFileToXpmImage(path, &lib.image, nullptr);
  }
  result.status = libStatus;
  if (libStatus != *ownStatus) {
    result.difference =
        "result: libXpm " + std::to_string(libStatus) + ", ours " + std::to_string(*ownStatus);
    return result;
  }
  if (libStatus == XpmSuccess) {
    result.difference = CompareRecords(lib.image, own.image);
    if (!result.difference.empty()) return result;
  } else if (own.image.colorTable != nullptr || own.image.data != nullptr || own.image.ncolors != 0) {
    result.difference = "our parser failed but left a record behind";
    return result;
  }

  ReadOutcome viaLib;
  ReadOutcome viaOwn;
  {
    const LibXpmLeaksIgnored ignore;
    ReadThrough(path, xpmimage::XpmParser::libxpm, maxPixels, viaLib);
  }
  if (!ReadThrough(path, xpmimage::XpmParser::own, maxPixels, viaOwn)) {
    result.difference = "our parser took the file once and then declined it";
  } else if (viaLib.queryStatus != viaOwn.queryStatus || !SameRecord(viaLib.query, viaOwn.query)) {
    result.difference = "ReadXpm without pixels: libXpm " + std::to_string(viaLib.queryStatus) + ", ours " +
                        std::to_string(viaOwn.queryStatus);
  } else if (viaLib.readStatus != viaOwn.readStatus || !SameRecord(viaLib.read, viaOwn.read)) {
    result.difference = "ReadXpm: libXpm " + std::to_string(viaLib.readStatus) + ", ours " +
                        std::to_string(viaOwn.readStatus);
  } else if (viaLib.pixels != viaOwn.pixels) {
    result.difference = "ReadXpm wrote other pixels";
  }
  return result;
}

} // namespace xpmdiff
