// Handle life: allocation, open, create, close, the format fields, and the
// index chain shared by both streams.
#include <cstring>
#include <new>

#include "container/handle.h"
#include "zor_guard.h"

namespace zor::container {

bool Buffer::reserve(size_t n, bool zero) {
  if (data_ && size_ >= n) return true;
  // Never a zero-byte allocation: a frame of 0 bytes still gets a buffer
  // so that "the buffer exists" keeps one meaning.
  const size_t want = n ? n : 1;
  std::unique_ptr<uint8_t[]> fresh(zero ? new (std::nothrow) uint8_t[want]()
                                        : new (std::nothrow) uint8_t[want]);
  if (!fresh) return false;
  if (data_) std::memcpy(fresh.get(), data_.get(), size_);
  data_ = std::move(fresh);
  size_ = want;
  return true;
}

bool block_bytes(const zor_handle& h, uint64_t& bytes) {
  // Both factors can be huge in a hostile header; bound one before the
  // product so that it cannot wrap.
  if (h.sample_frame_bytes > kMaxBlockBytes) {
    bytes = 0;
    return false;
  }
  bytes = uint64_t(h.header.block_frames) * h.sample_frame_bytes;
  return bytes <= kMaxBlockBytes;
}

bool read_index_block(zor_handle& h, int64_t offset, zor_index_block& out) {
  uint8_t raw[kIndexBlockSize];
  if (offset <= 0 || h.file.read_at(offset, raw, sizeof raw) != sizeof raw) return false;
  out = decode_index_block(raw);
  return true;
}

bool write_index_block(zor_handle& h, const IndexState& s) {
  uint8_t raw[kIndexBlockSize];
  encode_index_block(s.block, raw);
  return h.file.write_at(s.block_offset, raw, sizeof raw) == sizeof raw;
}

bool record_chunk(zor_handle& h, IndexState& s, int64_t& chunk_offset) {
  bool ok = true;
  if (s.block_offset == 0) {
    // The stream's first block is reserved right before its first chunk;
    // its bytes stay a hole until close writes them.
    s.block = zor_index_block{};
    s.block_offset = h.write_end;
    s.used_entries = 0;
    h.write_end += kIndexBlockSize;
  } else if (s.used_entries == int32_t(kIndexEntries)) {
    s.block.next_block = h.write_end;
    ok = write_index_block(h, s);
    s.block = zor_index_block{};
    s.block_offset = h.write_end;
    s.used_entries = 0;
    h.write_end += kIndexBlockSize;
  }
  chunk_offset = h.write_end;
  s.block.entries[s.used_entries++] = chunk_offset;
  if (!ok) h.write_failed = true;
  return ok;
}

bool locate_chunk(zor_handle& h, IndexState& s, int64_t first_block_offset, uint32_t n,
                  int64_t& chunk_offset) {
  const uint32_t b = n / kIndexEntries;
  // A chain cannot hold more blocks than the file has room for; a longer
  // walk means the chain loops, and refusing it bounds the work a hostile
  // file can cause.
  if (uint64_t(b) > uint64_t(h.file_size) / kIndexBlockSize) return false;
  if (!s.block_valid || b < s.loaded_block) {
    zor_index_block first;
    if (!read_index_block(h, first_block_offset, first)) return false;
    s.block = first;
    s.loaded_block = 0;
    s.block_valid = true;
  }
  while (s.loaded_block < b) {
    zor_index_block next;
    if (s.block.next_block == 0 || !read_index_block(h, s.block.next_block, next)) return false;
    s.block = next;
    ++s.loaded_block;
  }
  const int64_t e = s.block.entries[n % kIndexEntries];
  // 0 marks an unused entry; nothing inside the file header is a chunk.
  if (e < int64_t(kHeaderSize) || e >= h.file_size) return false;
  chunk_offset = e;
  return true;
}

// Releases everything the handle holds and brings it back to clear.
static void reset(zor_handle& h) {
  h = zor_handle{};
}

} // namespace zor::container

using namespace zor::container;

