// The per-file state behind the opaque zor_handle, shared by the handle,
// video and audio code. Tests include it to look at and steer internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "container/file_io.h"
#include "container/format.h"
#include "zormedia.h"

namespace zor::container {

// A heap buffer that reports failure instead of throwing.
class Buffer {
 public:
  // At least n bytes, contents kept; new bytes are zero unless zero is
  // false (for scratch space that is written before it is read). False
  // when memory is short.
  bool reserve(size_t n, bool zero = true);
  void swap(Buffer& other) noexcept {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
  }
  void reset() {
    data_.reset();
    size_ = 0;
  }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  explicit operator bool() const { return bool(data_); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

struct IndexState {
  zor_index_block block{};    // the block held in memory
  int32_t used_entries = 0;   // writer: entries filled in the block
  int64_t block_offset = 0;   // writer: where the block is reserved; 0 = none yet
  int32_t stream_written = 0; // writer: 1 once the stream was written to
  uint32_t loaded_block = 0;  // reader: number in the chain of the block held
  bool block_valid = false;   // reader: block holds what loaded_block names
  uint32_t next_item = 0;     // reader: next chunk to read
};

enum class Mode { clear, reading, writing };

} // namespace zor::container

// Field order follows the file's own records: the header first, then the
// file, the two index states and the stream state.
struct zor_handle {
  zor_header header{};
  zor::container::File file;
  zor::container::IndexState video_index;
  zor::container::IndexState audio_index;

  double frame_rate = 0.0;
  uint32_t frame_size = 0;
  bool frame_size_ok = true; // false: the geometry exceeds 32-bit sizes
  uint32_t frames_to_skip = 0;
  // The frame sits behind some bytes of room, so that the writer can swap
  // it with an output buffer laid out as a whole chunk.
  zor::container::Buffer frame_buffer;
  zor::container::Buffer scratch; // writer: chunk output; reader: coded payload
  // Reader: a stored frame was read straight into the caller's buffer and
  // frame_buffer lags behind; the frame's bytes lie at this offset.
  int64_t stale_frame_offset = 0;
  zor::container::Buffer palette;
  int64_t last_palette_offset = 0;
  int32_t palette_changed = 0;

  uint64_t sample_frame_bytes = 0;
  uint32_t block_count = 0;
  zor::container::Buffer block_buffer; // AUD header room + one block of samples
  uint32_t block_pos = 0;
  uint32_t block_len = 0;
  uint32_t block_skip = 0;

  zor::container::Mode mode = zor::container::Mode::clear;
  int64_t write_end = 0;     // writer: end of the file, where the next chunk goes
  int64_t file_size = 0;     // reader: size of the file at open
  bool write_failed = false; // writer: a write fell short; the file is not whole
};

namespace zor::container {

// Block bytes of the handle's audio format, 0 when block_frames or the
// sample frame is 0; false when a block would exceed kMaxBlockBytes.
inline constexpr uint64_t kMaxBlockBytes = 0x7FFFFFFF;
bool block_bytes(const zor_handle& h, uint64_t& bytes);

// Writer: records a new chunk of the stream in its index (reserving the
// first block, or chaining a new one when 64 entries are used) and returns
// the chunk's offset. False when a full index block could not be written.
// The caller copies s.block_offset into the header when the stream had no
// block yet.
bool record_chunk(zor_handle& h, IndexState& s, int64_t& chunk_offset);

// Reader: brings the index block holding chunk n into memory and gives the
// chunk's offset. False (a read failure) when the chain ends or loops, a
// block cannot be read whole, or the entry is not a chunk offset.
bool locate_chunk(zor_handle& h, IndexState& s, int64_t first_block_offset, uint32_t n,
                  int64_t& chunk_offset);

bool read_index_block(zor_handle& h, int64_t offset, zor_index_block& out);
bool write_index_block(zor_handle& h, const IndexState& s);

// Audio: writes the collected block as an AUD chunk of block_len bytes.
bool write_audio_chunk(zor_handle& h, uint32_t payload_bytes);

} // namespace zor::container
