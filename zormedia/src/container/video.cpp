// Video frames: coding and appending VID (and PAL) chunks, finding and
// decoding them again, and seeking through key frames.
#include <cstdint>
#include <cstring>

#include "container/handle.h"
#include "zor_guard.h"

namespace zor::container {
namespace {

// Frames sit kFrameRoom bytes into their buffers, with the VID header
// directly in front in a writer's chunk buffer:
// [room][VID header][payload][PAL header][768 entries]. 64 keeps the frame
// as aligned as the allocation, which the codec's wide copies like.
constexpr size_t kFrameRoom = 64;
static_assert(kFrameRoom >= kVidHeaderSize);

size_t chunk_buffer_bytes(uint32_t frame_size) {
  return kFrameRoom + frame_size + kPalHeaderSize + kPaletteSize;
}

// On a 32-bit build a frame near 4 GiB would make the sums above wrap and
// yield a small buffer that the codec then overruns; such a frame simply
// cannot be held.
bool frame_fits_in_memory(uint32_t frame_size) {
  return uint64_t(frame_size) + kFrameRoom + kPalHeaderSize + kPaletteSize <= SIZE_MAX;
}

uint8_t* frame_of(Buffer& b) {
  return b.data() + kFrameRoom;
}

// What every appended frame needs before anything is recorded: a handle
// being written with a usable format, and the chunk and reference buffers.
// Everything that can run out of memory comes before the index entry, so that
// a memory failure leaves nothing recorded. The output buffer is kept from
// frame to frame rather than obtained for each one.
int32_t prepare_frame(zor_handle& h, bool with_palette) {
  const zor_header& hd = h.header;
  if (h.mode != Mode::writing || hd.key_interval == 0 || !h.frame_size_ok) return ZOR_ERROR_ARGUMENT;
  if (hd.frame_count == UINT32_MAX) return ZOR_ERROR_ARGUMENT; // the count could not be stored
  if (!frame_fits_in_memory(h.frame_size)) return ZOR_ERROR_MEMORY;
  const size_t bytes = chunk_buffer_bytes(h.frame_size);
  if (!h.scratch.reserve(bytes, false) || !h.frame_buffer.reserve(bytes)) return ZOR_ERROR_MEMORY;
  if (with_palette && !h.palette.reserve(kPaletteSize)) return ZOR_ERROR_MEMORY;
  return ZOR_OK;
}

// Writes the chunk of a frame whose payload already sits at
// frame_of(h.scratch), with the palette behind it when it changed, in a
// single write. Nothing of the handle's reference is touched here.
int32_t append_chunk(zor_handle& h, int64_t chunk, bool index_ok, uint32_t size, uint32_t coding,
                     const uint8_t* palette, uint32_t* bytes_written) {
  uint8_t* out = frame_of(h.scratch) - kVidHeaderSize;
  VidHeader vid = make_vid_header(size, coding);
  bool new_palette = false;
  if (palette) {
    new_palette = h.last_palette_offset == 0 || std::memcmp(h.palette.data(), palette, kPaletteSize) != 0;
    if (new_palette) {
      vid.palette_follows = 1;
      h.last_palette_offset = chunk + kVidHeaderSize + size;
      std::memcpy(h.palette.data(), palette, kPaletteSize);
    }
    vid.palette_offset = h.last_palette_offset;
  }
  uint8_t raw_vid[kVidHeaderSize];
  encode_vid_header(vid, raw_vid);
  std::memcpy(out, raw_vid, sizeof raw_vid);
  const size_t vid_bytes = kVidHeaderSize + size_t(size);
  size_t total = vid_bytes;
  if (new_palette) {
    uint8_t raw_pal[kPalHeaderSize];
    encode_pal_header(make_pal_header(), raw_pal);
    std::memcpy(out + total, raw_pal, sizeof raw_pal);
    std::memcpy(out + total + kPalHeaderSize, palette, kPaletteSize);
    total += kPalHeaderSize + kPaletteSize;
  }

  const size_t done = h.file.write_at(chunk, out, total);
  // The next chunk goes behind this one even when it fell short, so the
  // offsets already handed out stay true.
  h.write_end = chunk + int64_t(total);
  if (done < vid_bytes || !index_ok) {
    h.write_failed = true;
    return ZOR_ERROR_WRITE;
  }
  if (bytes_written) *bytes_written = uint32_t(vid_bytes);
  if (done < total) {
    h.write_failed = true;
    return ZOR_ERROR_WRITE;
  }
  if (bytes_written) *bytes_written = uint32_t(total);
  ++h.header.frame_count;
  h.video_index.stream_written = 1;
  return ZOR_OK;
}

int64_t next_chunk(zor_handle& h, bool& index_ok) {
  int64_t chunk = 0;
  index_ok = record_chunk(h, h.video_index, chunk);
  if (h.header.video_index_offset == 0) h.header.video_index_offset = h.video_index.block_offset;
  return chunk;
}

// Codes one frame and appends its chunk.
int32_t write_frame(zor_handle& h, const uint8_t* frame, const uint8_t* palette, uint32_t* bytes_written) {
  zor_header& hd = h.header;
  const bool with_palette = palette && hd.bits_per_pixel == 8;
  const int32_t ready = prepare_frame(h, with_palette);
  if (ready != ZOR_OK) return ready;
  const uint32_t fs = h.frame_size;
  bool index_ok = false;
  const int64_t chunk = next_chunk(h, index_ok);

  uint8_t* payload = frame_of(h.scratch);
  const bool key = hd.frame_count % hd.key_interval == 0;
  const void* reference = key ? nullptr : frame_of(h.frame_buffer);
  int32_t coding = 0;
  uint32_t size = zor_encode(payload, frame, reference, hd.width, hd.height, hd.bits_per_pixel,
                             int32_t(hd.video_method), &coding);
  if (hd.video_method == 3 && hd.frame_count == 0) {
    // The delta filter of method 4 pays off on some material; the first
    // frame decides for the whole file, ties keep method 3.
    int32_t coding4 = 0;
    const uint32_t size4 =
        zor_encode(payload, frame, nullptr, hd.width, hd.height, hd.bits_per_pixel, 4, &coding4);
    if (size4 < size) {
      size = size4;
      coding = coding4;
      hd.video_method = 4;
    } else {
      size = zor_encode(payload, frame, nullptr, hd.width, hd.height, hd.bits_per_pixel, 3, &coding);
    }
  }
  if (size > fs) size = fs; // the encoder never returns more; keep the layout sound

  const int32_t st = append_chunk(h, chunk, index_ok, size, uint32_t(coding),
                                  with_palette ? palette : nullptr, bytes_written);
  if (st != ZOR_OK) return st;
  // The frame is the reference of the next one (the codec is lossless, so
  // it equals what a reader's frame buffer will hold). A stored payload is
  // already an exact copy: take the buffer instead of copying again.
  if (coding == 1 && size == fs)
    h.frame_buffer.swap(h.scratch);
  else if (fs)
    std::memcpy(frame_of(h.frame_buffer), frame, fs);
  return ZOR_OK;
}

// Appends a frame coded by the caller. Its pixels are not at hand, so the
// payload is decoded onto the reference to keep the handle ready for a
// following frame coded here.
int32_t write_coded_frame(zor_handle& h, const uint8_t* payload, uint32_t size, uint32_t coding,
                          const uint8_t* palette, uint32_t* bytes_written) {
  zor_header& hd = h.header;
  if (h.mode != Mode::writing || !h.frame_size_ok) return ZOR_ERROR_ARGUMENT;
  const uint32_t fs = h.frame_size;
  if (coding < 1 || coding > 4 || size > fs || (coding == 1 && size != fs) || (!payload && size > 0))
    return ZOR_ERROR_ARGUMENT;
  const bool with_palette = palette && hd.bits_per_pixel == 8;
  const int32_t ready = prepare_frame(h, with_palette);
  if (ready != ZOR_OK) return ready;
  bool index_ok = false;
  const int64_t chunk = next_chunk(h, index_ok);
  if (size) std::memcpy(frame_of(h.scratch), payload, size);
  // The decoder below looks 4 bytes ahead of the payload; give it defined
  // bytes (a palette chunk may still be laid over them).
  std::memset(frame_of(h.scratch) + size, 0, 4);
  if (hd.video_method == 3 && hd.frame_count == 0 && coding == 4)
    hd.video_method = 4; // the choice zor_video_write_ex makes on frame 0

  const int32_t st =
      append_chunk(h, chunk, index_ok, size, coding, with_palette ? palette : nullptr, bytes_written);
  if (st != ZOR_OK) return st;
  if (coding == 1) {
    h.frame_buffer.swap(h.scratch);
  } else {
    // The chunk buffer holds the palette (or spare room) behind the
    // payload, so the decoder's 4 bytes of look-ahead stay inside it.
    zor_decode(frame_of(h.frame_buffer), frame_of(h.scratch), hd.width, hd.height, hd.bits_per_pixel, coding);
  }
  return ZOR_OK;
}

// The entries a PAL chunk carries, read whole before anything is laid over
// a palette, so that a damaged chunk changes nothing.
struct PaletteEntries {
  uint32_t first = 0;
  size_t bytes = 0;
  uint8_t data[kPaletteSize];

