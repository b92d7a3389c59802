// Our own reading of the common XPM 3 form into libXpm's XpmImage record.
//
// libXpm finds pixel codes of three or more characters through a hash table
// whose function (h * 31 + c) puts every three-character code into one band
// of some 93,000 slots, however large the table grows. Past about 90,000
// colours the filled slots merge into one run that every lookup walks, so a
// photograph takes minutes to read, and a file made to collide takes as long
// as its author likes. This parser gives exactly the record libXpm would
// give for the files it takes, in time linear in the file's size, and
// declines every file outside the form it knows so that libXpm reads those
// itself.
#pragma once

#include <X11/xpm.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace xpmimage {

enum class OwnParserScope {
  // Only files that libXpm would look up through its hash table: three or
  // more characters per pixel and more than four colours. Every other file
  // libXpm reads through a direct table or a search of at most four codes,
  // linear in the file's size, so there is nothing to gain there.
  hashed_codes,
  // Every file of the form this parser knows, whatever its colours and
  // characters per pixel (the differential tests use this).
  every_file,
};

// The record our parser makes, and the storage behind it. The colour strings
// share a few large blocks (one allocation per string costs more than the
// rest of the parse), so the record is freed here, never by XpmFreeXpmImage.
class CommonXpmImage {
 public:
  CommonXpmImage();
  ~CommonXpmImage();
  CommonXpmImage(const CommonXpmImage&) = delete;
  CommonXpmImage& operator=(const CommonXpmImage&) = delete;

  // For the parser: the colour table and the indices are allocated as
  // libXpm allocates them, so that both run out of memory alike.
  void clear();
  bool allocate_table(unsigned ncolors);
  bool allocate_data(std::size_t bytes);
  char* keep(std::string_view s); // throws std::bad_alloc

  XpmImage image;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// Parses the bytes of a whole file. On a result (a libXpm result code) the
// record is what XpmReadFileToXpmImage would have made of the same bytes:
// filled on XpmSuccess, zeroed otherwise. nullopt: the file is outside the
// form or the scope, or memory ran out for what only this parser allocates;
// the record is zeroed.
std::optional<int> parse_common_xpm(std::string_view text, OwnParserScope scope, CommonXpmImage& out);

// The same for a file by name, as libXpm would open it. Declines (nullopt)
// whenever libXpm would do more than read one regular file: a name ending in
// ".Z" or ".gz" (libXpm decompresses those through an outside program), a
// file that cannot be opened (libXpm then also looks for name.Z and name.gz),
// anything but a regular file, or a read error.
std::optional<int> read_common_xpm_file(const char* fileName, OwnParserScope scope, CommonXpmImage& out);

} // namespace xpmimage
