// Turning the colour values of an XPM colour table into 8-bit components.
#pragma once

#include <optional>
#include <string_view>

#include "xpm_colour_names.h"

namespace xpmimage {

// Parses one colour value: "#rgb", "#rrggbb", "#rrrrggggbbbb" or a colour
// name. Fails (nullopt) only for a "#" value of any other length; a name
// that is not in the table is pure red.
std::optional<Rgb> parse_colour_spec(std::string_view value);

// The values of one colour table entry for the keys c, g, g4 and m, in that
// order; null where the entry has no such key.
struct ColourKeys {
  const char* c;
  const char* g;
  const char* g4;
  const char* m;
};

// Resolves an entry: the first key with a value that is "None" (transparent,
// read as black) or that parses wins; nullopt when no key does.
std::optional<Rgb> resolve_colour_entry(const ColourKeys& keys);

} // namespace xpmimage
