// The rules libXpm reads an XPM 3 file of the C form by, with info null as
// ReadXpm calls it, restated where this parser applies them. Where libXpm's
// reading depends on more than these rules (comments it only half stores,
// words longer than its fixed buffers, codes holding a quote or a NUL that
// shift its reading out of step), the file is declined and libXpm reads it.
#include "xpm_parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace xpmimage {
namespace {

constexpr std::string_view kMagic = "/* XPM */";
// libXpm keeps a word and a colour value in 8 KiB buffers and cuts what is
// longer; a colour line below this cannot reach either limit.
constexpr std::size_t kMaxColourLine = 4000;
// libXpm stores at most 8 KiB of a comment and then goes on reading the rest
// of it as text.
constexpr std::size_t kMaxComment = 4000;
// libXpm refuses 8 KiB codes and more; nothing written by a program comes
// near this.
constexpr unsigned kMaxCharsPerPixel = 1024;
// The numbers of the values line: more digits wrap in libXpm's reading.
constexpr std::size_t kMaxDigits = 9;

// libXpm separates words with isspace() in the caller's locale, so the same
// function decides here.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The colour keys in libXpm's order, each with the field it fills.
struct ColourKey {
  std::string_view name;
  char* XpmColor::*field;
};
constexpr ColourKey kColourKeys[] = {{"s", &XpmColor::symbolic},
                                     {"m", &XpmColor::m_color},
                                     {"g4", &XpmColor::g4_color},
                                     {"g", &XpmColor::g_color},
                                     {"c", &XpmColor::c_color}};
constexpr int kNoKey = -1;

int KeyIndex(std::string_view word) {
  for (int k = 0; k < static_cast<int>(std::size(kColourKeys)); ++k) {
    if (kColourKeys[k].name == word) return k;
  }
  return kNoKey;
}

struct Reader {
  const char* p;
  const char* end;
};

enum class Gap { kString, kEnd, kOdd };

// libXpm's way from one string to the next: everything up to the next '"'
// is skipped, and "/*" opens a comment that runs to the next "*/" (a quote
// inside it is skipped with it). Leaves the reader after the opening quote.
Gap SkipToString(Reader& r) {
  while (r.p < r.end) {
    const char c = *r.p++;
    if (c == '"') return Gap::kString;
    if (c == '/' && r.p < r.end && *r.p == '*') {
      const char* body = r.p + 1;
      const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(r.end - body), kMaxComment);
      const std::string_view scan(body, room);
      const auto close = scan.find("*/");
      if (close == std::string_view::npos) return Gap::kOdd;  // unclosed or too long
      r.p = body + close + 2;
    }
  }
  return Gap::kEnd;
}

// One number of the values line: blanks, then a word of 1 to 9 digits that
// ends at a blank or at the closing quote.
bool NextNumber(Reader& r, unsigned& value) {
  while (r.p < r.end && IsSpace(*r.p)) ++r.p;
  const char* start = r.p;
  while (r.p < r.end && !IsSpace(*r.p)) ++r.p;
  const std::size_t length = static_cast<std::size_t>(r.p - start);
  if (length == 0 || length > kMaxDigits) return false;
  value = 0;
  for (const char* d = start; d < r.p; ++d) {
    if (*d < '0' || *d > '9') return false;
    value = value * 10 + static_cast<unsigned>(*d - '0');
  }
  return true;
}

