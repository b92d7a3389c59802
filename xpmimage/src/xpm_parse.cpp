// Our parser of the common XPM 3 form. Each rule by which libXpm reads a
// file of the C form (given no info record, as ReadXpm calls it) is stated
// where this parser applies it. Where libXpm's reading depends on more than
// these rules (comments it only half stores, words longer than its fixed
// buffers, codes holding a quote or a NUL that put its reading out of step
// with the strings), the file is declined and libXpm reads it.
#include "xpm_parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// function decides here, asked once per byte value for each file.
class Blanks {
 public:
  Blanks() {
    for (int b = 0; b < 256; ++b) blank_[b] = std::isspace(b) != 0;
  }
  bool operator()(char c) const { return blank_[static_cast<unsigned char>(c)]; }

 private:
  bool blank_[256];
};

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
// Not a libXpm result: the file is left to libXpm.
constexpr int kDeclined = 1000;

int key_index(std::string_view word) {
  for (int k = 0; k < static_cast<int>(std::size(kColourKeys)); ++k) {
    if (kColourKeys[k].name == word) return k;
  }
  return kNoKey;
}

struct Reader {
  const char* p;
  const char* end;
};

enum class Gap { string, end, odd };

// libXpm's way from one string to the next: everything up to the next '"'
// is skipped, and "/*" opens a comment that runs to the next "*/" (a quote
// inside it is skipped with it). Leaves the reader after the opening quote.
Gap skip_to_string(Reader& r) {
  while (r.p < r.end) {
    const char c = *r.p++;
    if (c == '"') return Gap::string;
    if (c == '/' && r.p < r.end && *r.p == '*') {
      const char* body = r.p + 1;
      const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(r.end - body), kMaxComment);
      const std::string_view scan(body, room);
      const auto close = scan.find("*/");
      if (close == std::string_view::npos) return Gap::odd; // unclosed or too long
      r.p = body + close + 2;
    }
  }
  return Gap::end;
}

// One number of the values line: blanks, then a word of 1 to 9 digits that
// ends at a blank or at the closing quote.
bool next_number(Reader& r, const Blanks& blank, unsigned& value) {
  while (r.p < r.end && blank(*r.p)) ++r.p;
  const char* start = r.p;
  while (r.p < r.end && !blank(*r.p)) ++r.p;
  const std::size_t length = static_cast<std::size_t>(r.p - start);
  if (length == 0 || length > kMaxDigits) return false;
  value = 0;
  for (const char* d = start; d < r.p; ++d) {
    if (*d < '0' || *d > '9') return false;
    value = value * 10 + static_cast<unsigned>(*d - '0');
  }
  return true;
}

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
    seed_ = mix(now ^ reinterpret_cast<uintptr_t>(this)) | 1;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const uint64_t key = pack(codes[i]);
      std::size_t at = hash(key, codes[i]) & mask_;
      while (slots_[at].index != 0) {
        if (same(slots_[at], key, codes[i])) break;
        at = (at + 1) & mask_;
      }
      if (slots_[at].index == 0) slots_[at] = Slot{key, static_cast<uint32_t>(i + 1)};
    }
  }

  // The colour index of the code at `code` (cpp bytes), or -1.
  long find(const char* code) const {
    const uint64_t key = pack(code);
    for (std::size_t at = hash(key, code) & mask_; slots_[at].index != 0; at = (at + 1) & mask_) {
      if (same(slots_[at], key, code)) return static_cast<long>(slots_[at].index) - 1;
    }
    return -1;
  }

 private:
  struct Slot {
    uint64_t key;   // the first (up to) 8 bytes of the code
    uint32_t index; // colour index + 1; 0 is an empty slot
  };

  static uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  }

  uint64_t pack(const char* code) const {
    uint64_t key = 0;
    std::memcpy(&key, code, cpp_ < 8 ? cpp_ : 8);
    return key;
  }

  std::size_t hash(uint64_t key, const char* code) const {
    uint64_t h = mix(key * seed_);
    for (unsigned at = 8; at < cpp_; at += 8) {
      uint64_t more = 0;
      std::memcpy(&more, code + at, cpp_ - at < 8 ? cpp_ - at : 8);
      h = mix(h ^ more * seed_);
    }
    return static_cast<std::size_t>(h);
  }

  bool same(const Slot& slot, uint64_t key, const char* code) const {
    if (slot.key != key) return false;
    return cpp_ <= 8 || std::memcmp(codes_[slot.index - 1] + 8, code + 8, cpp_ - 8) == 0;
  }

  const std::vector<const char*>& codes_;
  unsigned cpp_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  uint64_t seed_ = 1;
};

