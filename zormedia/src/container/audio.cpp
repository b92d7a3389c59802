// Audio: sample frames collected into fixed-size blocks, one AUD chunk per
// block, and cut back into the caller's amounts on reading.
#include <cstring>

#include "container/handle.h"
#include "zor_guard.h"

namespace zor::container {

// block_buffer holds the AUD header in front of the samples, so a block
// reaches the file in one write.
bool write_audio_chunk(zor_handle& h, uint32_t payload_bytes) {
  // The write is attempted even when the index entry failed, and write_end moves past the full
  // chunk even after a short write. Either failure sets write_failed, which this function never
  // clears.
  int64_t chunk = 0;
  const bool index_ok = record_chunk(h, h.audio_index, chunk);
  // Zero means not set yet, so the header keeps the first nonzero block offset and later index
  // blocks leave it alone.
  if (h.header.audio_index_offset == 0) h.header.audio_index_offset = h.audio_index.block_offset;
  uint8_t raw[kAudHeaderSize];
  encode_aud_header(make_aud_header(payload_bytes, h.header.audio_format, h.header.block_frames), raw);
  std::memcpy(h.block_buffer.data(), raw, sizeof raw);
  const size_t total = kAudHeaderSize + size_t(payload_bytes);
  const size_t done = h.file.write_at(chunk, h.block_buffer.data(), total);
  h.write_end = chunk + int64_t(total);
  if (done != total || !index_ok) {
    h.write_failed = true;
    return false;
  }
  return true;
}

namespace {

// Fills the pending block and writes it out each time it is full; the remainder waits in
// block_buffer with its size in block_len. With 4096-byte blocks, 1000 bytes pending and 8000 new
// ones, 3096 bytes complete the first block, 4096 make a second and 808 stay pending.
int32_t write_samples(zor_handle& h, const uint8_t* data, int32_t frames, uint32_t* bytes_written) {
  uint64_t bb = 0;
  if (h.mode != Mode::writing || frames < 0 || h.header.block_frames == 0 || !block_bytes(h, bb))
    return ZOR_ERROR_ARGUMENT;
  if (uint64_t(h.header.sample_count) + uint64_t(frames) > UINT32_MAX)
    return ZOR_ERROR_ARGUMENT; // the count could not be stored
  // Reserved before sample_count changes, so a failed allocation leaves the count as it was.
  if (!h.block_buffer.reserve(kAudHeaderSize + size_t(bb))) return ZOR_ERROR_MEMORY;
  h.header.sample_count += uint32_t(frames);
  h.audio_index.stream_written = 1;

  uint64_t m = uint64_t(frames) * h.sample_frame_bytes;
  if (m == 0) return ZOR_OK;
  uint8_t* block = h.block_buffer.data() + kAudHeaderSize;
  // At least 1, since block_len stays below bb between calls: input that exactly fills the block
  // is written at once.
  uint64_t room = bb - h.block_len;
  if (m < room) {
    std::memcpy(block + h.block_len, data, size_t(m));
    h.block_len += uint32_t(m);
    return ZOR_OK;
  }
  bool failed = false;
  uint64_t written = 0;
  do {
    std::memcpy(block + h.block_len, data, size_t(room));
    data += room;
    m -= room;
    if (write_audio_chunk(h, uint32_t(bb)))
      written += kAudHeaderSize + bb;
    else
      failed = true;
    // The block is emptied even if its write failed. The loop goes on through the rest of the
    // input, and the error is returned only at the end.
    h.block_len = 0;
    room = bb;
  } while (m >= bb);
  std::memcpy(block, data, size_t(m));
  h.block_len = uint32_t(m);
  // Counts headers as well as samples, for successfully written chunks only, and saturates rather
  // than wraps.
  if (bytes_written) *bytes_written = written > UINT32_MAX ? UINT32_MAX : uint32_t(written);
  return failed ? ZOR_ERROR_WRITE : ZOR_OK;
}

// Loads audio block next_item into block_buffer (behind the header room).
int32_t load_block(zor_handle& h, uint64_t bb, uint32_t& payload) {
  int64_t chunk = 0;
  if (!locate_chunk(h, h.audio_index, h.header.audio_index_offset, h.audio_index.next_item, chunk))
    return ZOR_ERROR_READ;
  uint8_t raw[kAudHeaderSize];
  if (h.file.read_at(chunk, raw, sizeof raw) != sizeof raw) return ZOR_ERROR_READ;
  const AudHeader aud = decode_aud_header(raw);
  const int64_t data = chunk + kAudHeaderSize;
  // A block never holds more than block bytes, and its bytes must be in
  // the file; the buffer grows to the largest block met, so a hostile
  // block_frames cannot force a huge allocation.
  if (aud.payload_size > bb || int64_t(aud.payload_size) > h.file_size - data) return ZOR_ERROR_READ;
  if (!h.block_buffer.reserve(kAudHeaderSize + size_t(aud.payload_size))) return ZOR_ERROR_MEMORY;
  if (h.file.read_at(data, h.block_buffer.data() + kAudHeaderSize, aud.payload_size) != aud.payload_size)
    return ZOR_ERROR_READ;
  // Set only on success; next_item is left for the caller to advance.
  payload = aud.payload_size;
  return ZOR_OK;
}

// Serves the rest of the buffered block first, then loads further blocks until the request is met
// or the blocks run out. If a load fails, frames_read still reports what was copied before it,
// alongside the error.
int32_t read_samples(zor_handle& h, uint8_t* dest, int32_t frames, int32_t& frames_read) {
  uint64_t bb = 0;
  if (h.mode != Mode::reading || h.header.audio_format == 0) return ZOR_ERROR_ARGUMENT;
  if (h.header.block_frames == 0 || !block_bytes(h, bb)) return ZOR_ERROR_ARGUMENT;
  if (frames <= 0 || h.sample_frame_bytes == 0) return ZOR_OK;
  if (!dest) return ZOR_ERROR_ARGUMENT;
  const uint64_t want = uint64_t(frames) * h.sample_frame_bytes;
  uint64_t copied = 0;

  // The rest of the block a previous call began; the buffer is empty
  // until a block has been read.
  if (h.block_pos > 0) {
    const uint8_t* block = h.block_buffer.data() + kAudHeaderSize;
    const uint64_t avail = h.block_len - h.block_pos;
    if (want <= avail) {
      std::memcpy(dest, block + h.block_pos, size_t(want));
      // Zero stands for nothing left over, so a block used up exactly must reset the position and
      // not leave it at the block's end.
      h.block_pos = want == avail ? 0 : h.block_pos + uint32_t(want);
      frames_read = frames;
      return ZOR_OK;
    }
    std::memcpy(dest, block + h.block_pos, size_t(avail));
    h.block_pos = 0;
    copied = avail;
  }
  int32_t status = ZOR_OK;
  IndexState& s = h.audio_index;
  while (s.next_item < h.block_count) {
    uint32_t payload = 0;
    status = load_block(h, bb, payload);
    if (status != ZOR_OK) break;
    const uint8_t* block = h.block_buffer.data() + kAudHeaderSize;
    // From here next_item names the block after the one in the buffer.
    ++s.next_item;
    h.block_len = payload;
    // The skip left by a seek can span short blocks: with 300 bytes to skip and a payload of 200,
    // this block yields nothing and 100 carry over.
    if (payload <= h.block_skip) {
      h.block_skip -= payload;
    } else {
      uint64_t take = payload - h.block_skip;
      if (copied + take > want) {
        take = want - copied;
        // Set before block_skip is cleared, as the position counts from the block's start. A skip
        // of 100 and a take of 50 resume at 150.
        h.block_pos = h.block_skip + uint32_t(take);
      }
      std::memcpy(dest + copied, block + h.block_skip, size_t(take));
      copied += take;
      h.block_skip = 0;
    }
    if (copied >= want) break;
  }
  // Whole frames only; trailing bytes of a partial frame are not counted.
  frames_read = int32_t(copied / h.sample_frame_bytes);
  return status;
}

} // namespace
} // namespace zor::container

