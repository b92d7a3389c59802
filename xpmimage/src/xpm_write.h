// Writing an indexed image as an XPM file through libXpm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xpm_colour_index.h"

namespace xpmimage {

// The 92 characters pixel codes are made of; the first is a blank.
inline constexpr std::string_view kCodeAlphabet =
    " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|";
static_assert(kCodeAlphabet.size() == 92);

// The smallest n >= 1 with 92^n >= colourCount.
unsigned chars_per_pixel(std::size_t colourCount);

// Writes the code of colour index into code[0 .. charsPerPixel-1]; the first
// character changes fastest.
void pixel_code(std::size_t index, unsigned charsPerPixel, char* code);

// Writes a width x height image (image.indices holds width * height entries)
// as an XPM file: one c "#rrggbb" entry per palette colour. Returns libXpm's
// result. Throws std::bad_alloc when memory runs out before writing.
int write_indexed_xpm(const char* fileName, uint32_t width, uint32_t height, IndexedImage& image);

} // namespace xpmimage
