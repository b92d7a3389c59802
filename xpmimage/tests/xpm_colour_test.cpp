// Colour values to components: the name table, its lookup and the hex forms.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "xpm_colour_names.h"
#include "xpm_colour_spec.h"

namespace xpmimage {
namespace {

// The cast to unsigned char is required: passing a negative char to toupper or tolower is
// undefined behaviour.
std::string Mangled(std::string_view name, bool upper) {
  std::string out;
  for (char c : name) {
    out.push_back(static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                          : std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Every entry must be reachable by the binary search in any case; a table
// out of order would lose names silently.
TEST(XpmColourNames, EveryEntryIsFoundInAnyCase) {
  // The exact count catches an entry dropped or added by accident, which the loop below could not
  // notice because it visits just what the table holds.
  ASSERT_EQ(colour_names().size(), 234u);
  for (const NamedColour& entry : colour_names()) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_EQ(find_colour_name(entry.name), entry.rgb);
    EXPECT_EQ(find_colour_name(Mangled(entry.name, true)), entry.rgb);
    // The lower-case form goes through parse_colour_spec, so the path from a file's colour value
    // to the table is covered as well as the direct lookup.
    EXPECT_EQ(parse_colour_spec(Mangled(entry.name, false)), entry.rgb);
  }
  // The lookup reports a miss as an empty result; turning an unknown or empty name into red
  // happens in parse_colour_spec. "A" begins several entries, so it also shows that a prefix does
  // not count as a match.
  EXPECT_FALSE(find_colour_name("").has_value());
  EXPECT_FALSE(find_colour_name("Gray101").has_value());
  EXPECT_FALSE(find_colour_name("A").has_value());
  EXPECT_FALSE(find_colour_name("zzz").has_value());
}

// rgb has a meaning only when parses is true; the failing cases leave it at its default.
struct SpecCase {
  const char* value;
  bool parses;
  Rgb rgb;
};

// Values where this format's table is not today's X11 database, the forms of
// grey, and the hex lengths.
constexpr SpecCase kSpecCases[] = {
    {"Aquamarine", true, {50, 191, 193}},
    {"Coral", true, {255, 114, 86}},
    {"CornflowerBlue", true, {34, 34, 152}},
    {"Gray", true, {126, 126, 126}},
    {"Transparent", true, {0, 0, 1}},
    {"AliceBlue", true, {240, 248, 255}},
    {"YellowGreen", true, {50, 216, 56}},
    {"Grey50", true, {127, 127, 127}},
    {"GREY50", true, {127, 127, 127}},
    {"gray 50", true, {127, 127, 127}},
    {"  g r e y\t5 0 ", true, {127, 127, 127}},
    {"LightGrey", true, {168, 168, 168}},
    {"DarkSlateGrey", true, {47, 79, 79}},
    {"navy blue", true, {35, 35, 117}},
    {"NoSuchColour", true, {255, 0, 0}},
    {"", true, {255, 0, 0}},
    {"#ff8000", true, {255, 128, 0}},
    {"#FF8000", true, {255, 128, 0}},
    {"#zz80x0", true, {0, 128, 0}},
    {"#ffff80800000", true, {255, 128, 0}},
    {"#12345678abcd", true, {0x12, 0x56, 0xab}},
    {"#fff", true, {255, 255, 255}},
    {"#8a0", true, {0x88, 0xaa, 0x00}},
    {"#", false, {}},
    {"#12", false, {}},
    {"#12345", false, {}},
    {"#1234567", false, {}},
    {"#123456789", false, {}},
};

// Hex values parse with 3, 6 or 12 digits and are refused at the other lengths listed. Three
// digits are each doubled, so #8a0 gives 88 aa 00. Twelve digits keep the upper two of each four,
// so #12345678abcd gives 12 56 ab. A component with a non-hex digit becomes 0: #zz80x0 gives 0,
// 128, 0.
TEST(XpmColourSpec, ParsesNamesAndHexForms) {
  for (const SpecCase& c : kSpecCases) {
    SCOPED_TRACE(c.value);
    const auto rgb = parse_colour_spec(c.value);
    // Must be an ASSERT: going on with an empty result would dereference it below.
    ASSERT_EQ(rgb.has_value(), c.parses);
    if (c.parses) {
      EXPECT_EQ(*rgb, c.rgb);
    }
  }
}

// The keys stand in the order c, g, g4, m, which is also the order in which they are tried; a null
// pointer means that the entry lacks the key.
struct EntryCase {
  const char* name;
  ColourKeys keys;
  bool resolves;
  Rgb rgb;
};

// A key is passed over only when it is absent or its value does not parse. With c "#12" and g
// "#1", both malformed, g4 "#040506" decides and m "white" is not reached. An unknown name does
// parse, as red, so it ends the search. None gives black on whichever key it is found.
constexpr EntryCase kEntryCases[] = {
    {"c wins over the others", {"#0000ff", "#ffffff", "#00ff00", "black"}, true, {0, 0, 255}},
    {"None is black", {"None", nullptr, nullptr, "white"}, true, {0, 0, 0}},
    {"none in any case", {"nOnE", nullptr, nullptr, nullptr}, true, {0, 0, 0}},
    {"None on a later key", {"#12", nullptr, nullptr, "NONE"}, true, {0, 0, 0}},
    {"bad c falls back to g", {"#12", "#010203", nullptr, nullptr}, true, {1, 2, 3}},
    {"bad c and g fall back to g4", {"#12", "#1", "#040506", "white"}, true, {4, 5, 6}},
    {"bad c falls back to m", {"#12", nullptr, nullptr, "black"}, true, {0, 0, 0}},
    {"only g4", {nullptr, nullptr, "gray50", nullptr}, true, {127, 127, 127}},
    {"unknown name is red, not a fall-back", {"NoSuchColour", nullptr, nullptr, "black"}, true, {255, 0, 0}},
    {"no usable key", {"#12", nullptr, nullptr, nullptr}, false, {}},
    {"no key at all", {nullptr, nullptr, nullptr, nullptr}, false, {}},
};

TEST(XpmColourSpec, ResolvesEntryKeysInOrder) {
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.name);
    const auto rgb = resolve_colour_entry(c.keys);
    ASSERT_EQ(rgb.has_value(), c.resolves);
    if (c.resolves) {
      EXPECT_EQ(*rgb, c.rgb);
    }
  }
}

} // namespace
} // namespace xpmimage
