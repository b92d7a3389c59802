// WriteXpm: the pixels become a palette in order of first appearance, each
// colour gets a pixel code and a "#rrggbb" value, and libXpm writes the text.
#include "xpm_write.h"

#include <X11/xpm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "xpm_checked_size.h"
#include "xpm_guard.h"
#include "xpmimage.h"

namespace xpmimage {

static_assert(sizeof(unsigned int) == sizeof(*XpmImage{}.data), "indices are handed to libXpm as they are");

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// libXpm does not check its own writes: a full disk or a file size limit
// leaves a short file behind a success result. Such a file loses its tail,
// so a complete one is recognised by libXpm's closing "};" at the end and by
// a length of at least the pixel codes and colour values it must hold.
int check_written_file(const char* fileName, const XpmImage& xpm) {
  // libXpm hands these names to compress or gzip, which it starts in the
  // background and does not wait for: the file cannot be judged here.
  if (ends_with(fileName, ".Z") || ends_with(fileName, ".gz")) return XpmSuccess;

  const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return XpmOpenFailed;
  struct stat info {};
  char tail[16];
  ssize_t tailLength = -1;
  const bool measurable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (measurable && info.st_size > 0) {
    const off_t from =
        info.st_size > static_cast<off_t>(sizeof tail) ? info.st_size - static_cast<off_t>(sizeof tail) : 0;
    tailLength = pread(fd, tail, sizeof tail, from);
  }
  close(fd);
  // Devices and pipes cannot be measured; libXpm's result stands for them.
  if (!measurable) return XpmSuccess;
  if (tailLength <= 0) return XpmOpenFailed;

  std::string_view end(tail, static_cast<std::size_t>(tailLength));
  while (!end.empty() && (end.back() == '\n' || end.back() == '\r' || end.back() == ' '))
    end.remove_suffix(1);
  if (!ends_with(end, "};")) return XpmOpenFailed;

  const std::uint64_t payload = std::uint64_t{xpm.width} * xpm.height * xpm.cpp +
                                std::uint64_t{xpm.ncolors} * (xpm.cpp + sizeof "#rrggbb" - 1);
  return static_cast<std::uint64_t>(info.st_size) >= payload ? XpmSuccess : XpmOpenFailed;
}

} // namespace

unsigned chars_per_pixel(std::size_t colourCount) {
  unsigned n = 1;
  std::size_t capacity = kCodeAlphabet.size();
  while (capacity < colourCount) {
    ++n;
    capacity *= kCodeAlphabet.size();
  }
  return n;
}

void pixel_code(std::size_t index, unsigned charsPerPixel, char* code) {
  for (unsigned j = 0; j < charsPerPixel; ++j) {
    code[j] = kCodeAlphabet[index % kCodeAlphabet.size()];
    index /= kCodeAlphabet.size();
  }
}

int write_indexed_xpm(const char* fileName, uint32_t width, uint32_t height, IndexedImage& image) {
  const std::size_t colourCount = image.palette.size();
  const unsigned cpp = chars_per_pixel(colourCount);

  // All strings of the colour table live in one block: per colour the code
  // and "#rrggbb", each zero-terminated.
  constexpr std::size_t kValueSize = sizeof "#rrggbb";
  const std::size_t perColour = cpp + 1 + kValueSize;
  std::vector<char> text(colourCount * perColour);
  std::vector<XpmColor> table(colourCount);
  char* p = text.data();
  for (std::size_t i = 0; i < colourCount; ++i) {
    const uint32_t rgb = image.palette[i];
    XpmColor& entry = table[i];
    std::memset(&entry, 0, sizeof entry);

    pixel_code(i, cpp, p);
    p[cpp] = '\0';
    entry.string = p;
    p += cpp + 1;

    std::snprintf(p, kValueSize, "#%02x%02x%02x", rgb >> 16 & 0xFFu, rgb >> 8 & 0xFFu, rgb & 0xFFu);
    entry.c_color = p;
    p += kValueSize;
  }

  XpmImage xpm;
  std::memset(&xpm, 0, sizeof xpm);
  xpm.width = width;
  xpm.height = height;
  xpm.cpp = cpp;
  xpm.ncolors = static_cast<unsigned>(colourCount);
  xpm.colorTable = table.data();
  xpm.data = image.indices.data();
  // Everything handed to libXpm is ours and freed by the vectors; libXpm
  // only reads it.
  const int status = XpmWriteFileFromXpmImage(fileName, &xpm, nullptr);
  if (status != XpmSuccess) return status;
  return check_written_file(fileName, xpm);
}

namespace {

int32_t write_file(const char* fileName, const XpmPixelBuffer& image) {
  if (image.width == 0 || image.height == 0) return XpmFileInvalid;
  const auto pixelCount = checked_product(image.width, image.height);
  if (!pixelCount || !checked_product(*pixelCount, 3)) return XpmNoMemory;

  IndexedImage indexed;
  index_colours(image.pixels, *pixelCount, indexed);
  return write_indexed_xpm(fileName, image.width, image.height, indexed);
}

} // namespace
} // namespace xpmimage

extern "C" XPMIMAGE_API int32_t WriteXpm(const char* fileName, const XpmPixelBuffer* image) {
  if (image == nullptr || image->pixels == nullptr) return XpmColorError;
  // A null name would make libXpm write to standard output.
  if (fileName == nullptr) return XpmOpenFailed;
  // Allocation happens before the file is opened, so out of memory leaves
  // the file untouched.
  return xpmimage::guarded([&] { return xpmimage::write_file(fileName, *image); });
}