char* CopyString(std::string_view s) {
  char* copy = static_cast<char*>(std::malloc(s.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, s.data(), s.size());
  copy[s.size()] = '\0';
  return copy;
}

// The colour table and pixel indices as libXpm allocates them (malloc and
// calloc, so that XpmFreeXpmImage can free them), released unless handed
// over.
class ImageParts {
 public:
  ~ImageParts() {
    if (table_ != nullptr) {
      for (unsigned i = 0; i < ncolors_; ++i) {
        XpmColor& c = table_[i];
        for (char* s : {c.string, c.symbolic, c.m_color, c.g4_color, c.g_color, c.c_color}) std::free(s);
      }
      std::free(table_);
    }
    std::free(data_);
  }

  bool AllocateTable(unsigned ncolors) {
    table_ = static_cast<XpmColor*>(std::calloc(ncolors, sizeof(XpmColor)));
    ncolors_ = ncolors;
    return table_ != nullptr;
  }
  bool AllocateData(std::size_t bytes) {
    data_ = static_cast<unsigned*>(std::malloc(bytes));
    return data_ != nullptr;
  }
  XpmColor& Colour(unsigned i) { return table_[i]; }
  unsigned* Data() { return data_; }

  void HandOver(XpmImage& image) {
    image.colorTable = table_;
    image.data = data_;
    table_ = nullptr;
    data_ = nullptr;
  }

 private:
  XpmColor* table_ = nullptr;
  unsigned ncolors_ = 0;
  unsigned* data_ = nullptr;
};

// Pixel codes of three or more characters to colour indices. The first of
// several colours with one code wins, as in libXpm's table. The hash is
// seeded afresh for every file, so that no file can be made to collide.
class CodeIndex {
 public:
  CodeIndex(const std::vector<const char*>& codes, unsigned cpp) : codes_(codes), cpp_(cpp) {
    std::size_t capacity = 16;
    while (capacity < 2 * codes.size()) capacity *= 2;
    slots_.assign(capacity, Slot{0, 0});
    mask_ = capacity - 1;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed_ = Mix(now ^ reinterpret_cast<uintptr_t>(this)) | 1;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const uint64_t key = Pack(codes[i]);
      std::size_t at = Hash(key, codes[i]) & mask_;
      while (slots_[at].index != 0) {
        if (Same(slots_[at], key, codes[i])) break;
        at = (at + 1) & mask_;
      }
      if (slots_[at].index == 0) slots_[at] = Slot{key, static_cast<uint32_t>(i + 1)};
    }
  }

  // The colour index of the code at `code` (cpp bytes), or -1.
  long Find(const char* code) const {
    const uint64_t key = Pack(code);
    for (std::size_t at = Hash(key, code) & mask_; slots_[at].index != 0; at = (at + 1) & mask_) {
      if (Same(slots_[at], key, code)) return static_cast<long>(slots_[at].index) - 1;
    }
    return -1;
  }

 private:
  struct Slot {
    uint64_t key;    // the first (up to) 8 bytes of the code
    uint32_t index;  // colour index + 1; 0 is an empty slot
  };

  static uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  }

  uint64_t Pack(const char* code) const {
    uint64_t key = 0;
    std::memcpy(&key, code, cpp_ < 8 ? cpp_ : 8);
    return key;
  }

  std::size_t Hash(uint64_t key, const char* code) const {
    uint64_t h = Mix(key * seed_);
    for (unsigned at = 8; at < cpp_; at += 8) {
      uint64_t more = 0;
      std::memcpy(&more, code + at, cpp_ - at < 8 ? cpp_ - at : 8);
      h = Mix(h ^ more * seed_);
    }
    return static_cast<std::size_t>(h);
  }

  bool Same(const Slot& slot, uint64_t key, const char* code) const {
    if (slot.key != key) return false;
    return cpp_ <= 8 || std::memcmp(codes_[slot.index - 1] + 8, code + 8, cpp_ - 8) == 0;
  }

  const std::vector<const char*>& codes_;
  unsigned cpp_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  uint64_t seed_ = 1;
};

// One colour line after its code, up to the closing quote or the end of the
// file. libXpm reads words (runs of non-blanks); a key word opens a value,
// the words after it are the value joined by single blanks, and the word
// right after a key is always a value, even when it spells a key. A key
// given twice keeps its last value. A line whose first word is no key, or
// with no word at all, makes the file invalid.
int ParseColourWords(std::string_view line, XpmColor& colour) {
  int current = kNoKey;
  bool lastWasKey = false;
  std::string value;
  auto flush = [&]() -> bool {
    char* copy = CopyString(value);
    if (copy == nullptr) return false;
    char*& field = colour.*kColourKeys[current].field;
    std::free(field);
    field = copy;
    return true;
  };
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !IsSpace(line[at])) ++at;
    const std::string_view word = line.substr(start, at - start);
    const int key = lastWasKey ? kNoKey : KeyIndex(word);
    if (key != kNoKey) {
      if (current != kNoKey && !flush()) return XpmNoMemory;
      current = key;
      value.clear();
      lastWasKey = true;
    } else {
      if (current == kNoKey) return XpmFileInvalid;
      if (!lastWasKey) value.push_back(' ');
      value.append(word);
      lastWasKey = false;
    }
  }
  if (current == kNoKey) return XpmFileInvalid;
  return flush() ? XpmSuccess : XpmNoMemory;
}

