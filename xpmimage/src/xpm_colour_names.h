// The colour names XPM files may use, with their 8-bit components.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace xpmimage {

struct Rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

struct NamedColour {
  std::string_view name;
  Rgb rgb;
};

// The whole table, sorted by name without regard to case. The values are this
// format's own and differ from today's X11 database for some names (stored
// files rely on them, so they stay as they are).
std::span<const NamedColour> colour_names();

// Looks a name up in the table without regard to case. The name is taken as
// it is: removing blanks and reading "grey" as "gray" is the caller's part.
std::optional<Rgb> find_colour_name(std::string_view name);

} // namespace xpmimage
