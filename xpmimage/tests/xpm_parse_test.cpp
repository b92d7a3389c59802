// Our parser of the common XPM form against libXpm: generated files of every
// colour form, characters per pixel 1 to 4 and layout must be taken and give
// libXpm's record and ReadXpm result exactly; broken and mutated files must
// give libXpm's result whenever our parser takes them; the forms it leaves
// to libXpm are left.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "xpm_parse.h"
#include "xpm_parser_diff.h"
#include "xpm_read.h"
#include "xpm_test_support.h"
#include "xpmimage.h"

namespace {

using xpmtest::TempDir;

// Colour line tails after the code: every colour form, key order and oddity
// of key words that libXpm reads without failing the file.
const std::vector<std::string> kSpecs = {
    "c #ff0000",
    "c #F0a",
    "c #ffff80800000",
    "c None",
    "c none",
    "c Grey50",
    "c gray 50",
    "c Light   Slate Blue",
    "c NoSuchColour",
    "c #12 m black",
    "m white c #010203",
    "s background c red",
    "g4 #808080",
    "g #102030 c #123",
    "c red c blue",
    "c c",
    "c",
    "m  c  #abcdef",
    "s  sym  g4 gray  c #1",
    "c #12",
};

struct Layout {
  const char* name;
  const char* head;         // everything before the values line
  const char* newline;      // between strings
  const char* keySeparator; // between the code and the keys
  const char* valuesTail;   // after the four numbers of the values line
  const char* beforePixels; // between the colour table and the pixels
  const char* tail;         // after the last row
};

constexpr Layout kLayouts[] = {
    {"as WriteXpm writes", "/* XPM */\nstatic char * image_xpm[] = {\n", ",\n", "\t", "", ",\n", "};\n"},
    {"with comments between strings",
     "/* XPM */\nstatic const char *magick[] = {\n/* columns rows colors chars-per-pixel */\n", ",\n", " ",
     " ", ",\n/* pixels */\n", "\n};\n"},
    {"CRLF and junk between strings", "/* XPM */\r\nstatic char *x[]={\r\n", ", junk \r\n", " \t ", " 1 2",
     ",\r\n\r\n", ""},
    {"hot spot and extension", "/* XPM */\nstatic char *x[] = {\n", ",\n", " ", " 0 1 XPMEXT", ",\n",
     ",\n\"XPMEXT ext one\",\n\"line\",\n\"XPMENDEXT\"\n};\n"},
    {"comment with a quote and rows longer than needed", "/* XPM */ /* \"a\" */\nstatic char *x[] = {",
     ",/*\"*/", " ", "", ",\n", "};"},
};

// Distinct codes of cpp characters, blanks and backslashes among them:
// counted through one alphabet as writers do, or (sparse) drawn at random
// from all printable characters, which our parser looks up by hash.
std::vector<std::string> Codes(unsigned count, unsigned cpp, bool sparse, std::mt19937& rng) {
  static const std::string alphabet = " .Xo+@#$%&*=-;:>,<1234567890qwertyuipasdfghjkl\\'`~^()[]{}|\xe9";
  std::vector<std::string> codes;
  std::set<std::string> seen;
  while (codes.size() < count) {
    std::string code;
    auto n = static_cast<unsigned>(codes.size());
    for (unsigned j = 0; j < cpp; ++j, n /= static_cast<unsigned>(alphabet.size())) {
      code += sparse ? static_cast<char>(' ' + rng() % 95) : alphabet[n % alphabet.size()];
    }
    if (code.find('"') == std::string::npos && seen.insert(code).second) codes.push_back(code);
  }
  return codes;
}

// A file of the layout: `colours` entries with the specs in turn, pixels
// drawn at random; with `duplicate`, entry 1 repeats the code of entry 0.
std::string MakeFile(const Layout& layout, unsigned cpp, unsigned colours, unsigned width, unsigned height,
                     bool duplicate, std::mt19937& rng, const std::string& rowExtra = "",
                     bool sparse = false) {
  std::vector<std::string> codes = Codes(colours, cpp, sparse, rng);
  if (duplicate && colours > 1) codes[1] = codes[0];
  std::string text = layout.head;
  text += "\"" + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(colours) + " " +
          std::to_string(cpp) + layout.valuesTail + "\"";
  for (unsigned i = 0; i < colours; ++i) {
    text += layout.newline;
    text += "\"" + codes[i] + layout.keySeparator + kSpecs[(i + rng()) % kSpecs.size()] + "\"";
  }
  text += layout.beforePixels;
  for (unsigned y = 0; y < height; ++y) {
    if (y > 0) text += layout.newline;
    text += "\"";
    for (unsigned x = 0; x < width; ++x) text += codes[rng() % colours];
    text += rowExtra + "\"";
  }
  return text + layout.tail;
}

TEST(XpmParse, AgreesWithLibXpmOnCommonForms) {
  TempDir dir;
  std::mt19937 rng(xpmtest::TestSeed());
  int successes = 0;
  int files = 0;
  for (const Layout& layout : kLayouts) {
    for (unsigned cpp = 1; cpp <= 6; ++cpp) {
      for (const unsigned colours : {1u, 4u, 5u, 40u, cpp == 1 ? 50u : 700u}) {
        for (const bool duplicate : {false, true}) {
          for (const bool sparse : {false, true}) {
            if (sparse && cpp < 3) continue;
            SCOPED_TRACE(std::string(layout.name) + ", cpp " + std::to_string(cpp) + ", " +
                         std::to_string(colours) + " colours" + (duplicate ? ", a code given twice" : "") +
                         (sparse ? ", sparse codes" : ""));
            const std::string path = dir.Path("common.xpm");
            xpmtest::WriteFile(path, MakeFile(layout, cpp, colours, 7, 5, duplicate, rng,
                                              layout.name[0] == 'c' ? "tail" : "", sparse));
            const xpmdiff::Comparison c = xpmdiff::CompareParsers(path.c_str());
            ASSERT_TRUE(c.taken);
            EXPECT_EQ(c.difference, "");
            successes += c.status == XpmSuccess;
            ++files;
          }
        }
      }
    }
  }
  EXPECT_EQ(successes, files);
}

struct EdgeCase {
  const char* name;
  std::string bytes;
  int status; // libXpm's result, which ours must equal
};

std::vector<EdgeCase> EdgeCases() {
  const std::string head = "/* XPM */\nstatic char *x[] = {\n";
  const std::string five =
      "\"aaa c red\",\n\"bbb c blue\",\n\"ccc c None\",\n\"ddd c #123\",\n\"eee c white\",\n";
  return {
      {"zero_by_zero.xpm", head + "\"0 0 5 3\",\n" + five + "};\n", XpmSuccess},
      {"zero_by_zero_cut_in_last_colour.xpm", head + "\"0 0 5 3\",\n" + five.substr(0, five.size() - 5),
       XpmSuccess},
      {"zero_width.xpm", head + "\"0 2 5 3\",\n" + five + "\"\",\n\"\"\n};\n", XpmFileInvalid},
      {"zero_height.xpm", head + "\"2 0 5 3\",\n" + five + "};\n", XpmFileInvalid},
      {"last_row_unclosed.xpm", head + "\"2 2 5 3\",\n" + five + "\"aaabbb\",\n\"cccddd", XpmSuccess},
      {"last_row_cut.xpm", head + "\"2 2 5 3\",\n" + five + "\"aaabbb\",\n\"cccdd", XpmFileInvalid},
      {"short_row.xpm", head + "\"2 2 5 3\",\n" + five + "\"aaa\",\n\"cccddd\"\n};\n", XpmFileInvalid},
      {"unknown_code.xpm", head + "\"2 1 5 3\",\n" + five + "\"aaazzz\"\n};\n", XpmFileInvalid},
      {"nul_in_row.xpm", head + "\"2 1 5 3\",\n" + five + "\"aaa" + std::string(1, '\0') + "bb\"\n};\n",
       XpmFileInvalid},
      {"rows_missing.xpm", head + "\"2 2 5 3\",\n" + five + "\"aaabbb\"", XpmFileInvalid},
      {"colours_missing.xpm", head + "\"2 1 9 3\",\n" + five, XpmFileInvalid},
      {"cut_in_code.xpm", head + "\"2 1 5 3\",\n\"aaa c red\",\n\"bb", XpmFileInvalid},
      {"first_word_no_key.xpm", head + "\"2 1 5 3\",\n\"aaa red\",\n" + five.substr(12) + "\"aaaaaa\"\n};\n",
       XpmFileInvalid},
      {"colour_without_words.xpm", head + "\"2 1 5 3\",\n\"aaa  \",\n" + five.substr(12) + "\"aaaaaa\"\n};\n",
       XpmFileInvalid},
      {"comment_and_quote_between_rows.xpm",
       head + "\"2 2 5 3\",\n" + five + "/* \"eeeeee\" */ \"aaabbb\", / \"cccddd\"\n};\n", XpmSuccess},
      {"size_beyond_libxpm_bound.xpm", head + "\"65536 65536 5 3\",\n" + five + "\"aaa\"\n};\n", XpmNoMemory},
      {"colours_beyond_libxpm_bound.xpm", head + "\"1 1 89478485 3\",\n" + five, XpmNoMemory},
  };
}

// Broken and odd files that our parser answers itself, without libXpm's
// slow lookups: each must give libXpm's own result.
TEST(XpmParse, EdgeFilesGiveLibXpmResult) {
  TempDir dir;
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    xpmtest::WriteFile(path, c.bytes);
    const xpmdiff::Comparison compared = xpmdiff::CompareParsers(path.c_str());
    ASSERT_TRUE(compared.taken);
    EXPECT_EQ(compared.difference, "");
    EXPECT_EQ(compared.status, c.status);
  }
}

