/*
 * Walks the objects inside an ASF Header Object to find the File Properties Object, then either
 * reads its durations, preroll and flags or rewrites its play duration in place. Both paths share
 * one walk, whose checks let the callers use the returned offset directly. Reading loads the whole
 * stated header, up to 64 MiB, while patching looks only at the first 64 KiB.
 */
#include "asf_header.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace wmv {

namespace {

// GUIDs as stored in the file: the first three fields little-endian.
constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

constexpr size_t kHeaderFixed = 30; // GUID, size, count, two reserved bytes
constexpr size_t kObjectFixed = 24; // GUID, size
constexpr size_t kFilePropertiesSize = 104;
// A header larger than this is refused rather than read into memory.
constexpr uint64_t kMaxHeader = 64u << 20;

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Offset of the File Properties Object inside a Header Object held in
// `data`, or 0 when there is none or the header is damaged.
static uint64_t file_properties_offset(const uint8_t* data, size_t size, uint64_t file_size) {
  if (!data || size < kHeaderFixed || std::memcmp(data, kHeaderObject, 16) != 0) return 0;
  const uint64_t header_size = le64(data + 16);
  if (header_size < kHeaderFixed || header_size > file_size) return 0;
  const uint64_t limit = header_size < size ? header_size : size;
  const uint32_t count = le32(data + 24);
  uint64_t pos = kHeaderFixed;
  for (uint32_t i = 0; i < count && pos + kObjectFixed <= limit; ++i) {
    const uint8_t* obj = data + pos;
    const uint64_t obj_size = le64(obj + 16);
    // A size below 24 could stall the walk. Comparing with the bytes left, instead of adding to
    // pos, keeps a huge 64-bit size from wrapping, and pos never passes limit.
    if (obj_size < kObjectFixed || obj_size > limit - pos) return 0;
    // The 104-byte minimum covers the furthest field callers read, the flags at 88 to 91.
    // Returning 0 can mean failure because the first object starts at 30.
    if (std::memcmp(obj, kFilePropertiesObject, 16) == 0) return obj_size < kFilePropertiesSize ? 0 : pos;
    pos += obj_size;
  }
  return 0;
}

bool parse_asf_header(const uint8_t* data, size_t size, uint64_t file_size, AsfFileInfo* out) {
  const uint64_t at = file_properties_offset(data, size, file_size);
  if (at == 0) return false;
  const uint8_t* obj = data + at;
  out->play_duration = le64(obj + 64);
  out->send_duration = le64(obj + 72);
  out->preroll_ms = le64(obj + 80);
  out->flags = le32(obj + 88);
  return true;
}

namespace {
// Closes the file also when an allocation between open and close throws.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
} // namespace

bool read_asf_file_info(const std::string& path, AsfFileInfo* out) {
  const File file(std::fopen(path.c_str(), "rb"));
  std::FILE* f = file.get();
  if (!f) return false;
  bool ok = false;
  uint8_t fixed[kHeaderFixed];
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    std::rewind(f);
    if (end > 0 && std::fread(fixed, 1, sizeof fixed, f) == sizeof fixed &&
        std::memcmp(fixed, kHeaderObject, 16) == 0) {
      const auto file_size = static_cast<uint64_t>(end);
      uint64_t header_size = le64(fixed + 16);
      // This only bounds the read: the copied bytes keep the stated size, so parse_asf_header
      // still refuses a header that claims more than the file holds.
      if (header_size > file_size) header_size = file_size;
      if (header_size >= kHeaderFixed && header_size <= kMaxHeader) {
        std::vector<uint8_t> buf(static_cast<size_t>(header_size));
        std::memcpy(buf.data(), fixed, sizeof fixed);
        const size_t rest = buf.size() - sizeof fixed;
        if (std::fread(buf.data() + sizeof fixed, 1, rest, f) == rest)
          ok = parse_asf_header(buf.data(), buf.size(), file_size, out);
      }
    }
  }
  return ok;
}

bool patch_play_duration(const std::string& path, uint64_t duration) {
  // Allocated before the file is opened, since a throw after that would leak the raw handle.
  std::vector<uint8_t> buf(64 * 1024);
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    std::rewind(f);
    const size_t n = std::fread(buf.data(), 1, buf.size(), f);
    const uint64_t at = end > 0 ? file_properties_offset(buf.data(), n, uint64_t(end)) : 0;
    if (at) {
      // Preroll is in milliseconds, the rest in 100 ns units: a duration of 20000000 (2 s) with a
      // preroll of 3000 stores 50000000, from which AsfFileInfo::duration() gets 20000000 back.
      const uint64_t play = duration + le64(buf.data() + at + 80) * 10000;
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(play >> (8 * i));
      // The seek is also what C requires between reading and writing on one stream.
      ok = std::fseek(f, long(at + 64), SEEK_SET) == 0 && std::fwrite(bytes, 1, 8, f) == 8;
    }
  }
  // fclose comes first so that it runs even after a failure; it flushes the buffered bytes, so a
  // late write error also gives false.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

} // namespace wmv