extern "C" {

ZOR_API zor_handle* zor_handle_alloc(void) {
  return new (std::nothrow) zor_handle{};
}

ZOR_API void zor_handle_free(zor_handle* handle) {
  delete handle;
}

static int32_t open_file(zor_handle* handle, const char* name) {
  if (!handle) return ZOR_ERROR_OPEN;
  zor_handle& h = *handle;
  reset(h);
  if (!name || !h.file.open_read(name)) return ZOR_ERROR_OPEN;
  h.mode = Mode::reading;
  h.file_size = h.file.size();
  if (h.file_size < 0) return ZOR_ERROR_OPEN;

  uint8_t magic[4];
  if (h.file.read_at(0, magic, 4) != 4) return ZOR_ERROR_READ;
  if (std::memcmp(magic, kMagic, 4) != 0) return ZOR_ERROR_NOT_ZOR;
  uint8_t size_field[4];
  if (h.file.read_at(4, size_field, 4) != 4) return ZOR_ERROR_READ;
  ByteReader size_reader(size_field, 4);
  const uint32_t header_size = size_reader.u32();

  // The record holds 104 bytes; a longer stored header must still be
  // present in the file, but its extra bytes are not read.
  const size_t stored = header_size < kHeaderSize ? header_size : kHeaderSize;
  uint8_t raw[kHeaderSize] = {};
  if (h.file.read_at(0, raw, stored) != stored || int64_t(header_size) > h.file_size) return ZOR_ERROR_READ;
  h.header = decode_header(raw, stored);
  if (h.header.required_version > kVersion) return ZOR_ERROR_VERSION;

  if (h.header.frame_count != 0) {
    h.frame_size = frame_bytes(h.header.width, h.header.height, h.header.bits_per_pixel, h.frame_size_ok);
    h.frame_rate = rate_from_fields(h.header.rate_int, h.header.rate_frac);
    if (!read_index_block(h, h.header.video_index_offset, h.video_index.block)) return ZOR_ERROR_READ;
    h.video_index.block_valid = true;
  }
  if (h.header.sample_count != 0) {
    h.sample_frame_bytes = uint64_t(h.header.channels) * (h.header.bits_per_sample / 8);
    // 64-bit so that a count near 2^32 does not wrap to a few blocks.
    if (h.header.block_frames != 0)
      h.block_count =
          uint32_t((uint64_t(h.header.sample_count) + h.header.block_frames - 1) / h.header.block_frames);
    if (!read_index_block(h, h.header.audio_index_offset, h.audio_index.block)) return ZOR_ERROR_READ;
    h.audio_index.block_valid = true;
  }
  return ZOR_OK;
}

ZOR_API int32_t zor_open(zor_handle* handle, const char* name) {
  return zor::guarded(ZOR_ERROR_MEMORY, [&] { return open_file(handle, name); });
}

static int32_t create_file(zor_handle* handle, const char* name) {
  if (!handle) return ZOR_ERROR_CREATE;
  zor_handle& h = *handle;
  reset(h);
  std::memcpy(h.header.magic, kMagic, 4);
  h.header.header_size = kHeaderSize;
  h.header.version = kVersion;
  h.header.required_version = kVersion;
  if (!name || !h.file.create(name)) return ZOR_ERROR_CREATE;
  h.mode = Mode::writing;
  uint8_t raw[kHeaderSize];
  encode_header(h.header, raw);
  h.write_end = kHeaderSize;
  if (h.file.write_at(0, raw, sizeof raw) != sizeof raw) {
    h.write_failed = true;
    return ZOR_ERROR_WRITE;
  }
  return ZOR_OK;
}

ZOR_API int32_t zor_create(zor_handle* handle, const char* name) {
  return zor::guarded(ZOR_ERROR_MEMORY, [&] { return create_file(handle, name); });
}

static int32_t close_file(zor_handle* handle) {
  if (!handle) return ZOR_ERROR_ARGUMENT;
  zor_handle& h = *handle;
  bool failed = h.write_failed;
  if (h.mode == Mode::writing) {
    IndexState& v = h.video_index;
    IndexState& a = h.audio_index;
    if (a.stream_written && h.block_len > 0) {
      // Done once: a retried close must not append the block again.
      const uint32_t n = h.block_len;
      h.block_len = 0;
      if (!write_audio_chunk(h, n)) failed = h.write_failed = true;
    }
    bool rewrite_ok = true;
    for (IndexState* s : {&v, &a}) {
      if (s->stream_written && s->block_offset != 0) {
        s->block.next_block = 0;
        rewrite_ok = write_index_block(h, *s) && rewrite_ok;
      }
    }
    if (v.stream_written || a.stream_written) {
      uint8_t raw[kHeaderSize];
      encode_header(h.header, raw);
      rewrite_ok = h.file.write_at(0, raw, sizeof raw) == sizeof raw && rewrite_ok;
    }
    // These writes can be retried whole by another zor_close, so the
    // handle keeps its state for that.
    if (!rewrite_ok) return ZOR_ERROR_WRITE;
    if (!h.file.close()) failed = true;
  }
  reset(h);
  return failed ? ZOR_ERROR_WRITE : ZOR_OK;
}

// A close cut short cannot vouch for the file.
ZOR_API int32_t zor_close(zor_handle* handle) {
  return zor::guarded(ZOR_ERROR_MEMORY, ZOR_ERROR_WRITE, [&] { return close_file(handle); });
}

ZOR_API void zor_video_set_format(zor_handle* handle, int32_t method, uint32_t width, uint32_t height,
                                  uint32_t bits_per_pixel, double rate, int32_t key_interval) {
  if (!handle) return;
  zor_header& hd = handle->header;
  hd.video_method = uint32_t(method);
  hd.width = width;
  hd.height = height;
  hd.bits_per_pixel = bits_per_pixel;
  uint32_t rate_int = 0, rate_frac = 0;
  rate_to_fields(rate, rate_int, rate_frac);
  hd.rate_int = rate_int;
  hd.rate_frac = rate_frac;
  hd.key_interval = key_interval == -1 ? rate_int : uint32_t(key_interval);
  handle->frame_size = frame_bytes(width, height, bits_per_pixel, handle->frame_size_ok);
}

ZOR_API void zor_audio_set_format(zor_handle* handle, uint32_t format, uint32_t sample_rate,
                                  uint32_t channels, uint32_t bits_per_sample, int32_t block_frames) {
  if (!handle) return;
  zor_header& hd = handle->header;
  hd.audio_format = format;
  hd.sample_rate = sample_rate;
  hd.channels = channels;
  hd.bits_per_sample = bits_per_sample;
  hd.block_frames = block_frames == -1 ? sample_rate : uint32_t(block_frames);
  handle->sample_frame_bytes = uint64_t(channels) * (bits_per_sample / 8);
}

ZOR_API void zor_video_get_format(zor_handle* handle, uint32_t* frame_count, uint32_t* method,
                                  uint32_t* width, uint32_t* height, uint32_t* bits_per_pixel, double* rate,
                                  uint32_t* key_interval) {
  if (!handle) return;
  const zor_header& hd = handle->header;
  if (frame_count) *frame_count = hd.frame_count;
  if (method) *method = hd.video_method;
  if (width) *width = hd.width;
  if (height) *height = hd.height;
  if (bits_per_pixel) *bits_per_pixel = hd.bits_per_pixel;
  if (rate) *rate = handle->frame_rate;
  if (key_interval) *key_interval = hd.key_interval;
}

ZOR_API void zor_audio_get_format(zor_handle* handle, uint32_t* sample_count, uint32_t* format,
                                  uint32_t* sample_rate, uint32_t* channels, uint32_t* bits_per_sample) {
  if (!handle) return;
  const zor_header& hd = handle->header;
  if (sample_count) *sample_count = hd.sample_count;
  if (format) *format = hd.audio_format;
  if (sample_rate) *sample_rate = hd.sample_rate;
  if (channels) *channels = hd.channels;
  if (bits_per_sample) *bits_per_sample = hd.bits_per_sample;
}

ZOR_API int32_t zor_video_get_palette(zor_handle* handle, void* destination, int32_t* changed) {
  if (!handle) return 0;
  if (changed) *changed = handle->palette_changed;
  if (!handle->palette || !destination) return 0;
  std::memcpy(destination, handle->palette.data(), kPaletteSize);
  return 1;
}

} // extern "C"
