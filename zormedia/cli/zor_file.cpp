/*
 * Opens a ZOR file and decodes its little-endian structures into plain structs. A caller takes an
 * index offset and a count from the header, follows the chain to get chunk offsets, then decodes
 * the chunk header at each one. All of these go through one bounded read, which passes its own
 * offset to pread, so calls share no file position.
 */
#include "zor_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"

namespace zorcli {

uint32_t Header::frame_size() const {
  // Bits round up to whole bytes per pixel: 15 gives (15 + 7) / 8 = 2. At 8 bits, 65536 x 65536 is
  // 2^32, one past UINT32_MAX, and returns 0.
  const uint64_t fs = uint64_t(width) * height * ((uint64_t(bits_per_pixel) + 7) / 8);
  return fs > UINT32_MAX ? 0 : uint32_t(fs);
}

RawFile::RawFile(const std::string& name) {
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail_input(name + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    fd_ = -1;
    fail_input(name + ": not a regular file");
  }
  size_ = int64_t(st.st_size);
}

RawFile::~RawFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawFile::read(int64_t offset, void* to, size_t n) const {
  // Subtracting keeps offset + n from overflowing. With size 100 and offset 90, n = 11 exceeds the
  // 10 left and fails.
  if (offset < 0 || offset > size_ || int64_t(n) > size_ - offset) return false;
  auto* p = static_cast<uint8_t*>(to);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, p, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    // 0 means the file has shrunk since size_ was taken.
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
    offset += got;
  }
  return true;
}

Header RawFile::header() const {
  uint8_t b[ZOR_HEADER_SIZE] = {};
  Header h;
  // A header stored shorter than 104 bytes reads with the rest at 0.
  const size_t n = size_t(size_ < int64_t(sizeof b) ? size_ : int64_t(sizeof b));
  if (!read(0, b, n)) return h;
  h.magic_ok = n >= 4 && std::memcmp(b, "ZOR\0", 4) == 0;
  h.header_size = le32(b + 4);
  // Fields past the declared size count as absent even if the file has bytes there: a header_size
  // of 64 clears bytes 64 to 103, so the audio fields become 0.
  if (h.header_size < ZOR_HEADER_SIZE) std::memset(b + h.header_size, 0, ZOR_HEADER_SIZE - h.header_size);
  h.version = le32(b + 8);
  h.required_version = le32(b + 12);
  h.video_index_offset = le64(b + 16);
  h.video_method = le32(b + 24);
  h.frame_count = le32(b + 32);
  h.width = le32(b + 36);
  h.height = le32(b + 40);
  h.bits_per_pixel = le32(b + 44);
  h.rate_int = le32(b + 48);
  h.rate_frac = le32(b + 52);
  h.key_interval = le32(b + 56);
  h.audio_index_offset = le64(b + 64);
  h.audio_format = le32(b + 72);
  h.sample_count = le32(b + 80);
  h.sample_rate = le32(b + 84);
  h.channels = le32(b + 88);
  h.bits_per_sample = le32(b + 92);
  h.block_frames = le32(b + 96);
  return h;
}

std::vector<int64_t> RawFile::index(int64_t first_block, uint32_t count, std::string* fault) const {
  std::vector<int64_t> offsets;
  std::set<int64_t> seen;
  int64_t block = first_block;
  uint8_t b[ZOR_INDEX_BLOCK_SIZE];
  while (offsets.size() < count) {
    // Without the set of visited blocks, a looping chain would repeat offsets until count was
    // reached.
    if (block <= 0 || !seen.insert(block).second || !read(block, b, sizeof b)) {
      if (fault)
        *fault = block <= 0 ? "index chain ends early"
                            : "index block at byte " + std::to_string(block) + " cannot be read";
      break;
    }
    // Entries past count are not looked at, so the last block may be partly empty.
    for (unsigned i = 0; i < ZOR_INDEX_ENTRIES && offsets.size() < count; ++i) {
      const int64_t e = le64(b + 8 * i);
      if (e <= 0) {
        if (fault) *fault = "index entry " + std::to_string(offsets.size()) + " is empty";
        return offsets;
      }
      offsets.push_back(e);
    }
    // A link of 0 is a fault only if more offsets are still needed.
    block = le64(b + 512);
  }
  return offsets;
}

// On false v is left untouched; on true the sizes are as stored, not checked against the file.
bool RawFile::vid_at(int64_t offset, VidInfo& v) const {
  uint8_t b[kVidHeader];
  if (!read(offset, b, sizeof b)) return false;
  v.header_size = le32(b + 4);
  v.payload_size = le32(b + 16);
  v.coding = le32(b + 20);
  v.palette_follows = le32(b + 24);
  v.palette_offset = le64(b + 28);
  return true;
}

bool RawFile::aud_at(int64_t offset, AudInfo& a) const {
  uint8_t b[kAudHeader];
  if (!read(offset, b, sizeof b)) return false;
  a.payload_size = le32(b + 16);
  a.audio_format = le32(b + 20);
  a.block_frames = le32(b + 24);
  return true;
}

} // namespace zorcli
