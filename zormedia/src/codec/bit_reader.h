// MSB-first bit reader.
#ifndef ZOR_CODEC_BIT_READER_H
#define ZOR_CODEC_BIT_READER_H

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor::codec {

// The unused bits stand at the top of a 64-bit window. Away from the end of
// the data a refill loads 8 bytes at once and keeps the whole ones that fit;
// within 8 bytes of the end it goes a byte at a time. It never reads at or
// beyond `length` bytes: past them it shifts in zeros without touching
// memory, and the caller learns from overrun() that the codes it took were
// invented.
class BitReader {
public:
    BitReader(const uint8_t *src, size_t length)
        : src_(src), length_(length), wide_end_(length >= 8 ? length - 7 : 0)
    {
    }

    // Makes at least 25 unused bits ready.
    void refill()
    {
        if (loaded_ < wide_end_) { // 8 bytes readable at loaded_
            // Bits below the kept bytes are the start of the next byte; a
            // later refill puts the same bits at the same place, so they may
            // stay.
            window_ |= load_be64(src_ + loaded_) >> count_;
            loaded_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            refill_bytes();
        }
    }

    // The next n unused bits (1 to 25 after a refill), not consumed.
    uint32_t peek(unsigned n) const
    {
        assert(n >= 1 && n <= 32 && n <= count_);
        return uint32_t(window_ >> (64 - n));
    }
    void skip(unsigned n)
    {
        assert(n <= count_);
        window_ <<= n;
        count_ -= n;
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
    uint64_t consumed_bits() const { return uint64_t(loaded_) * 8u - count_; }
    // True once codes have been taken from beyond the readable bytes.
    bool overrun() const { return consumed_bits() > uint64_t(length_) * 8u; }

private:
    static uint64_t load_be64(const uint8_t *p)
    {
        uint64_t x;
        std::memcpy(&x, p, 8);
        if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
            x = __builtin_bswap64(x);
#else
            x = (x >> 56) | ((x >> 40) & 0xFF00u) | ((x >> 24) & 0xFF0000u) |
                ((x >> 8) & 0xFF000000u) | ((x & 0xFF000000u) << 8) |
                ((x & 0xFF0000u) << 24) | ((x & 0xFF00u) << 40) | (x << 56);
#endif
        }
        return x;
    }

    void refill_bytes()
    {
        while (count_ <= 56) {
            const uint64_t byte = loaded_ < length_ ? src_[loaded_] : 0u;
            ++loaded_;
            window_ |= byte << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t *src_;
    size_t length_;
    size_t wide_end_;     // 8-byte loads start before this
    size_t loaded_ = 0;   // bytes taken into the window so far
    uint64_t window_ = 0; // unused bits at the top
    unsigned count_ = 0;  // unused bits in the window
};

} // namespace zor::codec

#endif
