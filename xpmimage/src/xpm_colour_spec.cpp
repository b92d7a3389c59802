#include "xpm_colour_spec.h"

#include <array>
#include <cstdint>
#include <string>

namespace xpmimage {
namespace {

// Anything that is not a hex digit counts as 0, so a damaged value still
// gives a colour rather than failing the whole image. A table, since files
// of many colours hold little else than hex digits in random order, which
// defeats branch prediction.
constexpr auto kHexDigits = [] {
  std::array<uint8_t, 256> digits{};
  for (int c = '0'; c <= '9'; ++c) digits[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) digits[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) digits[c] = static_cast<uint8_t>(c - 'A' + 10);
  return digits;
}();

constexpr unsigned hex_digit(char c) {
  return kHexDigits[static_cast<unsigned char>(c)];
}

constexpr uint8_t hex_byte(char high, char low) {
  return static_cast<uint8_t>(hex_digit(high) << 4 | hex_digit(low));
}

constexpr char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<Rgb> parse_hex(std::string_view hex) {
  switch (hex.size()) {
    case 3: // #rgb: the digit fills both nibbles, so #fff is white
      return Rgb{hex_byte(hex[0], hex[0]), hex_byte(hex[1], hex[1]), hex_byte(hex[2], hex[2])};
    case 6: // #rrggbb
      return Rgb{hex_byte(hex[0], hex[1]), hex_byte(hex[2], hex[3]), hex_byte(hex[4], hex[5])};
    case 12: // #rrrrggggbbbb: the high byte of each 16-bit component
      return Rgb{hex_byte(hex[0], hex[1]), hex_byte(hex[4], hex[5]), hex_byte(hex[8], hex[9])};
    default:
      return std::nullopt;
  }
}

Rgb parse_name(std::string_view value) {
  std::string name;
  name.reserve(value.size());
  for (char c : value) {
    if (c != ' ' && c != '\t') name.push_back(lower_ascii(c));
  }
  if (const auto at = name.find("grey"); at != std::string::npos) name[at + 2] = 'a';
  constexpr Rgb kUnknownName{255, 0, 0};
  return find_colour_name(name).value_or(kUnknownName);
}

bool is_none(std::string_view value) {
  constexpr std::string_view kNone = "none";
  if (value.size() != kNone.size()) return false;
  for (std::size_t i = 0; i < kNone.size(); ++i) {
    if (lower_ascii(value[i]) != kNone[i]) return false;
  }
  return true;
}

} // namespace

std::optional<Rgb> parse_colour_spec(std::string_view value) {
  if (!value.empty() && value.front() == '#') return parse_hex(value.substr(1));
  return parse_name(value);
}

std::optional<Rgb> resolve_colour_entry(const ColourKeys& keys) {
  const std::array<const char*, 4> inOrder = {keys.c, keys.g, keys.g4, keys.m};
  for (const char* value : inOrder) {
    if (value == nullptr) continue;
    if (is_none(value)) return Rgb{0, 0, 0};
    if (auto rgb = parse_colour_spec(value)) return rgb;
  }
  return std::nullopt;
}

} // namespace xpmimage
