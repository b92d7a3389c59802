#include "codec/decoder.h"

#include <bit>
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/byte_copy.h"
#include "codec/frame_geometry.h"
#include "zormedia.h"

namespace zor::codec {
namespace {

struct HistoryEntry {
    uint32_t position;
    uint32_t length;
};

// Reads a run's pixel whose first byte has been taken already. With three
// bytes per pixel the pixel can outrun the ready bits, so the window is
// refilled before the second and third bytes.
template <unsigned D>
inline void take_pixel_tail(BitReader &in, uint8_t *pixel)
{
    if constexpr (D >= 2) {
        if constexpr (D == 3)
            in.refill();
        pixel[1] = uint8_t(in.take(8));
    }
    if constexpr (D == 3)
        pixel[2] = uint8_t(in.take(8));
}

// D is the run pixel width: 1, 2 or 3, or 0 when runs are not defined (four
// bytes per pixel and more) and a run code is corrupt.
template <unsigned D>
DecodeStatus decode_short(uint8_t *out, const FrameGeometry &g, BitReader &in)
{
    const size_t size = g.frame_size;
    const size_t row = g.row_length;
    size_t p = 0;
    while (p < size) {
        in.refill();
        const uint32_t top = in.peek(10);
        if (top >= 0x200) { // 1 + byte: literal
            in.skip(9);
            out[p++] = uint8_t(top >> 1);
        } else if ((top >> 7) == 2) { // 010 + n: copy from the row above
            in.skip(9);
            const size_t n = ((top >> 1) & 63u) + 2u;
            if (p < row || n > size - p)
                return DecodeStatus::corrupt;
            copy_forward(out, p - row, p, n);
            p += n;
        } else if ((top >> 6) == 6) { // 0110 + n: short skip
            in.skip(10);
            const size_t n = (top & 63u) + 2u;
            if (n > size - p)
                return DecodeStatus::corrupt;
            p += n;
        } else if ((top >> 6) == 7) { // 0111 + r, count g: long skip
            in.skip(10);
            const size_t g64 = in.take_count();
            const size_t n = 64 * (g64 - 2) + (top & 63u) + 66u;
            if (n > size - p)
                return DecodeStatus::corrupt;
            p += n;
        } else { // 00 + pixel, count n: run
            if constexpr (D == 0) {
                return DecodeStatus::corrupt;
            } else {
                in.skip(10);
                uint8_t pixel[3] = {uint8_t(top), 0, 0};
                take_pixel_tail<D>(in, pixel);
                const size_t n = in.take_count();
                if (n > (size - p) / D)
                    return DecodeStatus::corrupt;
                fill_pixels(out + p, pixel, D, n);
                p += n * D;
            }
        }
        if (in.overrun())
            return DecodeStatus::truncated;
    }
    return DecodeStatus::ok;
}

template <unsigned D>
DecodeStatus decode_window(uint8_t *out, const FrameGeometry &g, BitReader &in)
{
    const size_t size = g.frame_size;
    const size_t row = g.row_length;
    // Match sources: slot 0 reaches 1 to 64 bytes back, slots 1-11 s rows up
    // and up to 64 bytes left, slots 12-23 s - 11 rows up and up to 63 right.
    uint64_t offset[24];
    offset[0] = 64;
    for (unsigned s = 1; s <= 11; ++s)
        offset[s] = 64 + uint64_t(s) * row;
    for (unsigned s = 12; s <= 23; ++s)
        offset[s] = uint64_t(s - 11) * row;

    HistoryEntry history[1024];
    unsigned history_next = 0;
    unsigned history_filled = 0;

    size_t p = 0;
    while (p < size) {
        in.refill();
        const uint32_t c = in.peek(12);
        if (c >= 0xC00) { // 11 + byte: literal
            in.skip(10);
            out[p++] = uint8_t(c >> 2);
        } else if (c < 0x100) { // 0000 + pixel, count n: run
            if constexpr (D == 0) {
                return DecodeStatus::corrupt;
            } else {
                in.skip(12);
                uint8_t pixel[3] = {uint8_t(c), 0, 0};
                take_pixel_tail<D>(in, pixel);
                const size_t n = in.take_count();
                if (n > (size - p) / D)
                    return DecodeStatus::corrupt;
                fill_pixels(out + p, pixel, D, n);
                p += n * D;
            }
        } else if (c < 0x180) { // copy from the row above
            in.skip(12);
            const size_t n = c - 0xFEu;
            if (p < row || n > size - p)
                return DecodeStatus::corrupt;
            copy_forward(out, p - row, p, n);
            p += n;
        } else if (c < 0x1C0) { // short skip
            in.skip(12);
            const size_t n = c - 0x17Eu;
            if (n > size - p)
                return DecodeStatus::corrupt;
            p += n;
        } else if (c < 0x200) { // long skip
            in.skip(12);
            const size_t g64 = in.take_count();
            const size_t n = (c - 0x1C0u) + 64 * (g64 - 2) + 66u;
            if (n > size - p)
                return DecodeStatus::corrupt;
            p += n;
        } else if (c < 0x600) { // history repeat
            in.skip(12);
            const unsigned index = c - 0x200u;
            if (index >= history_filled)
                return DecodeStatus::corrupt;
            const HistoryEntry e = history[index];
            if (e.length > size - p)
                return DecodeStatus::corrupt;
            copy_forward(out, e.position, p, e.length);
            p += e.length;
        } else { // match
            in.skip(12);
            const uint32_t v = c - 0x600u;
            const size_t n = in.take_count();
            const uint64_t back = offset[v >> 6];
            const uint64_t r = v & 63u;
            if (n > size - p || p + r < back)
                return DecodeStatus::corrupt;
            const size_t from = size_t(p + r - back);
            // A source at or after p (a slot 12+ code in a frame with rows
            // shorter than 64 bytes) has nothing written to copy yet.
            if (from >= p)
                return DecodeStatus::corrupt;
            history[history_next] = {uint32_t(p), uint32_t(n)};
            history_next = (history_next + 1) & 1023u;
            if (history_filled < 1024)
                ++history_filled;
            copy_forward(out, from, p, n);
            p += n;
        }
        if (in.overrun())
            return DecodeStatus::truncated;
    }
    return DecodeStatus::ok;
}

// Byte-wise addition of 8 lanes, without carries between them.
inline uint64_t add_lanes(uint64_t a, uint64_t b)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ((a & low7) + (b & low7)) ^ ((a ^ b) & ~low7);
}

// For a word of byte sums, the sums that carry into the next word: byte k of
// the next word continues the lane of byte 8 - D + (k mod D) of this one.
template <unsigned D>
inline uint64_t carry_into_next(uint64_t y)
{
    const uint64_t last = y >> (8 * (8 - D));
    if constexpr (D == 1)
        return last * 0x0101010101010101ull;
    else if constexpr (D == 2)
        return last * 0x0001000100010001ull;
    else if constexpr (D == 3)
        return last | (last << 24) | (last << 48);
    else
        return last | (last << 32);
}

// Running sums per byte of the pixel, carried across row ends, 8 bytes at a
// time: each word is summed on its own (every byte plus the bytes D, 2D, ...
// before it in the word), then the sums carried in from the previous word
// are added. Summing byte by byte through memory would put a store and a
// reload on every byte's dependency chain.
template <unsigned D>
void undo_delta(uint8_t *buf, size_t size)
{
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t carry = 0; // byte k: running sum of the lane of byte i + k
        for (; i + 8 <= size; i += 8) {
            uint64_t x;
            std::memcpy(&x, buf + i, 8);
            x = add_lanes(x, x << (8 * D));
            if constexpr (2 * D < 8)
                x = add_lanes(x, x << (16 * D));
            if constexpr (4 * D < 8)
                x = add_lanes(x, x << (32 * D));
            x = add_lanes(x, carry);
            std::memcpy(buf + i, &x, 8);
            carry = carry_into_next<D>(x);
        }
    }
    // The rest (or everything on big-endian machines) byte by byte, with the
    // sums taken from the bytes already summed.
    for (; i < size; ++i)
        if (i >= D)
            buf[i] = uint8_t(buf[i] + buf[i - D]);
}

