/*
 * Finds the 8-bit components of a colour name by binary search over a constant table. The same
 * ASCII case-blind comparison checks the order of the table during compilation and steers each
 * search, so the two cannot disagree on what sorted means. Nothing here is changed at run time, so
 * lookups need no set-up call and no lock. Callers tidy the name first: parse_name in
 * xpm_colour_spec.cpp strips blanks, rewrites "grey" and turns a failed lookup into red.
 */
#include "xpm_colour_names.h"

#include <algorithm>
#include <array>

namespace xpmimage {
namespace {

// Changes only the letters A to Z; other bytes, those above 127 included, pass through. Unlike
// std::tolower it does not depend on the locale and can run in a constant expression, which the
// check of the table's order needs.
constexpr char fold_case(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Three-way comparison without regard to ASCII case.
constexpr int compare_no_case(std::string_view a, std::string_view b) {
  // The loop stops at the shorter length because a string_view need not end in a zero byte, so
  // nothing past its end may be read.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Where plain char is signed, a byte such as 0xE9 would be negative and sort before the
    // letters. The cast gives the same order on every platform.
    const auto x = static_cast<unsigned char>(fold_case(a[i]));
    const auto y = static_cast<unsigned char>(fold_case(b[i]));
    // The first difference decides, whatever follows: "Gray10" against "Gray2" gives -1 because
    // '1' is below '2', so digits do not sort by their numeric value.
    if (x != y) return x < y ? -1 : 1;
  }
  // Here one name is a prefix of the other or they are equal. The shorter sorts first, as "Navy"
  // does before "NavyBlue".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Keeps a table row down to a name and three plain numbers. The name is held as a view, so it must
// point to text that outlives the table, as a string literal does.
constexpr NamedColour C(std::string_view name, int r, int g, int b) {
  // Without the casts the braces would reject the narrowing from int. They also hide a bad row:
  // 256 would silently become 0, so components must stay within 0 to 255.
  return {name, {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)}};
}

// The array's length comes from its rows, so adding or removing one also means changing the 234
// asserted below and quoted in xpmimage.h. A new row goes where its lower-case spelling sorts:
// burlywood follows Brown, and Gray100 stands between Gray10 and Gray11. Spell names without
// blanks and with "Gray", since parse_name never passes on "gray 50" or "grey50" as written.
constexpr std::array kTable = {
    C("AliceBlue", 240, 248, 255),
    C("AntiqueWhite", 250, 235, 215),
    C("Aquamarine", 50, 191, 193),
    C("Azure", 240, 255, 255),
    C("Beige", 245, 245, 220),
    C("Bisque", 255, 228, 196),
    C("Black", 0, 0, 0),
    C("BlanchedAlmond", 255, 235, 205),
    C("Blue", 0, 0, 255),
    C("BlueViolet", 138, 43, 226),
    C("Brown", 165, 42, 42),
    C("burlywood", 222, 184, 135),
    C("CadetBlue", 95, 146, 158),
    C("chartreuse", 127, 255, 0),
    C("chocolate", 210, 105, 30),
    C("Coral", 255, 114, 86),
    C("CornflowerBlue", 34, 34, 152),
    C("cornsilk", 255, 248, 220),
    C("Cyan", 0, 255, 255),
    C("DarkGoldenrod", 184, 134, 11),
    C("DarkGreen", 0, 86, 45),
    C("DarkKhaki", 189, 183, 107),
    C("DarkOliveGreen", 85, 86, 47),
    C("DarkOrange", 255, 140, 0),
    C("DarkOrchid", 139, 32, 139),
    C("DarkSalmon", 233, 150, 122),
    C("DarkSeaGreen", 143, 188, 143),
    C("DarkSlateBlue", 56, 75, 102),
    C("DarkSlateGray", 47, 79, 79),
    C("DarkTurquoise", 0, 166, 166),
    C("DarkViolet", 148, 0, 211),
    C("DeepPink", 255, 20, 147),
    C("DeepSkyBlue", 0, 191, 255),
    C("DimGray", 84, 84, 84),
    C("DodgerBlue", 30, 144, 255),
    C("Firebrick", 142, 35, 35),
    C("FloralWhite", 255, 250, 240),
    C("ForestGreen", 80, 159, 105),
    C("gainsboro", 220, 220, 220),
    C("GhostWhite", 248, 248, 255),
    C("Gold", 218, 170, 0),
    C("Goldenrod", 239, 223, 132),
    C("Gray", 126, 126, 126),
    C("Gray0", 0, 0, 0),
    C("Gray1", 3, 3, 3),
    C("Gray10", 26, 26, 26),
    C("Gray100", 255, 255, 255),
    C("Gray11", 28, 28, 28),
    C("Gray12", 31, 31, 31),
    C("Gray13", 33, 33, 33),
    C("Gray14", 36, 36, 36),
    C("Gray15", 38, 38, 38),
    C("Gray16", 41, 41, 41),
    C("Gray17", 43, 43, 43),
    C("Gray18", 46, 46, 46),
    C("Gray19", 48, 48, 48),
    C("Gray2", 5, 5, 5),
    C("Gray20", 51, 51, 51),
    C("Gray21", 54, 54, 54),
    C("Gray22", 56, 56, 56),
    C("Gray23", 59, 59, 59),
    C("Gray24", 61, 61, 61),
    C("Gray25", 64, 64, 64),
    C("Gray26", 66, 66, 66),
    C("Gray27", 69, 69, 69),
    C("Gray28", 71, 71, 71),
    C("Gray29", 74, 74, 74),
    C("Gray3", 8, 8, 8),
    C("Gray30", 77, 77, 77),
    C("Gray31", 79, 79, 79),
    C("Gray32", 82, 82, 82),
    C("Gray33", 84, 84, 84),
    C("Gray34", 87, 87, 87),
    C("Gray35", 89, 89, 89),
    C("Gray36", 92, 92, 92),
    C("Gray37", 94, 94, 94),
    C("Gray38", 97, 97, 97),
    C("Gray39", 99, 99, 99),
    C("Gray4", 10, 10, 10),
    C("Gray40", 102, 102, 102),
    C("Gray41", 105, 105, 105),
    C("Gray42", 107, 107, 107),
    C("Gray43", 110, 110, 110),
    C("Gray44", 112, 112, 112),
    C("Gray45", 115, 115, 115),
    C("Gray46", 117, 117, 117),
    C("Gray47", 120, 120, 120),
    C("Gray48", 122, 122, 122),
    C("Gray49", 125, 125, 125),
    C("Gray5", 13, 13, 13),
    C("Gray50", 127, 127, 127),
    C("Gray51", 130, 130, 130),
    C("Gray52", 133, 133, 133),
    C("Gray53", 135, 135, 135),
    C("Gray54", 138, 138, 138),
    C("Gray55", 140, 140, 140),
    C("Gray56", 143, 143, 143),
    C("Gray57", 145, 145, 145),
    C("Gray58", 148, 148, 148),
    C("Gray59", 150, 150, 150),
    C("Gray6", 15, 15, 15),
    C("Gray60", 153, 153, 153),
    C("Gray61", 156, 156, 156),
    C("Gray62", 158, 158, 158),
    C("Gray63", 161, 161, 161),
    C("Gray64", 163, 163, 163),
    C("Gray65", 166, 166, 166),
    C("Gray66", 168, 168, 168),
    C("Gray67", 171, 171, 171),
    C("Gray68", 173, 173, 173),
    C("Gray69", 176, 176, 176),
    C("Gray7", 18, 18, 18),
    C("Gray70", 179, 179, 179),
    C("Gray71", 181, 181, 181),
    C("Gray72", 184, 184, 184),
    C("Gray73", 186, 186, 186),
    C("Gray74", 189, 189, 189),
    C("Gray75", 191, 191, 191),
    C("Gray76", 194, 194, 194),
    C("Gray77", 196, 196, 196),
    C("Gray78", 199, 199, 199),
    C("Gray79", 201, 201, 201),
    C("Gray8", 20, 20, 20),
    C("Gray80", 204, 204, 204),
    C("Gray81", 207, 207, 207),
    C("Gray82", 209, 209, 209),
    C("Gray83", 212, 212, 212),
    C("Gray84", 214, 214, 214),
    C("Gray85", 217, 217, 217),
    C("Gray86", 219, 219, 219),
    C("Gray87", 222, 222, 222),
    C("Gray88", 224, 224, 224),
    C("Gray89", 227, 227, 227),
    C("Gray9", 23, 23, 23),
    C("Gray90", 229, 229, 229),
    C("Gray91", 232, 232, 232),
    C("Gray92", 235, 235, 235),
    C("Gray93", 237, 237, 237),
    C("Gray94", 240, 240, 240),
    C("Gray95", 242, 242, 242),
    C("Gray96", 245, 245, 245),
    C("Gray97", 247, 247, 247),
    C("Gray98", 250, 250, 250),
    C("Gray99", 252, 252, 252),
    C("Green", 0, 255, 0),
    C("GreenYellow", 173, 255, 47),
    C("honeydew", 240, 255, 240),
    C("HotPink", 255, 105, 180),
    C("IndianRed", 107, 57, 57),
    C("ivory", 255, 255, 240),
    C("Khaki", 179, 179, 126),
    C("lavender", 230, 230, 250),
    C("LavenderBlush", 255, 240, 245),
    C("LawnGreen", 124, 252, 0),
    C("LemonChiffon", 255, 250, 205),
    C("LightBlue", 176, 226, 255),
    C("LightCoral", 240, 128, 128),
    C("LightCyan", 224, 255, 255),
    C("LightGoldenrod", 238, 221, 130),
    C("LightGoldenrodYellow", 250, 250, 210),
    C("LightGray", 168, 168, 168),
    C("LightPink", 255, 182, 193),
    C("LightSalmon", 255, 160, 122),
    C("LightSeaGreen", 32, 178, 170),
    C("LightSkyBlue", 135, 206, 250),
    C("LightSlateBlue", 132, 112, 255),
    C("LightSlateGray", 119, 136, 153),
    C("LightSteelBlue", 124, 152, 211),
    C("LightYellow", 255, 255, 224),
    C("LimeGreen", 0, 175, 20),
    C("linen", 250, 240, 230),
    C("Magenta", 255, 0, 255),
    C("Maroon", 143, 0, 82),
    C("MediumAquamarine", 0, 147, 143),
    C("MediumBlue", 50, 50, 204),
    C("MediumForestGreen", 50, 129, 75),
    C("MediumGoldenrod", 209, 193, 102),
    C("MediumOrchid", 189, 82, 189),
    C("MediumPurple", 147, 112, 219),
    C("MediumSeaGreen", 52, 119, 102),
    C("MediumSlateBlue", 106, 106, 141),
    C("MediumSpringGreen", 35, 142, 35),
    C("MediumTurquoise", 0, 210, 210),
    C("MediumVioletRed", 213, 32, 121),
    C("MidnightBlue", 47, 47, 100),
    C("MintCream", 245, 255, 250),
    C("MistyRose", 255, 228, 225),
    C("moccasin", 255, 228, 181),
    C("NavajoWhite", 255, 222, 173),
    C("Navy", 35, 35, 117),
    C("NavyBlue", 35, 35, 117),
    C("OldLace", 253, 245, 230),
    C("OliveDrab", 107, 142, 35),
    C("Orange", 255, 135, 0),
    C("OrangeRed", 255, 69, 0),
    C("Orchid", 239, 132, 239),
    C("PaleGoldenrod", 238, 232, 170),
    C("PaleGreen", 115, 222, 120),
    C("PaleTurquoise", 175, 238, 238),
    C("PaleVioletRed", 219, 112, 147),
    C("PapayaWhip", 255, 239, 213),
    C("PeachPuff", 255, 218, 185),
    C("peru", 205, 133, 63),
    C("Pink", 255, 181, 197),
    C("Plum", 197, 72, 155),
    C("PowderBlue", 176, 224, 230),
    C("purple", 160, 32, 240),
    C("Red", 255, 0, 0),
    C("RosyBrown", 188, 143, 143),
    C("RoyalBlue", 65, 105, 225),
    C("SaddleBrown", 139, 69, 19),
    C("Salmon", 233, 150, 122),
    C("SandyBrown", 244, 164, 96),
    C("SeaGreen", 82, 149, 132),
    C("seashell", 255, 245, 238),
    C("Sienna", 150, 82, 45),
    C("SkyBlue", 114, 159, 255),
    C("SlateBlue", 126, 136, 171),
    C("SlateGray", 112, 128, 144),
    C("snow", 255, 250, 250),
    C("SpringGreen", 65, 172, 65),
    C("SteelBlue", 84, 112, 170),
    C("Tan", 222, 184, 135),
    C("Thistle", 216, 191, 216),
    C("tomato", 255, 99, 71),
    C("Transparent", 0, 0, 1),
    C("Turquoise", 25, 204, 223),
    C("Violet", 156, 62, 206),
    C("VioletRed", 243, 62, 150),
    C("Wheat", 245, 222, 179),
    C("White", 255, 255, 255),
    C("WhiteSmoke", 245, 245, 245),
    C("Yellow", 255, 255, 0),
    C("YellowGreen", 50, 216, 56),
};

// Comparing neighbours is enough, because the order is transitive. Equality fails as well, so
// "Tan" and "tan" could not both be entries.
constexpr bool sorted_without_case() {
  for (std::size_t i = 1; i < kTable.size(); ++i) {
    if (compare_no_case(kTable[i - 1].name, kTable[i].name) >= 0) return false;
  }
  return true;
}

// The lookup is a binary search: an entry out of order or doubled would make
// names silently read as unknown.
static_assert(kTable.size() == 234);
static_assert(sorted_without_case());

} // namespace

// The span refers to the static table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const NamedColour> colour_names() {
  return kTable;
}

// Entries before lo sort below the name and entries from hi onwards sort above it, so an empty
// range means the name is absent. With 234 entries at most 8 comparisons are made. "red" probes
// indices 117, 176, 205, 220, 213, 209 and then 207, which is Red.
std::optional<Rgb> find_colour_name(std::string_view name) {
  std::size_t lo = 0;
  std::size_t hi = kTable.size();
  while (lo < hi) {
    // Rounding down keeps mid below hi, so the index is in range even when one entry is left.
    const std::size_t mid = lo + (hi - lo) / 2;
    const int order = compare_no_case(kTable[mid].name, name);
    if (order == 0) return kTable[mid].rgb;
    // The table's name is the first argument, so a negative order means this entry sorts before
    // the wanted name; swapping the arguments would reverse the search.
    if (order < 0) {
      // Stepping past mid is what ends the loop: with lo = mid, a range of one entry would never
      // shrink.
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // An empty name ends here too: it sorts before every entry, so hi falls through 117, 58, 29, 14,
  // 7, 3 and 1 to 0.
  return std::nullopt;
}

} // namespace xpmimage