// Parses the colour table and the pixels, the values line already read.
// nullopt: declined.
std::optional<int> ParseBody(Reader& r, unsigned width, unsigned height, unsigned ncolors, unsigned cpp,
                             XpmImage& image) {
  // libXpm's own bounds, in its order: the colour table, then the pixels.
  if (ncolors >= UINT_MAX / sizeof(XpmColor)) return XpmNoMemory;
  ImageParts parts;
  if (!parts.AllocateTable(ncolors)) return XpmNoMemory;

  std::vector<const char*> codes(ncolors);
  for (unsigned i = 0; i < ncolors; ++i) {
    // The reader stands after the closing quote of the previous string.
    switch (SkipToString(r)) {
      case Gap::kOdd:
        return std::nullopt;
      case Gap::kEnd:
        return XpmFileInvalid;
      case Gap::kString:
        break;
    }
    // libXpm takes the next cpp bytes as the code, whatever they are; a quote
    // or a NUL among them puts its reading out of step with the strings.
    const std::size_t have = std::min<std::size_t>(cpp, static_cast<std::size_t>(r.end - r.p));
    const std::string_view code(r.p, have);
    if (code.find('"') != std::string_view::npos || code.find('\0') != std::string_view::npos) return std::nullopt;
    if (have < cpp) return XpmFileInvalid;
    codes[i] = r.p;
    r.p += cpp;

    const char* close = static_cast<const char*>(std::memchr(r.p, '"', static_cast<std::size_t>(r.end - r.p)));
    const char* lineEnd = close != nullptr ? close : r.end;
    const std::string_view line(r.p, static_cast<std::size_t>(lineEnd - r.p));
    if (line.size() > kMaxColourLine || line.find('\0') != std::string_view::npos) return std::nullopt;

    XpmColor& colour = parts.Colour(i);
    colour.string = CopyString(code);
    if (colour.string == nullptr) return XpmNoMemory;
    if (const int status = ParseColourWords(line, colour); status != XpmSuccess) return status;
    r.p = close != nullptr ? close + 1 : r.end;
  }

  if ((height > 0 && width >= UINT_MAX / height) || width * height >= UINT_MAX / sizeof(unsigned)) {
    return XpmNoMemory;
  }
  const std::size_t pixelCount = std::size_t{width} * height;
  if (!parts.AllocateData(sizeof(unsigned) * pixelCount)) return XpmNoMemory;
  // Once its colours are read, libXpm takes an image of 0 x 0 pixels and
  // refuses one with only one side 0.
  if (pixelCount == 0) {
    if (width != 0 || height != 0) return XpmFileInvalid;
    image.cpp = cpp;
    image.ncolors = ncolors;
    parts.HandOver(image);
    return XpmSuccess;
  }

  // cpp 1 and 2: libXpm's direct tables, where a later colour of the same
  // code replaces an earlier one. cpp 3 and more: the first one stays.
  std::vector<int32_t> direct;
  std::unique_ptr<CodeIndex> index;
  if (cpp <= 2) {
    direct.assign(cpp == 1 ? 256 : 65536, -1);
    for (unsigned i = 0; i < ncolors; ++i) {
      const auto* c = reinterpret_cast<const unsigned char*>(codes[i]);
      direct[cpp == 1 ? c[0] : c[0] << 8 | c[1]] = static_cast<int32_t>(i);
    }
  } else {
    index = std::make_unique<CodeIndex>(codes, cpp);
  }

  const std::size_t rowBytes = std::size_t{width} * cpp;
  unsigned* out = parts.Data();
  for (unsigned y = 0; y < height; ++y) {
    if (y > 0) {
      // The rest of the previous row, up to its closing quote.
      const char* close = static_cast<const char*>(std::memchr(r.p, '"', static_cast<std::size_t>(r.end - r.p)));
      if (close == nullptr) return XpmFileInvalid;
      r.p = close + 1;
    }
    switch (SkipToString(r)) {
      case Gap::kOdd:
        return std::nullopt;
      case Gap::kEnd:
        return XpmFileInvalid;
      case Gap::kString:
        break;
    }
    // libXpm reads width x cpp bytes on, past the closing quote if the row
    // is short: no code holds a quote, so a short row fails at it.
    if (static_cast<std::size_t>(r.end - r.p) < rowBytes) return XpmFileInvalid;
    const char* code = r.p;
    if (cpp == 1) {
      for (unsigned x = 0; x < width; ++x, ++code) {
        const int32_t found = direct[static_cast<unsigned char>(*code)];
        if (found < 0) return XpmFileInvalid;
        *out++ = static_cast<unsigned>(found);
      }
    } else if (cpp == 2) {
      for (unsigned x = 0; x < width; ++x, code += 2) {
        const auto* c = reinterpret_cast<const unsigned char*>(code);
        const int32_t found = direct[c[0] << 8 | c[1]];
        if (found < 0) return XpmFileInvalid;
        *out++ = static_cast<unsigned>(found);
      }
    } else {
      for (unsigned x = 0; x < width; ++x, code += cpp) {
        const long found = index->Find(code);
        if (found < 0) return XpmFileInvalid;
        *out++ = static_cast<unsigned>(found);
      }
    }
    r.p += rowBytes;
  }

  image.width = width;
  image.height = height;
  image.cpp = cpp;
  image.ncolors = ncolors;
  parts.HandOver(image);
  return XpmSuccess;
}

