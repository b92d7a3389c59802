// Length of the common prefix of two byte strings, a word at a time.
#ifndef ZOR_CODEC_BYTE_COMPARE_H
#define ZOR_CODEC_BYTE_COMPARE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor::codec {

// Number of leading bytes, at most max, with a[i] == b[i]. The strings may
// overlap (a run compares a frame with itself one pixel further on).
inline size_t common_prefix(const uint8_t *a, const uint8_t *b, size_t max)
{
    size_t n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + size_t(std::countr_zero(diff)) / 8;
            else
                return n + size_t(std::countl_zero(diff)) / 8;
        }
        n += 8;
    }
    while (n < max && a[n] == b[n])
        ++n;
    return n;
}

} // namespace zor::codec

#endif