using namespace zor::container;

extern "C" {

ZOR_API int32_t zor_audio_write_ex(zor_handle* handle, const void* data, int32_t frames,
                                   uint32_t* bytes_written) {
  // Cleared before any check, so early returns report zero.
  if (bytes_written) *bytes_written = 0;
  if (!handle || !data) return ZOR_ERROR_ARGUMENT;
  return zor::guarded(ZOR_ERROR_MEMORY, [&] {
    return write_samples(*handle, static_cast<const uint8_t*>(data), frames, bytes_written);
  });
}

ZOR_API int32_t zor_audio_write(zor_handle* handle, const void* data, int32_t frames) {
  return zor_audio_write_ex(handle, data, frames, nullptr);
}

ZOR_API int32_t zor_audio_read(zor_handle* handle, void* destination, int32_t frames, int32_t* frames_read) {
  if (!handle || !frames_read) return ZOR_ERROR_ARGUMENT;
  *frames_read = 0;
  return zor::guarded(ZOR_ERROR_MEMORY, [&] {
    return read_samples(*handle, static_cast<uint8_t*>(destination), frames, *frames_read);
  });
}

// Only sets the position; the next read loads the block. With 1024 frames per block and 4-byte
// frames, sample 2500 gives block 2 and a skip of 452 * 4 = 1808 bytes.
ZOR_API void zor_audio_seek(zor_handle* handle, uint32_t sample) {
  if (!handle) return;
  zor_handle& h = *handle;
  uint64_t bb = 0;
  const uint32_t bf = h.header.block_frames;
  if (h.mode != Mode::reading || bf == 0 || !block_bytes(h, bb) || h.block_count == 0) return;
  // Drops the buffered remainder, which the next read would otherwise deliver first.
  h.block_pos = 0;
  if (sample < h.header.sample_count) {
    h.audio_index.next_item = sample / bf;
    h.block_skip = uint32_t((sample % bf) * h.sample_frame_bytes);
  } else {
    // At or past the end, the target is the last frame position of a full block, within the last
    // block.
    h.audio_index.next_item = h.block_count - 1;
    h.block_skip = uint32_t((bf - 1) * h.sample_frame_bytes);
  }
}

} // extern "C"