// Every truncation, every one-byte deletion and a set of one-byte changes of
// small files of 1 to 4 characters per pixel: whenever our parser takes the
// result, it must agree with libXpm.
TEST(XpmParse, AgreesWithLibXpmOnMutations) {
  TempDir dir;
  std::mt19937 rng(xpmtest::TestSeed() + 1);
  const std::string replacements = std::string("\"/* \n9c", 7) + std::string(1, '\0');
  int taken = 0;
  int failures = 0;
  int compared = 0;
  for (unsigned cpp = 1; cpp <= 4; ++cpp) {
    const std::string base = MakeFile(kLayouts[1], cpp, 6, 3, 2, cpp == 3, rng);
    std::vector<std::string> mutants;
    for (std::size_t at = 0; at < base.size(); ++at) {
      mutants.push_back(base.substr(0, at));
      mutants.push_back(base.substr(0, at) + base.substr(at + 1));
      for (const char r : replacements) {
        std::string changed = base;
        changed[at] = r;
        mutants.push_back(changed);
      }
    }
    for (std::size_t i = 0; i < mutants.size(); ++i) {
      const std::string path = dir.Path("mutant.xpm");
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << mutants[i];
      }
      const xpmdiff::Comparison c = xpmdiff::CompareParsers(path.c_str());
      ++compared;
      if (!c.taken) continue;
      ++taken;
      failures += c.status != XpmSuccess;
      EXPECT_EQ(c.difference, "") << "cpp " << cpp << ", mutant " << i << ":\n" << mutants[i];
    }
  }
  // Most mutants stay in the form our parser knows, and many of them are
  // broken files.
  EXPECT_GT(taken, compared / 2);
  EXPECT_GT(failures, taken / 4);
}