  void lay_over(uint8_t* palette) const {
    if (bytes) std::memcpy(palette + size_t(first) * 3, data, bytes);
  }
};

// False when the chunk at pal cannot be read whole or carries entries
// beyond 256.
bool read_palette_chunk(zor_handle& h, int64_t pal, PaletteEntries& out) {
  uint8_t raw_pal[kPalHeaderSize];
  if (h.file.read_at(pal, raw_pal, sizeof raw_pal) != sizeof raw_pal) return false;
  const PalHeader ph = decode_pal_header(raw_pal);
  if (uint64_t(ph.first_entry) + ph.entry_count > kPaletteEntries) return false;
  out.first = ph.first_entry;
  out.bytes = size_t(ph.entry_count) * 3;
  return h.file.read_at(pal + kPalHeaderSize, out.data, out.bytes) == out.bytes;
}

// Brings frame_buffer up to date after a stored frame went straight to the
// caller: that frame's bytes are read again from the file.
bool refresh_frame_buffer(zor_handle& h) {
  if (h.stale_frame_offset == 0) return true;
  const int64_t at = h.stale_frame_offset;
  h.stale_frame_offset = 0;
  return h.file.read_at(at, frame_of(h.frame_buffer), h.frame_size) == h.frame_size;
}

// Decodes frame next_item and reads the palette behind it. The frame goes
// to frame_buffer; when direct is given and the frame is stored whole, it is
// read straight into direct instead (one copy fewer) and *used_direct is
// set.
int32_t read_next_frame(zor_handle& h, uint8_t* direct, bool* used_direct) {
  const uint32_t fs = h.frame_size;
  if (!frame_fits_in_memory(fs) || !h.frame_buffer.reserve(kFrameRoom + fs)) return ZOR_ERROR_MEMORY;
  IndexState& s = h.video_index;
  if (s.next_item >= h.header.frame_count) return ZOR_ERROR_READ;
  int64_t chunk = 0;
  if (!locate_chunk(h, s, h.header.video_index_offset, s.next_item, chunk)) return ZOR_ERROR_READ;

  uint8_t raw_vid[kVidHeaderSize];
  if (h.file.read_at(chunk, raw_vid, sizeof raw_vid) != sizeof raw_vid) return ZOR_ERROR_READ;
  const VidHeader vid = decode_vid_header(raw_vid);
  // A larger header_size is honoured: the payload starts behind it.
  const int64_t data = chunk + int64_t(vid.chunk.header_size);
  const uint32_t n = vid.payload_size;
  // No coding produces more bytes than the frame, and the bytes must be in
  // the file: refuse anything else before allocating for it.
  if (n > fs || data > h.file_size || int64_t(n) > h.file_size - data) return ZOR_ERROR_READ;
  bool direct_done = false;
  if (vid.coding == 1 && direct && n == fs && fs) {
    direct_done = h.file.read_at(data, direct, n) == n;
    if (!direct_done) return ZOR_ERROR_READ;
  } else if (vid.coding == 1) {
    // A short stored payload keeps the rest of the previous frame.
    if (!refresh_frame_buffer(h) || h.file.read_at(data, frame_of(h.frame_buffer), n) != n)
      return ZOR_ERROR_READ;
  } else {
    // The decoder takes no length: a valid payload is read at most 3
    // bytes past its end, but a damaged one can keep asking for codes
    // until the frame is full, which never takes more than frame size + 4
    // bytes. The buffer always has that room (zeroed when it grows), so
    // a hostile file cannot make the decoder read past it.
    if (!h.scratch.reserve(size_t(fs) + 4, true)) return ZOR_ERROR_MEMORY;
    std::memset(h.scratch.data() + n, 0, 4);
    if (h.file.read_at(data, h.scratch.data(), n) != n || !refresh_frame_buffer(h)) return ZOR_ERROR_READ;
    zor_decode(frame_of(h.frame_buffer), h.scratch.data(), h.header.width, h.header.height,
               h.header.bits_per_pixel, vid.coding);
  }

  if (vid.palette_follows) {
    PaletteEntries entries;
    if (!read_palette_chunk(h, data + int64_t(n), entries)) return ZOR_ERROR_READ;
    if (!h.palette.reserve(kPaletteSize)) return ZOR_ERROR_MEMORY;
    entries.lay_over(h.palette.data());
    h.palette_changed = 1;
  } else {
    h.palette_changed = 0;
  }
  if (direct_done) {
    // Only now, with the whole frame read: frame_buffer lags behind.
    h.stale_frame_offset = data;
    *used_direct = true;
  }
  ++s.next_item;
  return ZOR_OK;
}

// Hands out frame n's payload as stored. The chunk is found through the
// same index cache as sequential reading; only the read position stays.
int32_t read_coded_frame(zor_handle& h, uint32_t n, uint8_t* destination, uint32_t capacity,
                         uint32_t* payload_size, uint32_t* coding, int32_t* key, uint8_t* palette) {
  const zor_header& hd = h.header;
  if (h.mode != Mode::reading || hd.video_method == 0 || !h.frame_size_ok) return ZOR_ERROR_ARGUMENT;
  if (n >= hd.frame_count) return ZOR_ERROR_READ;
  int64_t chunk = 0;
  if (!locate_chunk(h, h.video_index, hd.video_index_offset, n, chunk)) return ZOR_ERROR_READ;
  uint8_t raw_vid[kVidHeaderSize];
  if (h.file.read_at(chunk, raw_vid, sizeof raw_vid) != sizeof raw_vid) return ZOR_ERROR_READ;
  const VidHeader vid = decode_vid_header(raw_vid);
  const int64_t data = chunk + int64_t(vid.chunk.header_size);
  const uint32_t size = vid.payload_size;
  // A coding the decoder does not know would pass on a frame nobody can
  // turn into pixels.
  if (size > h.frame_size || data > h.file_size || int64_t(size) > h.file_size - data || vid.coding < 1 ||
      vid.coding > 4)
    return ZOR_ERROR_READ;
  *payload_size = size;
  if (coding) *coding = vid.coding;
  if (key) *key = hd.key_interval == 0 ? n == 0 : n % hd.key_interval == 0;
  if (capacity < size || (!destination && size > 0)) return ZOR_ERROR_ARGUMENT;
  if (size && h.file.read_at(data, destination, size) != size) return ZOR_ERROR_READ;
  if (palette && vid.palette_offset != 0) {
    const int64_t pal = vid.palette_offset;
    PaletteEntries entries;
    if (pal < int64_t(kHeaderSize) || pal >= h.file_size || !read_palette_chunk(h, pal, entries))
      return ZOR_ERROR_READ;
    entries.lay_over(palette);
  }
  return ZOR_OK;
}

} // namespace
} // namespace zor::container

