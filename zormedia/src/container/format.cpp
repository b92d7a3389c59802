/*
 * Turns the records of a ZOR file into bytes and back, one field at a time in little-endian order,
 * so the stored form depends on neither the host's byte order nor its struct padding. Each encoder
 * and decoder wraps a fixed-size array in a ByteWriter or ByteReader, and the sequence of calls on
 * it is the layout, so both sides of a pair must change together. Chunk records share their first
 * 16 bytes through one pair of helpers. The rest builds ready-filled chunk headers, splits a frame
 * rate into two integers and computes frame sizes with an overflow check. Decoders return values
 * as stored, and comparing tags, versions or sizes is left to the caller.
 */
#include "container/format.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// The public records document the bytes on disk; keep them exactly so.
static_assert(sizeof(zor_header) == 104);
static_assert(offsetof(zor_header, magic) == 0);
static_assert(offsetof(zor_header, header_size) == 4);
static_assert(offsetof(zor_header, version) == 8);
static_assert(offsetof(zor_header, required_version) == 12);
static_assert(offsetof(zor_header, video_index_offset) == 16);
static_assert(offsetof(zor_header, video_method) == 24);
static_assert(offsetof(zor_header, reserved1) == 28);
static_assert(offsetof(zor_header, frame_count) == 32);
static_assert(offsetof(zor_header, width) == 36);
static_assert(offsetof(zor_header, height) == 40);
static_assert(offsetof(zor_header, bits_per_pixel) == 44);
static_assert(offsetof(zor_header, rate_int) == 48);
static_assert(offsetof(zor_header, rate_frac) == 52);
static_assert(offsetof(zor_header, key_interval) == 56);
// This field fills bytes 60 to 63, so the 64-bit offset after it starts at 64, a multiple of 8.
static_assert(offsetof(zor_header, reserved2) == 60);
static_assert(offsetof(zor_header, audio_index_offset) == 64);
static_assert(offsetof(zor_header, audio_format) == 72);
static_assert(offsetof(zor_header, reserved3) == 76);
static_assert(offsetof(zor_header, sample_count) == 80);
static_assert(offsetof(zor_header, sample_rate) == 84);
static_assert(offsetof(zor_header, channels) == 88);
static_assert(offsetof(zor_header, bits_per_sample) == 92);
static_assert(offsetof(zor_header, block_frames) == 96);
static_assert(offsetof(zor_header, reserved4) == 100);
static_assert(sizeof(zor_index_block) == 520);
static_assert(offsetof(zor_index_block, entries) == 0);
static_assert(offsetof(zor_index_block, next_block) == 512);