// What our parser does not know goes to libXpm whole.
TEST(XpmParse, LeavesOtherFormsToLibXpm) {
  const std::string head = "/* XPM */\nstatic char *x[] = {\n";
  const std::string rest = "\"aaa c red\",\n\"bbb c blue\",\n\"aaabbb\"\n};\n";
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"xpm2.xpm", "! XPM2\n2 1 2 3\naaa c red\nbbb c blue\naaabbb\n"},
      {"blank_line_first.xpm", "\n" + head + "\"2 1 2 3\",\n" + rest},
      {"other_first_line.xpm", "/*XPM*/\n" + head + "\"2 1 2 3\",\n" + rest},
      {"unclosed_comment.xpm", head + "\"2 1 2 3\",\n/* \"aaa c red\",\n\"bbb c blue\",\n\"aaabbb\"\n"},
      {"long_comment.xpm", head + "/*" + std::string(5000, 'x') + "*/\"2 1 2 3\",\n" + rest},
      {"quote_in_code.xpm", head + "\"2 1 2 3\",\n\"a\"a c red\",\n\"bbb c blue\",\n\"aaabbb\"\n};\n"},
      {"nul_in_colour.xpm",
       head + "\"2 1 2 3\",\n\"aaa c r" + std::string(1, '\0') + "ed\",\n\"bbb c blue\",\n\"aaabbb\"\n};\n"},
      {"long_colour_line.xpm",
       head + "\"2 1 2 3\",\n\"aaa c " + std::string(5000, 'r') + "\",\n\"bbb c blue\",\n\"aaabbb\"\n};\n"},
      {"ten_digits.xpm", head + "\"0000000002 1 2 3\",\n" + rest},
      {"three_numbers.xpm", head + "\"2 1 2\",\n" + rest},
      {"no_chars_per_pixel.xpm", head + "\"2 1 2 0\",\n" + rest},
      {"no_colours.xpm", head + "\"2 1 0 3\",\n" + rest},
      {"one_char_257_colours.xpm", head + "\"2 1 257 1\",\n\"a c red\",\n\"aa\"\n};\n"},
  };
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    xpmtest::WriteFile(path, c.bytes);
    xpmimage::CommonXpmImage image;
    EXPECT_FALSE(xpmimage::read_common_xpm_file(path.c_str(), xpmimage::OwnParserScope::every_file, image));
    EXPECT_EQ(image.image.colorTable, nullptr);
  }

  // libXpm opens these in its own way: decompressing, looking for name.Z
  // and name.gz, reading what is not a regular file.
  const std::string plain = head + "\"2 1 2 3\",\n" + rest;
  xpmtest::WriteFile(dir.Path("packed.xpm.gz"), plain);
  xpmtest::WriteFile(dir.Path("packed.Z"), plain);
  for (const std::string& path :
       {dir.Path("packed.xpm.gz"), dir.Path("packed.Z"), dir.Path("missing.xpm"), dir.Path("")}) {
    SCOPED_TRACE(path);
    xpmimage::CommonXpmImage image;
    EXPECT_FALSE(xpmimage::read_common_xpm_file(path.c_str(), xpmimage::OwnParserScope::every_file, image));
  }
  XpmPixelBuffer buffer{};
  EXPECT_FALSE(xpmimage::read_xpm_with(dir.Path("missing.xpm").c_str(), buffer, xpmimage::XpmParser::own));
}

