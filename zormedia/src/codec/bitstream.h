// The code numbers of the coded frame: code prefixes and values, the ranges
// of their fields, the count code, the match slots and the history ring.
// The coders, the decoder and the tests' tracer all take them from here, so
// that a coder and the decoder cannot disagree on a number.
#pragma once

#include <cstdint>

namespace zor::codec {

// Count code: a value of k significant bits (k from 2 to 8) is itself in
// 2k - 2 bits, k - 2 zeros leading; seven zeros lead the long form, which
// holds the value - kCountLongFrom in its 9 low bits.
inline constexpr uint32_t kCountMin = 2;        // the shortest form, 10, holds 2 or 3
inline constexpr uint32_t kCountLongFrom = 256; // 9 significant bits no longer fit in 14
inline constexpr unsigned kCountLongBits = 16;  // 7 zeros + 9 value bits
inline constexpr unsigned kCountLongValueBits = 9;
inline constexpr uint32_t kCountMax = 767; // kCountLongFrom + 511, the 9 bits all ones
static_assert(kCountMax == kCountLongFrom + (1u << kCountLongValueBits) - 1u);

// Copies from the row above and skips carry a 6-bit length field: lengths
// kFieldMin .. kFieldMin + 63, as no code covers a single byte.
inline constexpr unsigned kFieldBits = 6;
inline constexpr uint32_t kFieldMin = 2;
inline constexpr uint32_t kFieldMax = kFieldMin + (1u << kFieldBits) - 1u; // 65

// Skips, the same lengths in both methods: a short skip covers 2 .. 65
// bytes; a long skip (r, count g) covers 64 x (g - 2) + r + 66, from 66 on.
inline constexpr uint32_t kShortSkipMax = kFieldMax;        // 65
inline constexpr uint32_t kLongSkipMin = kShortSkipMax + 1; // 66: r = 0, g = 2
// The longest skip: r = 63 and g = 767, 64 x (767 - 2) + 63 + 66.
inline constexpr uint32_t kMaxSkip = 64u * (kCountMax - kCountMin) + 63u + kLongSkipMin;
static_assert(kMaxSkip == 49089);

// Length of a long skip from its 6-bit field r and its count g.
constexpr uint32_t long_skip_length(uint32_t r, uint32_t g) {
  return 64u * (g - kCountMin) + r + kLongSkipMin;
}
// The 6-bit field and the count of a long skip of `length` bytes.
constexpr uint32_t long_skip_field(uint32_t length) {
  return (length - kLongSkipMin) & 63u;
}
constexpr uint32_t long_skip_count(uint32_t length) {
  return (length - kLongSkipMin + 64u * kCountMin) >> kFieldBits; // (length + 62) >> 6
}
static_assert(long_skip_length(long_skip_field(kMaxSkip), long_skip_count(kMaxSkip)) == kMaxSkip);
static_assert(long_skip_count(kLongSkipMin) == kCountMin);

// Runs: n pixels, n from 2 to the count code's 767; pixels of 1 to 3 bytes
// only (there is no defined run pixel of 4 bytes or more).
inline constexpr uint32_t kMaxRun = kCountMax;
inline constexpr unsigned kMaxRunPixelBytes = 3;

// Method 2 (the short coder). Each code starts with a prefix of 1 to 4 bits;
// a literal's byte or a 6-bit field follows, so the first 10 bits tell the
// kind of any code.
namespace short_code {
inline constexpr unsigned kLeadBits = 10;   // the longest prefix and its field
inline constexpr uint32_t kLiteral = 0x100; // 1 + byte
inline constexpr unsigned kLiteralBits = 9;
inline constexpr uint32_t kCopyPrefix = 0b010;               // + 6-bit length - 2
inline constexpr uint32_t kCopy = kCopyPrefix << kFieldBits; // 0x80
inline constexpr unsigned kCopyBits = 9;
inline constexpr uint32_t kCopyMax = kFieldMax;                      // 65
inline constexpr uint32_t kSkipPrefix = 0b0110;                      // + 6-bit length - 2
inline constexpr uint32_t kSkip = kSkipPrefix << kFieldBits;         // 0x180
inline constexpr uint32_t kLongSkipPrefix = 0b0111;                  // + 6-bit r, then the count g
inline constexpr uint32_t kLongSkip = kLongSkipPrefix << kFieldBits; // 0x1C0
inline constexpr unsigned kSkipBits = 10;
inline constexpr unsigned kRunBits = 10; // 00 + the pixel's first byte
static_assert(kLiteral == 1u << 8 && kLiteralBits == 1 + 8);
static_assert(kCopyBits == 3 + kFieldBits && kSkipBits == 4 + kFieldBits);
} // namespace short_code

// Methods 3 and 4 (the window coder). A literal is 11 + byte, a run 0000 +
// the pixel's first byte; every other code is a 12-bit value c between them,
// from 0x100 to 0xBFF, in ranges by kind.
namespace window_code {
inline constexpr unsigned kBits = 12;       // c, and a run's lead
inline constexpr uint32_t kLiteral = 0x300; // 11 + byte, in kLiteralBits
inline constexpr unsigned kLiteralBits = 10;
inline constexpr unsigned kLiteralPrefixBits = 2;
inline constexpr uint32_t kLiteralFrom = kLiteral << (kBits - kLiteralBits); // 0xC00: c of 11xx..
inline constexpr uint32_t kRunBelow = 0x100;                                 // c below: 0000 + byte, a run
// Copy from the row above: c - 0xFE bytes, 2 .. 129.
inline constexpr uint32_t kCopy = 0x100;
inline constexpr uint32_t kCopyBias = kCopy - kFieldMin; // 0xFE
// Short skip: c - 0x17E bytes, 2 .. 65.
inline constexpr uint32_t kSkip = 0x180;
inline constexpr uint32_t kSkipBias = kSkip - kFieldMin; // 0x17E
// Long skip: c - 0x1C0 is the 6-bit r, a count g follows.
inline constexpr uint32_t kLongSkip = 0x1C0;
// History repeat: c - 0x200 is the entry, one code per entry of the ring.
inline constexpr uint32_t kRepeat = 0x200;
// Match: c - 0x600 is 64 x slot + column part, a count of bytes follows.
inline constexpr uint32_t kMatch = 0x600;
// The copy field fills 0x100 .. 0x17F, so its longest copy is 0x17F - 0xFE.
inline constexpr uint32_t kCopyMax = (kSkip - 1u) - kCopyBias;
static_assert(kCopyMax == 129);
static_assert(kSkip + (1u << kFieldBits) == kLongSkip && kLongSkip + (1u << kFieldBits) == kRepeat);
} // namespace window_code

// History ring: the last 1024 matches of the frame, one repeat code each.
inline constexpr unsigned kHistorySize = 1024;
static_assert(window_code::kRepeat + kHistorySize == window_code::kMatch);

// Match sources. v = c - 0x600 is 64 x slot s + column part r (6 bits), and
// the source is p + r - offset[s]. Slot 0 reaches 1 to 64 bytes back; slots
// 1 .. 11 reach s rows up and 64 to 1 bytes to the left; slots 12 .. 23
// reach s - 11 rows up and 0 to 63 bytes to the right. So the window spans
// the 12 rows above, which the coder's search keeps to.
inline constexpr unsigned kMatchColumnBits = 6;
inline constexpr uint32_t kMatchReach = 1u << kMatchColumnBits; // 64: slot 0's reach, a part's range
inline constexpr unsigned kWindowRows = 12;
inline constexpr unsigned kLeftSlots = kWindowRows - 1;                // slots 1 .. 11
inline constexpr unsigned kFirstRightSlot = kLeftSlots + 1;            // 12
inline constexpr unsigned kMatchSlots = kFirstRightSlot + kWindowRows; // 24
static_assert(window_code::kMatch + kMatchSlots * kMatchReach == window_code::kLiteralFrom);

// offset[s] of the match source rule, for rows of `row` bytes.
constexpr uint64_t match_offset(unsigned slot, uint64_t row) {
  if (slot == 0) return kMatchReach;
  if (slot <= kLeftSlots) return kMatchReach + uint64_t(slot) * row;
  return uint64_t(slot - kLeftSlots) * row;
}

} // namespace zor::codec