namespace zor::container {

// A field is read whole or not at all: with 3 bytes left the result is 0. Dropping left_ to 0
// makes later non-empty reads fail too, so a short one cannot pick up the stray tail.
uint32_t ByteReader::u32() {
  if (left_ < 4) {
    overflow_ = true;
    left_ = 0;
    return 0;
  }
  // Each byte is widened before its shift, since a promoted int could not hold a high byte moved
  // up by 24. The bytes 68 00 00 00 (hex) give 104.
  const uint32_t v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
  p_ += 4;
  left_ -= 4;
  return v;
}

// The low half comes first, and the two separate statements fix that order, which operands of a
// single expression would not. With only 4 bytes left the low half is still real and the high half
// is 0, so overflow() has to be checked before the value is used.
int64_t ByteReader::i64() {
  const uint64_t lo = u32();
  const uint64_t hi = u32();
  return int64_t(lo | hi << 32);
}

void ByteReader::bytes(uint8_t* out, size_t n) {
  if (left_ < n) {
    // The whole output is cleared, not just the missing tail, so the caller never sees a partly
    // filled field.
    std::memset(out, 0, n);
    overflow_ = true;
    left_ = 0;
    return;
  }
  std::memcpy(out, p_, n);
  p_ += n;
  left_ -= n;
}

void ByteWriter::u32(uint32_t v) {
  if (left_ < 4) {
    overflow_ = true;
    left_ = 0;
    return;
  }
  p_[0] = uint8_t(v);
  p_[1] = uint8_t(v >> 8);
  p_[2] = uint8_t(v >> 16);
  p_[3] = uint8_t(v >> 24);
  p_ += 4;
  left_ -= 4;
}

// Goes through unsigned so that negative values keep their bit pattern: -1 becomes eight FF bytes.
// If only the low half fits, it stays stored and the overflow flag is set.
void ByteWriter::i64(int64_t v) {
  const uint64_t u = uint64_t(v);
  u32(uint32_t(u));
  u32(uint32_t(u >> 32));
}

void ByteWriter::bytes(const uint8_t* in, size_t n) {
  if (left_ < n) {
    overflow_ = true;
    left_ = 0;
    return;
  }
  std::memcpy(p_, in, n);
  p_ += n;
  left_ -= n;
}

// The fields add up to exactly 104 bytes, the size of out, so the writer cannot overflow here. The
// reserved fields are written as they stand in h.
void encode_header(const zor_header& h, uint8_t (&out)[kHeaderSize]) {
  ByteWriter w(out, sizeof out);
  w.bytes(h.magic, 4);
  w.u32(h.header_size);
  w.u32(h.version);
  w.u32(h.required_version);
  w.i64(h.video_index_offset);
  w.u32(h.video_method);
  w.u32(h.reserved1);
  w.u32(h.frame_count);
  w.u32(h.width);
  w.u32(h.height);
  w.u32(h.bits_per_pixel);
  w.u32(h.rate_int);
  w.u32(h.rate_frac);
  w.u32(h.key_interval);
  w.u32(h.reserved2);
  w.i64(h.audio_index_offset);
  w.u32(h.audio_format);
  w.u32(h.reserved3);
  w.u32(h.sample_count);
  w.u32(h.sample_rate);
  w.u32(h.channels);
  w.u32(h.bits_per_sample);
  w.u32(h.block_frames);
  w.u32(h.reserved4);
}

zor_header decode_header(const uint8_t* data, size_t n) {
  // A short stored header leaves the fields behind it at 0: decode from a
  // zero-filled copy of the bytes that exist.
  uint8_t full[kHeaderSize] = {};
  // The copy is capped at 104 bytes, so a larger n is harmless. With n = 64, everything from
  // audio_index_offset on decodes as 0.
  std::memcpy(full, data, n < kHeaderSize ? n : kHeaderSize);
  ByteReader r(full, sizeof full);
  zor_header h{};
  r.bytes(h.magic, 4);
  h.header_size = r.u32();
  h.version = r.u32();
  h.required_version = r.u32();
  h.video_index_offset = r.i64();
  h.video_method = r.u32();
  h.reserved1 = r.u32();
  h.frame_count = r.u32();
  h.width = r.u32();
  h.height = r.u32();
  h.bits_per_pixel = r.u32();
  h.rate_int = r.u32();
  h.rate_frac = r.u32();
  h.key_interval = r.u32();
  h.reserved2 = r.u32();
  h.audio_index_offset = r.i64();
  h.audio_format = r.u32();
  h.reserved3 = r.u32();
  h.sample_count = r.u32();
  h.sample_rate = r.u32();
  h.channels = r.u32();
  h.bits_per_sample = r.u32();
  h.block_frames = r.u32();
  h.reserved4 = r.u32();
  return h;
}

void encode_index_block(const zor_index_block& b, uint8_t (&out)[kIndexBlockSize]) {
  ByteWriter w(out, sizeof out);
  for (int64_t e : b.entries) w.i64(e);
  w.i64(b.next_block);
}

zor_index_block decode_index_block(const uint8_t (&in)[kIndexBlockSize]) {
  ByteReader r(in, sizeof in);
  zor_index_block b{};
  for (size_t i = 0; i < kIndexEntries; ++i) b.entries[i] = r.i64();
  b.next_block = r.i64();
  return b;
}

static void put_chunk(ByteWriter& w, const ChunkHeader& c) {
  w.bytes(c.tag, 4);
  w.u32(c.header_size);
  w.u32(c.version);
  w.u32(c.chunk_size);
}

static ChunkHeader get_chunk(ByteReader& r) {
  ChunkHeader c;
  r.bytes(c.tag, 4);
  c.header_size = r.u32();
  c.version = r.u32();
  c.chunk_size = r.u32();
  return c;
}

// 16 shared bytes, three 32-bit fields and one 64-bit field make 36. palette_offset lands at byte
// 28, which is not a multiple of 8, so the struct cannot simply be copied to disk: a compiler may
// pad before it.
void encode_vid_header(const VidHeader& v, uint8_t (&out)[kVidHeaderSize]) {
  ByteWriter w(out, sizeof out);
  put_chunk(w, v.chunk);
  w.u32(v.payload_size);
  w.u32(v.coding);
  w.u32(v.palette_follows);
  w.i64(v.palette_offset);
}

VidHeader decode_vid_header(const uint8_t (&in)[kVidHeaderSize]) {
  ByteReader r(in, sizeof in);
  VidHeader v;
  v.chunk = get_chunk(r);
  v.payload_size = r.u32();
  v.coding = r.u32();
  v.palette_follows = r.u32();
  v.palette_offset = r.i64();
  return v;
}

void encode_aud_header(const AudHeader& a, uint8_t (&out)[kAudHeaderSize]) {
  ByteWriter w(out, sizeof out);
  put_chunk(w, a.chunk);
  w.u32(a.payload_size);
  w.u32(a.audio_format);
  w.u32(a.block_frames);
}

AudHeader decode_aud_header(const uint8_t (&in)[kAudHeaderSize]) {
  ByteReader r(in, sizeof in);
  AudHeader a;
  a.chunk = get_chunk(r);
  a.payload_size = r.u32();
  a.audio_format = r.u32();
  a.block_frames = r.u32();
  return a;
}

void encode_pal_header(const PalHeader& p, uint8_t (&out)[kPalHeaderSize]) {
  ByteWriter w(out, sizeof out);
  put_chunk(w, p.chunk);
  w.u32(p.first_entry);
  w.u32(p.entry_count);
}

PalHeader decode_pal_header(const uint8_t (&in)[kPalHeaderSize]) {
  ByteReader r(in, sizeof in);
  PalHeader p;
  p.chunk = get_chunk(r);
  p.first_entry = r.u32();
  p.entry_count = r.u32();
  return p;
}

static ChunkHeader make_chunk(const uint8_t (&tag)[4], uint32_t header_size, uint32_t chunk_size) {
  ChunkHeader c;
  std::memcpy(c.tag, tag, 4);
  c.header_size = header_size;
  c.version = kVersion;
  c.chunk_size = chunk_size;
  return c;
}

// chunk_size covers header and payload: 1000 payload bytes give 1036. The sum must fit in 32 bits.
// Both palette fields stay at 0.
VidHeader make_vid_header(uint32_t payload_size, uint32_t coding) {
  VidHeader v;
  v.chunk = make_chunk(kTagVid, kVidHeaderSize, kVidHeaderSize + payload_size);
  v.payload_size = payload_size;
  v.coding = coding;
  return v;
}

AudHeader make_aud_header(uint32_t payload_size, uint32_t audio_format, uint32_t block_frames) {
  AudHeader a;
  a.chunk = make_chunk(kTagAud, kAudHeaderSize, kAudHeaderSize + payload_size);
  a.payload_size = payload_size;
  a.audio_format = audio_format;
  a.block_frames = block_frames;
  return a;
}

PalHeader make_pal_header() {
  // chunk_size counts the header alone; the 768 entry bytes follow it.
  PalHeader p;
  p.chunk = make_chunk(kTagPal, kPalHeaderSize, kPalHeaderSize);
  p.first_entry = 0;
  p.entry_count = kPaletteEntries;
  return p;
}

// Converts a truncated double to uint32 without undefined behaviour for
// values out of range (negative, NaN, huge): those saturate.
static uint32_t to_u32(double v) {
  // Written as a negation because every comparison with NaN is false; v <= 0.0 would let NaN
  // through to the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(v);
}

// 29.97 is stored as 29 and 969999999, because the nearest double lies just below 29.97 and the
// fraction is cut, not rounded. Negative and NaN rates give 0 and 0.
void rate_to_fields(double rate, uint32_t& rate_int, uint32_t& rate_frac) {
  rate_int = to_u32(std::trunc(rate));
  const double frac = (rate - double(rate_int)) * 1000000000.0;
  rate_frac = to_u32(frac);
  // Needed when rate_int has saturated: for a rate of 5e9 the remainder is far above one, and the
  // fraction must stay below a full unit.
  if (rate_frac > 999999999u) rate_frac = 999999999u;
}

double rate_from_fields(uint32_t rate_int, uint32_t rate_frac) {
  return double(rate_int) + double(rate_frac) / 1000000000.0;
}

// Partial bytes round up: 15 bits take 2 bytes, and 640 x 480 at 24 bits gives 921600. A zero
// dimension yields 0 with ok true, so only ok tells an empty frame from one that is too large.
uint32_t frame_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel, bool& ok) {
  // Bytes per pixel wrap in 32 bits exactly as the codec computes them, so
  // that both always agree on the frame size.
  const uint64_t bpp = uint32_t(bits_per_pixel + 7u) / 8u;
  const uint64_t w_bytes = uint64_t(width) * bpp;
  // width * bpp fits in 64 bits; check before the second product.
  if (w_bytes != 0 && uint64_t(height) > 0xFFFFFFFFull / w_bytes) {
    ok = false;
    return 0;
  }
  // The division above has already bounded the product: with 1920 bytes per row, heights up to
  // 2236962 get here.
  const uint64_t size = w_bytes * height;
  ok = size <= 0xFFFFFFFFull;
  return ok ? uint32_t(size) : 0;
}

} // namespace zor::container