// Codes drawn from a small set of characters at each position, as writers
// make them (WriteXpm and ImageMagick count through one alphabet), number
// densely: the characters of each position are ranked, and the ranks form a
// mixed-radix number that indexes a plain table, first character lowest so
// that colours written one after the other lie side by side. The table is a
// fraction of a hash table's size, so lookups mostly stay in the cache. Used
// only while it holds at most a few entries per colour.
class DenseCodeIndex {
 public:
  static constexpr unsigned kMaxCpp = 4;

  // False when the codes are too sparse for a table of their size.
  bool build(const std::vector<const char*>& codes, unsigned cpp) {
    cpp_ = cpp;
    uint64_t entries = 1;
    for (unsigned j = 0; j < cpp; ++j) {
      bool used[256] = {};
      for (const char* code : codes) used[static_cast<unsigned char>(code[j])] = true;
      int16_t next = 0;
      for (unsigned b = 0; b < 256; ++b) rank_[j][b] = used[b] ? next++ : int16_t{-1};
      radix_[j] = static_cast<uint32_t>(next);
      entries *= radix_[j];
    }
    if (entries > std::max<uint64_t>(4 * uint64_t{codes.size()}, 1u << 16)) return false;
    table_.assign(static_cast<std::size_t>(entries), -1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      int32_t& slot = table_[static_cast<std::size_t>(code_number(codes[i]))];
      if (slot < 0) slot = static_cast<int32_t>(i); // the first colour of a code wins
    }
    return true;
  }

  // The colour index of the code at `code`, or -1.
  long find(const char* code) const {
    const long number = code_number(code);
    return number < 0 ? -1 : table_[static_cast<std::size_t>(number)];
  }

 private:
  long code_number(const char* code) const {
    long number = 0;
    for (unsigned j = cpp_; j-- > 0;) {
      const int rank = rank_[j][static_cast<unsigned char>(code[j])];
      if (rank < 0) return -1;
      number = number * radix_[j] + rank;
    }
    return number;
  }

  unsigned cpp_ = 0;
  int16_t rank_[kMaxCpp][256] = {};
  uint32_t radix_[kMaxCpp] = {};
  std::vector<int32_t> table_;
};

// The pixel rows: width x cpp bytes after the opening quote of each, looked
// up by `find` (a colour index, or -1 for a code of no colour).
template <typename Find>
int parse_rows(Reader& r, unsigned width, unsigned height, unsigned cpp, const Find& find, unsigned* out) {
  const std::size_t rowBytes = std::size_t{width} * cpp;
  for (unsigned y = 0; y < height; ++y) {
    if (y > 0) {
      // The rest of the previous row, up to its closing quote.
      const char* close =
          static_cast<const char*>(std::memchr(r.p, '"', static_cast<std::size_t>(r.end - r.p)));
      if (close == nullptr) return XpmFileInvalid;
      r.p = close + 1;
    }
    switch (skip_to_string(r)) {
      case Gap::odd:
        return kDeclined;
      case Gap::end:
        return XpmFileInvalid;
      case Gap::string:
        break;
    }
    // libXpm reads width x cpp bytes on, past the closing quote if the row
    // is short: no code holds a quote, so a short row fails at it.
    if (static_cast<std::size_t>(r.end - r.p) < rowBytes) return XpmFileInvalid;
    const char* code = r.p;
    for (unsigned x = 0; x < width; ++x, code += cpp) {
      const long found = find(code);
      if (found < 0) return XpmFileInvalid;
      *out++ = static_cast<unsigned>(found);
    }
    r.p += rowBytes;
  }
  return XpmSuccess;
}

