// ReadXpm: the file is parsed into libXpm's XpmImage record (by our parser
// where libXpm's code lookup would cost pixels x colours, by libXpm
// otherwise); here its colour table becomes pixel values and its colour
// indices become blue-green-red bytes.
#include "xpm_read.h"

#include <X11/xpm.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "xpm_checked_size.h"
#include "xpm_colour_spec.h"
#include "xpm_guard.h"
#include "xpm_parse.h"
#include "xpmimage.h"

namespace xpmimage {
namespace {

// Frees what libXpm put into the image on every path. libXpm leaves the
// record zeroed when parsing fails, and freeing a zeroed record is a no-op.
class ParsedImage {
 public:
  ParsedImage() { std::memset(&image_, 0, sizeof image_); }
  ~ParsedImage() { XpmFreeXpmImage(&image_); }
  ParsedImage(const ParsedImage&) = delete;
  ParsedImage& operator=(const ParsedImage&) = delete;
  XpmImage* get() { return &image_; }
  const XpmImage& operator*() const { return image_; }

 private:
  XpmImage image_;
};

// Callers outside the kit lay the record out themselves: fields in order,
// natural alignment.
static_assert(offsetof(XpmPixelBuffer, width) == 0);
static_assert(offsetof(XpmPixelBuffer, height) == 4);
static_assert(offsetof(XpmPixelBuffer, colorCount) == 8);
static_assert(offsetof(XpmPixelBuffer, pixels) == (sizeof(void*) == 4 ? 12 : 16));
static_assert(offsetof(XpmPixelBuffer, deviceContext) == offsetof(XpmPixelBuffer, pixels) + sizeof(void*));
static_assert(sizeof(XpmPixelBuffer) == (sizeof(void*) == 4 ? 20 : 32));

struct Bgr {
  uint8_t bytes[3];
};

// Turns a parsed record into the caller's record and pixels.
int32_t convert(int status, const XpmImage& image, XpmPixelBuffer& out) {
  if (status != XpmSuccess) return status;
  if (out.pixels == nullptr) {
    out.width = image.width;
    out.height = image.height;
    out.colorCount = image.ncolors;
    return XpmSuccess;
  }

  const auto pixelCount = checked_product(image.width, image.height);
  if (!pixelCount || !checked_product(*pixelCount, 3)) return XpmNoMemory;

  // Resolve each entry once; pixels then only copy three bytes.
  std::vector<Bgr> palette(image.ncolors);
  for (unsigned i = 0; i < image.ncolors; ++i) {
    const XpmColor& entry = image.colorTable[i];
    const auto rgb = resolve_colour_entry({entry.c_color, entry.g_color, entry.g4_color, entry.m_color});
    if (!rgb) return XpmColorFailed;
    palette[i] = Bgr{{rgb->blue, rgb->green, rgb->red}};
  }

  // libXpm only hands out indices into its own table; checking that here
  // first keeps a broken parse from reading past the palette, and leaves the
  // caller's buffer untouched when it happens.
  const unsigned* indices = image.data;
  unsigned largest = 0;
  for (std::size_t i = 0; i < *pixelCount; ++i) largest = indices[i] > largest ? indices[i] : largest;
  if (*pixelCount != 0 && largest >= image.ncolors) return XpmFileInvalid;

  uint8_t* dst = out.pixels;
  for (std::size_t i = 0; i < *pixelCount; ++i, dst += 3) std::memcpy(dst, palette[indices[i]].bytes, 3);

  out.width = image.width;
  out.height = image.height;
  out.colorCount = image.ncolors;
  return XpmSuccess;
}

std::optional<int32_t> read_file(const char* fileName, XpmPixelBuffer& out, XpmParser parser) {
  if (parser != XpmParser::libxpm) {
    CommonXpmImage own;
    const auto scope = parser == XpmParser::own ? OwnParserScope::every_file : OwnParserScope::hashed_codes;
    if (const auto status = read_common_xpm_file(fileName, scope, own))
      return convert(*status, own.image, out);
    if (parser == XpmParser::own) return std::nullopt;
  }
  ParsedImage parsed;
  const int status = XpmReadFileToXpmImage(fileName, parsed.get(), nullptr);
  return convert(status, *parsed, out);
}

} // namespace

std::optional<int32_t> read_xpm_with(const char* fileName, XpmPixelBuffer& image, XpmParser parser) {
  // A null name would make libXpm read standard input.
  if (fileName == nullptr) return XpmOpenFailed;
  try {
    return read_file(fileName, image, parser);
  } catch (...) {
    // Only allocation can throw on these paths.
    return XpmNoMemory;
  }
}

} // namespace xpmimage

extern "C" XPMIMAGE_API int32_t ReadXpm(const char* fileName, XpmPixelBuffer* image) {
  if (image == nullptr) return XpmOpenFailed;
  // The chosen path always answers; the guard keeps the export noexcept
  // should anything throw outside read_xpm_with's own catch.
  return xpmimage::guarded(
      [&] { return *xpmimage::read_xpm_with(fileName, *image, xpmimage::XpmParser::choose); });
}