// The header and the values line: nullopt unless the file is of the common
// form and within the scope; otherwise leaves the reader after the values
// line's closing quote.
bool ParseHead(Reader& r, OwnParserScope scope, unsigned& width, unsigned& height, unsigned& ncolors,
               unsigned& cpp) {
  const std::string_view text(r.p, static_cast<std::size_t>(r.end - r.p));
  if (text.substr(0, kMagic.size()) != kMagic) return false;
  // libXpm reads the first two words ("/*", "XPM") and skips on from the
  // blank after the second, so "*/" is text before the first string.
  r.p += kMagic.size() - 3;
  if (SkipToString(r) != Gap::kString) return false;
  const char* close = static_cast<const char*>(std::memchr(r.p, '"', static_cast<std::size_t>(r.end - r.p)));
  if (close == nullptr) return false;
  // Whatever follows the four numbers in the values line (a hot spot,
  // XPMEXT) does not reach the record, and libXpm does not read extensions
  // when it is given no info record.
  Reader values{r.p, close};
  if (!NextNumber(values, width) || !NextNumber(values, height) || !NextNumber(values, ncolors) ||
      !NextNumber(values, cpp)) {
    return false;
  }
  r.p = close + 1;

  if (cpp == 0 || cpp > kMaxCharsPerPixel || ncolors == 0) return false;
  // libXpm's direct tables: 256 entries for one character (it refuses more
  // colours), 16-bit indices for two.
  if ((cpp == 1 && ncolors > 256) || (cpp == 2 && ncolors > 65535)) return false;
  if (scope == OwnParserScope::kHashedCodes && (cpp < 3 || ncolors <= 4)) return false;
  return true;
}

}  // namespace

std::optional<int> ParseCommonXpm(std::string_view text, OwnParserScope scope, XpmImage& image) {
  std::memset(&image, 0, sizeof image);
  Reader r{text.data(), text.data() + text.size()};
  unsigned width = 0;
  unsigned height = 0;
  unsigned ncolors = 0;
  unsigned cpp = 0;
  if (!ParseHead(r, scope, width, height, ncolors, cpp)) return std::nullopt;
  try {
    return ParseBody(r, width, height, ncolors, cpp, image);
  } catch (const std::bad_alloc&) {
    return XpmNoMemory;
  }
}

std::optional<int> ReadCommonXpmFile(const char* fileName, OwnParserScope scope, XpmImage& image) {
  std::memset(&image, 0, sizeof image);
  if (fileName == nullptr) return std::nullopt;
  const std::string_view name(fileName);
  if (name.ends_with(".Z") || name.ends_with(".gz")) return std::nullopt;

  const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // The head first: most files are left to libXpm, and those need not be
  // read twice.
  std::string text;
  try {
    std::size_t want = 64 * 1024;
    bool headChecked = false;
    while (true) {
      const std::size_t had = text.size();
      text.resize(had + want);
      const ssize_t got = read(fd, text.data() + had, want);
      if (got < 0) {
        if (errno == EINTR) {
          text.resize(had);
          continue;
        }
        return std::nullopt;
      }
      text.resize(had + static_cast<std::size_t>(got));
      if (got == 0) break;
      if (!headChecked) {
        headChecked = true;
        Reader head{text.data(), text.data() + text.size()};
        unsigned w = 0, h = 0, n = 0, cpp = 0;
        if (!ParseHead(head, scope, w, h, n, cpp)) return std::nullopt;
        if (st.st_size > 0) want = std::max<std::size_t>(want, static_cast<std::size_t>(st.st_size) - text.size() + 1);
      }
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // libXpm reads the file piece by piece
  }
  return ParseCommonXpm(text, scope, image);
}

}  // namespace xpmimage