// One colour line after its code, up to the closing quote or the end of the
// file. libXpm reads words (runs of non-blanks); a key word opens a value,
// the words after it are the value joined by single blanks, and the word
// right after a key is always a value, even when it spells a key. A key
// given twice keeps its last value. A line whose first word is no key, or
// with no word at all, makes the file invalid.
int parse_colour_words(std::string_view line, const Blanks& blank, CommonXpmImage& out, XpmColor& colour) {
  int current = kNoKey;
  bool lastWasKey = false;
  std::string value;
  // A key given twice: the last value stays (libXpm leaks the first).
  auto flush = [&] { colour.*kColourKeys[current].field = out.keep(value); };
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    const std::string_view word = line.substr(start, at - start);
    const int key = lastWasKey ? kNoKey : key_index(word);
    if (key != kNoKey) {
      if (current != kNoKey) flush();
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
  flush();
  return XpmSuccess;
}

// Parses the colour table and the pixels, the values line already read.
// nullopt: declined.
std::optional<int> parse_body(Reader& r, const Blanks& blanks, unsigned width, unsigned height,
                              unsigned ncolors, unsigned cpp, CommonXpmImage& out) {
  // libXpm's own bounds, in its order: the colour table, then the pixels.
  if (ncolors >= UINT_MAX / sizeof(XpmColor)) return XpmNoMemory;
  if (!out.allocate_table(ncolors)) return XpmNoMemory;

  // Reserved, not filled: a short file may claim any number of colours, and
  // libXpm's calloc of its table does not touch the memory either.
  std::vector<const char*> codes;
  codes.reserve(ncolors);
  for (unsigned i = 0; i < ncolors; ++i) {
    // The reader stands after the closing quote of the previous string.
    switch (skip_to_string(r)) {
      case Gap::odd:
        return std::nullopt;
      case Gap::end:
        return XpmFileInvalid;
      case Gap::string:
        break;
    }
    // libXpm takes the next cpp bytes as the code, whatever they are; a quote
    // or a NUL among them puts its reading out of step with the strings.
    const std::size_t have = std::min<std::size_t>(cpp, static_cast<std::size_t>(r.end - r.p));
    const std::string_view code(r.p, have);
    if (code.find('"') != std::string_view::npos || code.find('\0') != std::string_view::npos)
      return std::nullopt;
    if (have < cpp) return XpmFileInvalid;
    codes.push_back(r.p);
    r.p += cpp;

    const char* close =
        static_cast<const char*>(std::memchr(r.p, '"', static_cast<std::size_t>(r.end - r.p)));
    const char* lineEnd = close != nullptr ? close : r.end;
    const std::string_view line(r.p, static_cast<std::size_t>(lineEnd - r.p));
    if (line.size() > kMaxColourLine || line.find('\0') != std::string_view::npos) return std::nullopt;

    XpmColor& colour = out.image.colorTable[i];
    colour.string = out.keep(code);
    if (const int status = parse_colour_words(line, blanks, out, colour); status != XpmSuccess) return status;
    r.p = close != nullptr ? close + 1 : r.end;
  }

  if ((height > 0 && width >= UINT_MAX / height) || width * height >= UINT_MAX / sizeof(unsigned)) {
    return XpmNoMemory;
  }
  const std::size_t pixelCount = std::size_t{width} * height;
  if (!out.allocate_data(sizeof(unsigned) * pixelCount)) return XpmNoMemory;
  // Once its colours are read, libXpm takes an image of 0 x 0 pixels and
  // refuses one with only one side 0.
  if (pixelCount == 0) {
    if (width != 0 || height != 0) return XpmFileInvalid;
    out.image.cpp = cpp;
    return XpmSuccess;
  }

  // cpp 1 and 2: libXpm's direct tables, where a later colour of the same
  // code replaces an earlier one. cpp 3 and more: the first one stays.
  int status = XpmSuccess;
  if (cpp <= 2) {
    std::vector<int32_t> direct(cpp == 1 ? 256 : 65536, -1);
    const auto number = [cpp](const char* code) {
      const auto* c = reinterpret_cast<const unsigned char*>(code);
      return cpp == 1 ? c[0] : c[0] | c[1] << 8;
    };
    for (unsigned i = 0; i < ncolors; ++i) direct[number(codes[i])] = static_cast<int32_t>(i);
    status = parse_rows(
        r, width, height, cpp, [&](const char* code) -> long { return direct[number(code)]; },
        out.image.data);
  } else if (DenseCodeIndex dense; cpp <= DenseCodeIndex::kMaxCpp && dense.build(codes, cpp)) {
    status = parse_rows(
        r, width, height, cpp, [&](const char* code) { return dense.find(code); }, out.image.data);
  } else {
    const CodeIndex hashed(codes, cpp);
    status = parse_rows(
        r, width, height, cpp, [&](const char* code) { return hashed.find(code); }, out.image.data);
  }
  if (status == kDeclined) return std::nullopt;
  if (status != XpmSuccess) return status;

  out.image.width = width;
  out.image.height = height;
  out.image.cpp = cpp;
  return XpmSuccess;
}

// The header and the values line: false unless the file is of the common
// form and within the scope; otherwise leaves the reader after the values
// line's closing quote.
bool parse_head(Reader& r, OwnParserScope scope, const Blanks& blanks, unsigned& width, unsigned& height,
                unsigned& ncolors, unsigned& cpp) {
  const std::string_view text(r.p, static_cast<std::size_t>(r.end - r.p));
  if (text.substr(0, kMagic.size()) != kMagic) return false;
  // libXpm reads the first two words ("/*", "XPM") and skips on from the
  // blank after the second, so "*/" is text before the first string.
  r.p += kMagic.size() - 3;
  if (skip_to_string(r) != Gap::string) return false;
  const char* close = static_cast<const char*>(std::memchr(r.p, '"', static_cast<std::size_t>(r.end - r.p)));
  if (close == nullptr) return false;
  // Whatever follows the four numbers in the values line (a hot spot,
  // XPMEXT) does not reach the record, and libXpm does not read extensions
  // when it is given no info record.
  Reader values{r.p, close};
  if (!next_number(values, blanks, width) || !next_number(values, blanks, height) ||
      !next_number(values, blanks, ncolors) || !next_number(values, blanks, cpp)) {
    return false;
  }
  r.p = close + 1;

  if (cpp == 0 || cpp > kMaxCharsPerPixel || ncolors == 0) return false;
  // libXpm's direct tables: 256 entries for one character (it refuses more
  // colours), 16-bit indices for two.
  if ((cpp == 1 && ncolors > 256) || (cpp == 2 && ncolors > 65535)) return false;
  if (scope == OwnParserScope::hashed_codes && (cpp < 3 || ncolors <= 4)) return false;
  return true;
}

} // namespace

