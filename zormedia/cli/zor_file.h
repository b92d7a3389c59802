// Reading a ZOR file's structure byte by byte, beside the library: the
// header, the index chains and the chunk headers. info, check and repair
// need offsets and per-chunk facts that the library's calls do not report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zormedia.h"

namespace zorcli {

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int64_t le64(const uint8_t* p) {
  return int64_t(uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32);
}

constexpr uint32_t kVidHeader = 36;
constexpr uint32_t kAudHeader = 28;
constexpr uint32_t kPalHeader = 24;
constexpr uint32_t kChunkVersion = 0x01000000u;

// The largest frame the tool takes on (a 16384 x 16384 picture at 32 bits):
// a hostile header must not make it ask for more memory than any real
// picture needs.
constexpr uint64_t kMaxFrameBytes = 1ull << 30;

// The header fields, read field by field (a short header leaves the rest 0).
struct Header {
  bool magic_ok = false;
  uint32_t header_size = 0, version = 0, required_version = 0;
  int64_t video_index_offset = 0;
  uint32_t video_method = 0, frame_count = 0, width = 0, height = 0, bits_per_pixel = 0;
  uint32_t rate_int = 0, rate_frac = 0, key_interval = 0;
  int64_t audio_index_offset = 0;
  uint32_t audio_format = 0, sample_count = 0, sample_rate = 0, channels = 0, bits_per_sample = 0,
           block_frames = 0;
  double rate() const { return double(rate_int) + double(rate_frac) / 1e9; }
  uint32_t frame_size() const;
};

struct VidInfo {
  uint32_t header_size = 0, payload_size = 0, coding = 0, palette_follows = 0;
  int64_t palette_offset = 0;
};

struct AudInfo {
  uint32_t payload_size = 0, audio_format = 0, block_frames = 0;
};

// An open file read with pread; every read is bounded by the file's size.
class RawFile {
 public:
  explicit RawFile(const std::string& name); // throws Failure (bad input)
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  int64_t size() const { return size_; }
  // Reads n bytes at offset; false when they are not all there.
  bool read(int64_t offset, void* to, size_t n) const;
  Header header() const;

  // Follows a stream's index chain and returns the offsets of its first
  // `count` chunks. Stops early (and sets *fault to a text) at an entry of
  // 0, a block that points outside the file or a chain that loops.
  std::vector<int64_t> index(int64_t first_block, uint32_t count, std::string* fault) const;

  bool vid_at(int64_t offset, VidInfo& v) const;
  bool aud_at(int64_t offset, AudInfo& a) const;

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

} // namespace zorcli
