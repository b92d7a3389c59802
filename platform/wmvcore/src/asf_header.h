// What the ASF Header Object says about the whole file, read by ourselves:
// FFmpeg does not expose the seekable flag, and "Duration" is defined by the
// File Properties Object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wmv {

struct AsfFileInfo {
  uint64_t play_duration = 0; // 100 ns, preroll included
  uint64_t send_duration = 0; // 100 ns
  uint64_t preroll_ms = 0;
  uint32_t flags = 0; // bit 0 broadcast, bit 1 seekable
  bool seekable() const { return (flags & 2) != 0; }
  // Play duration less preroll, 100 ns; 0 when the preroll is the larger.
  uint64_t duration() const {
    const uint64_t preroll = preroll_ms * 10000;
    return play_duration > preroll ? play_duration - preroll : 0;
  }
};

// Parses a Header Object held in `data` (the first bytes of a file of
// `file_size` bytes). Every offset is bounded by the object sizes, `size`
// and `file_size`. False when it is not ASF or has no sound File Properties
// Object.
bool parse_asf_header(const uint8_t* data, size_t size, uint64_t file_size, AsfFileInfo* out);

// Reads the start of the file at `path` and parses it.
bool read_asf_file_info(const std::string& path, AsfFileInfo* out);

// Rewrites the play duration of a finished file so that it ends exactly at
// `duration` (100 ns) after the preroll. False when the file has no sound
// header or cannot be written.
bool patch_play_duration(const std::string& path, uint64_t duration);

} // namespace wmv