CommonXpmImage::CommonXpmImage() {
  std::memset(&image, 0, sizeof image);
}

CommonXpmImage::~CommonXpmImage() {
  clear();
}

void CommonXpmImage::clear() {
  std::free(image.colorTable);
  std::free(image.data);
  std::memset(&image, 0, sizeof image);
  blocks_.clear();
  left_ = 0;
}

bool CommonXpmImage::allocate_table(unsigned ncolors) {
  image.colorTable = static_cast<XpmColor*>(std::calloc(ncolors, sizeof(XpmColor)));
  if (image.colorTable == nullptr) return false;
  image.ncolors = ncolors;
  return true;
}

bool CommonXpmImage::allocate_data(std::size_t bytes) {
  image.data = static_cast<unsigned*>(std::malloc(bytes));
  return image.data != nullptr;
}

char* CommonXpmImage::keep(std::string_view s) {
  constexpr std::size_t kBlock = 64 * 1024;
  if (s.size() + 1 > left_) {
    const std::size_t size = std::max(kBlock, s.size() + 1);
    blocks_.emplace_back(new char[size]);
    next_ = blocks_.back().get();
    left_ = size;
  }
  char* copy = next_;
  std::memcpy(copy, s.data(), s.size());
  copy[s.size()] = '\0';
  next_ += s.size() + 1;
  left_ -= s.size() + 1;
  return copy;
}

std::optional<int> parse_common_xpm(std::string_view text, OwnParserScope scope, CommonXpmImage& out) {
  out.clear();
  Reader r{text.data(), text.data() + text.size()};
  unsigned width = 0;
  unsigned height = 0;
  unsigned ncolors = 0;
  unsigned cpp = 0;
  const Blanks blanks;
  if (!parse_head(r, scope, blanks, width, height, ncolors, cpp)) return std::nullopt;
  // The colour table and the indices are allocated as libXpm allocates
  // them and fail with its XpmNoMemory. Our own tables have no counterpart
  // in libXpm, which may still have memory enough: the file goes to it.
  std::optional<int> status;
  try {
    status = parse_body(r, blanks, width, height, ncolors, cpp, out);
  } catch (const std::bad_alloc&) {
    status = std::nullopt;
  }
  if (status != XpmSuccess) out.clear();
  return status;
}

std::optional<int> read_common_xpm_file(const char* fileName, OwnParserScope scope, CommonXpmImage& out) {
  out.clear();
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
  std::unique_ptr<char[]> text;
  std::size_t size = 0;
  std::size_t capacity = 0;
  try {
    std::size_t wanted = 64 * 1024;
    bool headChecked = false;
    while (true) {
      if (size == capacity) {
        const std::size_t grown = std::max(wanted, 2 * capacity);
        std::unique_ptr<char[]> bigger(new char[grown]);
        if (size > 0) std::memcpy(bigger.get(), text.get(), size);
        text = std::move(bigger);
        capacity = grown;
      }
      const ssize_t got = read(fd, text.get() + size, capacity - size);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
      if (!headChecked) {
        headChecked = true;
        Reader head{text.get(), text.get() + size};
        unsigned w = 0, h = 0, n = 0, cpp = 0;
        if (!parse_head(head, scope, Blanks(), w, h, n, cpp)) return std::nullopt;
        // The rest in one read, unless the file grows meanwhile.
        const auto fileSize = static_cast<uint64_t>(st.st_size);
        if (fileSize >= size && fileSize < SIZE_MAX) wanted = static_cast<std::size_t>(fileSize) + 1;
      }
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt; // libXpm reads the file piece by piece
  }
  return parse_common_xpm(std::string_view(text.get(), size), scope, out);
}

} // namespace xpmimage
