// ReadXpm with a choice of parser, for the tests that hold the two parsers
// to one result.
#pragma once

#include <cstdint>
#include <optional>

#include "xpmimage.h"

namespace xpmimage {

enum class XpmParser {
  choose, // as ReadXpm: our parser where libXpm would hash codes, else libXpm
  libxpm, // libXpm for every file
  own,    // our parser for every file it takes
};

// ReadXpm through the parser given. nullopt only with own, for a file our
// parser does not take.
std::optional<int32_t> read_xpm_with(const char* fileName, XpmPixelBuffer& image, XpmParser parser);

} // namespace xpmimage
