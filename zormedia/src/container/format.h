// On-disk records of a ZOR file and the bounded little-endian byte reader and
// writer that every record goes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zormedia.h"

namespace zor::container {

inline constexpr uint32_t kVersion = ZOR_FORMAT_VERSION;
inline constexpr uint32_t kHeaderSize = ZOR_HEADER_SIZE;
inline constexpr uint32_t kIndexEntries = ZOR_INDEX_ENTRIES;
inline constexpr uint32_t kIndexBlockSize = ZOR_INDEX_BLOCK_SIZE;
inline constexpr uint32_t kPaletteSize = ZOR_PALETTE_SIZE;
inline constexpr uint32_t kPaletteEntries = 256;
inline constexpr uint32_t kVidHeaderSize = 36;
inline constexpr uint32_t kAudHeaderSize = 28;
inline constexpr uint32_t kPalHeaderSize = 24;
inline constexpr uint8_t kMagic[4] = {'Z', 'O', 'R', 0};
inline constexpr uint8_t kTagVid[4] = {'V', 'I', 'D', 0};
inline constexpr uint8_t kTagAud[4] = {'A', 'U', 'D', 0};
inline constexpr uint8_t kTagPal[4] = {'P', 'A', 'L', 0};

// Reads little-endian fields from a bounded buffer. Reading past the end
// yields zeros and sets a sticky flag, so a record is decoded in one go and
// checked once.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  uint32_t u32();
  int64_t i64();
  void bytes(uint8_t* out, size_t n);
  bool overflow() const { return overflow_; }
  size_t left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
  bool overflow_ = false;
};

// Writes little-endian fields into a bounded buffer; past the end nothing is
// stored and a sticky flag is set.
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, size_t size) : p_(data), left_(size) {}
  void u32(uint32_t v);
  void i64(int64_t v);
  void bytes(const uint8_t* in, size_t n);
  bool overflow() const { return overflow_; }
  size_t left() const { return left_; }

 private:
  uint8_t* p_;
  size_t left_;
  bool overflow_ = false;
};

// The four fields every chunk starts with.
struct ChunkHeader {
  uint8_t tag[4] = {};
  uint32_t header_size = 0;
  uint32_t version = 0;
  uint32_t chunk_size = 0;
};

struct VidHeader {
  ChunkHeader chunk;
  uint32_t payload_size = 0;
  uint32_t coding = 0;
  uint32_t palette_follows = 0;
  int64_t palette_offset = 0;
};

struct AudHeader {
  ChunkHeader chunk;
  uint32_t payload_size = 0;
  uint32_t audio_format = 0;
  uint32_t block_frames = 0;
};

struct PalHeader {
  ChunkHeader chunk;
  uint32_t first_entry = 0;
  uint32_t entry_count = 0;
};

// The header as the writer lays it down at create and at close.
void encode_header(const zor_header& h, uint8_t (&out)[kHeaderSize]);
// Decodes the first n bytes of a stored header (n may be below 104: the
// fields behind it read as 0).
zor_header decode_header(const uint8_t* data, size_t n);

void encode_index_block(const zor_index_block& b, uint8_t (&out)[kIndexBlockSize]);
zor_index_block decode_index_block(const uint8_t (&in)[kIndexBlockSize]);

void encode_vid_header(const VidHeader& v, uint8_t (&out)[kVidHeaderSize]);
VidHeader decode_vid_header(const uint8_t (&in)[kVidHeaderSize]);
void encode_aud_header(const AudHeader& a, uint8_t (&out)[kAudHeaderSize]);
AudHeader decode_aud_header(const uint8_t (&in)[kAudHeaderSize]);
void encode_pal_header(const PalHeader& p, uint8_t (&out)[kPalHeaderSize]);
PalHeader decode_pal_header(const uint8_t (&in)[kPalHeaderSize]);

// Chunk headers as this writer fills them.
VidHeader make_vid_header(uint32_t payload_size, uint32_t coding);
AudHeader make_aud_header(uint32_t payload_size, uint32_t audio_format, uint32_t block_frames);
PalHeader make_pal_header();

// Frame rate <-> the two stored fields (truncated toward zero).
void rate_to_fields(double rate, uint32_t& rate_int, uint32_t& rate_frac);
double rate_from_fields(uint32_t rate_int, uint32_t rate_frac);

// width x height x bytes per pixel; 0 with ok false when the product does
// not fit in 32 bits (such a frame cannot be described by the format's
// 32-bit sizes).
uint32_t frame_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel, bool& ok);

} // namespace zor::container