// ReadXpm uses our parser exactly where libXpm would look codes up through
// its hash table: three or more characters per pixel and more than four
// colours. Everywhere else libXpm is linear and keeps the file.
TEST(XpmParse, ReadXpmTakesTheFilesLibXpmWouldHash) {
  TempDir dir;
  std::mt19937 rng(xpmtest::TestSeed() + 2);
  const struct {
    const char* name;
    unsigned cpp;
    unsigned colours;
    bool taken;
  } kCases[] = {
      {"one character", 1, 50, false},
      {"two characters", 2, 3000, false},
      {"three characters, four colours", 3, 4, false},
      {"three characters, five colours", 3, 5, true},
      {"four characters", 4, 300, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("scope.xpm");
    xpmtest::WriteFile(path, MakeFile(kLayouts[0], c.cpp, c.colours, 40, 30, false, rng));
    xpmimage::CommonXpmImage image;
    const auto status =
        xpmimage::read_common_xpm_file(path.c_str(), xpmimage::OwnParserScope::hashed_codes, image);
    EXPECT_EQ(status.has_value(), c.taken);
  }
}

// A photograph-like image of tens of thousands of colours, as WriteXpm
// writes it: ReadXpm (our parser) gives back the very pixels.
TEST(XpmParse, ManyColoursReadBackThroughOurParser) {
  TempDir dir;
  xpmtest::Image image = xpmtest::RandomImage(256, 160, xpmtest::TestSeed() + 3);
  const std::string path = dir.Path("photo.xpm");
  const XpmPixelBuffer source = image.Buffer();
  ASSERT_EQ(WriteXpm(path.c_str(), &source), XpmSuccess);
  xpmimage::CommonXpmImage parsed;
  ASSERT_EQ(xpmimage::read_common_xpm_file(path.c_str(), xpmimage::OwnParserScope::hashed_codes, parsed),
            XpmSuccess);
  EXPECT_EQ(parsed.image.cpp, 3u);
  EXPECT_GT(parsed.image.ncolors, 40000u);
  const auto read = xpmtest::ReadWithXpm(path);
  ASSERT_EQ(read.status, XpmSuccess);
  EXPECT_EQ(read.image.bgr, image.bgr);
}

} // namespace