using namespace zor::container;

extern "C" {

ZOR_API int32_t zor_video_write_ex(zor_handle* handle, const void* frame, const void* palette,
                                   uint32_t* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  if (!handle || !frame) return ZOR_ERROR_ARGUMENT;
  return zor::guarded(ZOR_ERROR_MEMORY, [&] {
    return write_frame(*handle, static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(palette),
                       bytes_written);
  });
}

ZOR_API int32_t zor_video_write(zor_handle* handle, const void* frame) {
  return zor_video_write_ex(handle, frame, nullptr, nullptr);
}

static int32_t read_frame(zor_handle* handle, void* destination) {
  if (!handle || !destination) return ZOR_ERROR_ARGUMENT;
  zor_handle& h = *handle;
  if (h.mode != Mode::reading || h.header.video_method == 0 || !h.frame_size_ok) return ZOR_ERROR_ARGUMENT;
  while (h.frames_to_skip > 0) {
    const int32_t st = read_next_frame(h, nullptr, nullptr);
    if (st != ZOR_OK) return st;
    --h.frames_to_skip;
  }
  // Past the last frame there is nothing to hand out; the index entry
  // there would be 0 and must not be taken for a chunk.
  if (h.video_index.next_item >= h.header.frame_count) return ZOR_ERROR_READ;
  bool used_direct = false;
  const int32_t st = read_next_frame(h, static_cast<uint8_t*>(destination), &used_direct);
  if (used_direct || !h.frame_buffer) return st;
  // Also after a failure: the caller gets the frame buffer as it was left.
  refresh_frame_buffer(h);
  if (h.frame_size) std::memcpy(destination, frame_of(h.frame_buffer), h.frame_size);
  return st;
}

ZOR_API int32_t zor_video_read(zor_handle* handle, void* destination) {
  return zor::guarded(ZOR_ERROR_MEMORY, [&] { return read_frame(handle, destination); });
}

ZOR_API int32_t zor_video_read_coded(zor_handle* handle, uint32_t frame, void* destination, uint32_t capacity,
                                     uint32_t* payload_size, uint32_t* coding, int32_t* key, void* palette) {
  if (!handle || !payload_size) return ZOR_ERROR_ARGUMENT;
  return zor::guarded(ZOR_ERROR_MEMORY, [&] {
    return read_coded_frame(*handle, frame, static_cast<uint8_t*>(destination), capacity, payload_size,
                            coding, key, static_cast<uint8_t*>(palette));
  });
}

ZOR_API int32_t zor_video_write_coded(zor_handle* handle, const void* payload, uint32_t payload_size,
                                      uint32_t coding, const void* palette, uint32_t* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  if (!handle) return ZOR_ERROR_ARGUMENT;
  return zor::guarded(ZOR_ERROR_MEMORY, [&] {
    return write_coded_frame(*handle, static_cast<const uint8_t*>(payload), payload_size, coding,
                             static_cast<const uint8_t*>(palette), bytes_written);
  });
}

ZOR_API void zor_video_seek(zor_handle* handle, uint32_t frame) {
  if (!handle) return;
  zor_handle& h = *handle;
  const uint32_t count = h.header.frame_count;
  if (h.mode != Mode::reading || count == 0) return;
  if (frame >= count) frame = count - 1;
  IndexState& s = h.video_index;
  if (frame == s.next_item) {
    h.frames_to_skip = 0;
    return;
  }
  // Only frame 0 is known to be a key frame when the interval is 0.
  const uint32_t ki = h.header.key_interval;
  const uint32_t r = ki == 0 ? frame : frame % ki;
  s.next_item = frame - r;
  h.frames_to_skip = r;
}

} // extern "C"
