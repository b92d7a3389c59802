// MSB-first bit reader over a 32-bit window filled a byte at a time.
#ifndef ZOR_CODEC_BIT_READER_H
#define ZOR_CODEC_BIT_READER_H

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace zor::codec {

// The window is refilled a byte at a time only while 8 or more of its bits are
// used, so it never holds more than 32 bits beyond the bits consumed: a valid
// payload is never read more than 4 bytes past its end, which is what callers
// are asked to keep readable. Past `length` bytes the reader shifts in zeros
// without touching memory and the caller learns from overrun() that the
// codes it took were invented.
class BitReader {
public:
    BitReader(const uint8_t *src, size_t length) : src_(src), length_(length) {}

    // Makes at least 25 unused bits ready.
    void refill()
    {
        while (used_ >= 8) {
            const uint32_t byte = loaded_ < length_ ? src_[loaded_] : 0u;
            ++loaded_;
            window_ = (window_ << 8) | byte;
            used_ -= 8;
        }
    }

    // The next n unused bits (1 to 25 after a refill), not consumed.
    uint32_t peek(unsigned n) const
    {
        assert(n >= 1 && n + used_ <= 32);
        return uint32_t(window_ << used_) >> (32 - n);
    }
    void skip(unsigned n)
    {
        assert(used_ + n <= 32);
        used_ += n;
    }
    uint32_t take(unsigned n)
    {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Reads a count code (2 to 767); refills first.
    uint32_t take_count()
    {
        refill();
        const uint32_t top = peek(16);
        if ((top >> 9) == 0) {
            skip(16);
            return (top & 0x1FFu) + 256u;
        }
        const unsigned zeros = unsigned(std::countl_zero(top << 16));
        const unsigned width = 2 * zeros + 2;
        skip(width);
        return top >> (16 - width);
    }

    // Bits consumed so far.
    uint64_t consumed_bits() const { return uint64_t(loaded_) * 8u + used_ - 32u; }
    // True once codes have been taken from beyond the readable bytes.
    bool overrun() const { return consumed_bits() > uint64_t(length_) * 8u; }

private:
    const uint8_t *src_;
    size_t length_;
    size_t loaded_ = 0;    // bytes shifted into the window so far
    uint32_t window_ = 0;
    unsigned used_ = 32;   // window bits already consumed
};

} // namespace zor::codec

#endif