void undo_delta(uint8_t *buf, size_t size, unsigned d)
{
    switch (d) {
    case 1: undo_delta<1>(buf, size); break;
    case 2: undo_delta<2>(buf, size); break;
    case 3: undo_delta<3>(buf, size); break;
    case 4: undo_delta<4>(buf, size); break;
    default: break; // refused before decoding
    }
}

template <template <unsigned> class Body>
DecodeStatus dispatch(unsigned d, uint8_t *out, const FrameGeometry &g, BitReader &in)
{
    switch (d) {
    case 1: return Body<1>::run(out, g, in);
    case 2: return Body<2>::run(out, g, in);
    case 3: return Body<3>::run(out, g, in);
    default: return Body<0>::run(out, g, in);
    }
}

template <unsigned D>
struct ShortBody {
    static DecodeStatus run(uint8_t *o, const FrameGeometry &g, BitReader &in) { return decode_short<D>(o, g, in); }
};
template <unsigned D>
struct WindowBody {
    static DecodeStatus run(uint8_t *o, const FrameGeometry &g, BitReader &in) { return decode_window<D>(o, g, in); }
};

} // namespace

DecodeStatus decode_frame(uint8_t *dst, size_t dst_size, const uint8_t *src, size_t src_len,
                          uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                          uint32_t method, size_t *consumed)
{
    if (consumed)
        *consumed = 0;
    const FrameGeometry g = FrameGeometry::of(width, height, bits_per_pixel);
    if (!g.valid || method < 1 || method > 4 || dst_size < g.frame_size)
        return DecodeStatus::unsupported;
    if (method == 4 && g.bytes_per_pixel > 4)
        return DecodeStatus::unsupported;
    if (g.frame_size == 0)
        return DecodeStatus::ok;
    if (!dst || (!src && src_len > 0))
        return DecodeStatus::unsupported;

    if (method == 1) {
        const size_t n = src_len < g.frame_size ? src_len : g.frame_size;
        std::memmove(dst, src, n);
        if (consumed)
            *consumed = n;
        return n == g.frame_size ? DecodeStatus::ok : DecodeStatus::truncated;
    }

    BitReader in(src, src_len);
    DecodeStatus status;
    if (method == 2)
        status = dispatch<ShortBody>(g.bytes_per_pixel, dst, g, in);
    else
        status = dispatch<WindowBody>(g.bytes_per_pixel, dst, g, in);
    if (consumed) {
        const uint64_t bytes = (in.consumed_bits() + 7) / 8;
        *consumed = size_t(bytes < src_len ? bytes : src_len);
    }
    // The running sums need the whole frame of differences; a broken frame
    // is left as differences rather than summed into a second wrong picture.
    if (method == 4 && status == DecodeStatus::ok)
        undo_delta(dst, g.frame_size, g.bytes_per_pixel);
    return status;
}

} // namespace zor::codec

extern "C" ZOR_API int32_t zor_decode(void *destination, const void *source,
                                      uint32_t width, uint32_t height,
                                      uint32_t bits_per_pixel, uint32_t method)
{
    using namespace zor::codec;
    const FrameGeometry g = FrameGeometry::of(width, height, bits_per_pixel);
    if (!g.valid || !destination || !source)
        return 0;
    // No length comes with the payload. A stored frame is frame size bytes;
    // a coded one is never longer than the limit mark + 1 bytes, and the
    // caller keeps 4 bytes readable behind it, so reading stops there.
    const size_t readable = method == 1 ? size_t(g.frame_size)
                                        : size_t(limit_mark(g.frame_size)) + 1u + 4u;
    decode_frame(static_cast<uint8_t *>(destination), g.frame_size,
                 static_cast<const uint8_t *>(source), readable, width, height,
                 bits_per_pixel, method);
    return 0;
}
