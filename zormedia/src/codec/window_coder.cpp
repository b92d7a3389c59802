#include "codec/window_coder.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "codec/bit_writer.h"
#include "codec/byte_compare.h"

namespace zor::codec {
namespace {

constexpr uint32_t kMaxSkip = 49089;
constexpr uint32_t kMaxCount = 767;
constexpr uint32_t kMaxCopy = 129;
constexpr uint32_t kWindowRows = 12;
constexpr unsigned kHistorySize = 1024;
constexpr uint16_t kNoHistory = 0xFFFF;

enum class Kind { literal, skip, run, copy, repeat, match };

struct Candidate {
    Kind kind = Kind::literal;
    uint32_t length = 1;
    int32_t score = 0;
    uint32_t count = 0;  // run: pixels
    uint32_t source = 0; // match: position; repeat: history index
};

struct HistoryEntry {
    uint32_t position;
    uint16_t length;
    uint16_t newer;
    uint16_t older;
};

inline int32_t score_of(uint32_t bits_saved_base, uint32_t cost)
{
    return int32_t(8 * bits_saved_base) - 12 - int32_t(cost);
}

// The coder's tables for one frame. Link is the width of the row ring's
// links: 16 bits while 12 rows fit below 0xFFFF entries, 32 bits for longer
// rows. The chains are the same either way; only the link width differs.
//
// Position chains are kept per column group and hash, and groups never share
// a chain, so each group is brought up to date only when a search reaches it.
// The chains then hold exactly what indexing every coded byte would have put
// there: the positions of the last 12 rows with that group and hash, newest
// first. Long skips over static areas therefore cost no indexing at all.
template <unsigned D, typename Link>
class WindowCoder {
public:
    static constexpr Link kNone = std::numeric_limits<Link>::max();

    WindowCoder(const uint8_t *b, const uint8_t *ref, const FrameGeometry &g)
        : b_(b), ref_(ref), size_(g.frame_size), row_(g.row_length),
          ring_size_(kWindowRows * g.row_length), groups_((g.row_length + 63) / 64)
    {}
    ~WindowCoder() { std::free(memory_); }
    WindowCoder(const WindowCoder &) = delete;
    WindowCoder &operator=(const WindowCoder &) = delete;

    bool allocate()
    {
        const size_t heads = size_t(groups_) * 1024 * sizeof(Link);
        const size_t ring = size_t(ring_size_) * sizeof(RingEntry);
        const size_t indexed = size_t(groups_) * sizeof(uint32_t);
        const size_t total = heads + ring + indexed;
        memory_ = static_cast<uint8_t *>(std::malloc(total));
        if (!memory_)
            return false;
        ring_ = reinterpret_cast<RingEntry *>(memory_);
        heads_ = reinterpret_cast<Link *>(memory_ + ring);
        indexed_ = reinterpret_cast<uint32_t *>(memory_ + ring + heads);
        std::memset(heads_, 0xFF, heads);
        std::memset(indexed_, 0, indexed);
        std::memset(history_heads_, 0xFF, sizeof history_heads_);
        return true;
    }

    uint32_t encode(uint8_t *out)
    {
        const uint64_t limit_bits = (uint64_t(limit_mark(size_)) + 1u) * 8u;
        BitWriter w(out, size_);
        uint32_t p = 0;
        while (p < size_) {
            const Candidate best = choose(p);
            write(w, best, p);
            if (best.kind == Kind::match)
                record_match(p, best.length);
            if (w.bits() > limit_bits)
                return 0;
            p += best.length;
        }
        return uint32_t(w.finish());
    }

private:
    struct RingEntry {
        Link newer;
        Link older;
    };

    // b[q + 1] of the frame's last byte lies beyond it; its hashes are never
    // looked up, so any value will do.
    uint32_t next_byte(uint32_t q) const { return q + 1 < size_ ? b_[q + 1] : 0u; }
    uint32_t short_hash(uint32_t q) const { return ((b_[q] & 31u) << 5) | (next_byte(q) & 31u); }
    uint32_t long_hash(uint32_t q) const { return ((b_[q] & 127u) << 7) | (next_byte(q) & 127u); }

    Candidate choose(uint32_t p)
    {
        Candidate best;

        if (ref_ && b_[p] == ref_[p]) {
            const uint32_t e = size_ - p < kMaxSkip ? size_ : p + kMaxSkip;
            const uint32_t skip = uint32_t(common_prefix(b_ + p, ref_ + p, e - p));
            if (skip >= 2) {
                best.kind = Kind::skip;
                best.length = skip;
                best.score = score_of(skip, count_code_bits((skip + 62) >> 6));
            }
        }

        if constexpr (D != 0) {
            if (best.length <= kMaxCount) {
                uint32_t m = (size_ - p) / D;
                if (m > kMaxCount)
                    m = kMaxCount;
                if (m >= 2 && common_prefix(b_ + p, b_ + p + D, D) == D) {
                    const uint32_t n =
                        1u + uint32_t(common_prefix(b_ + p, b_ + p + D, size_t(m - 1) * D)) / D;
                    const int32_t score = score_of(n, count_code_bits(n));
                    if (score > best.score)
                        best = {Kind::run, n * D, score, n, 0};
                }
            }
        }

        if (best.length <= kMaxCopy && p >= row_ && b_[p] == b_[p - row_]) {
            const uint32_t e = size_ - p < kMaxCopy ? size_ : p + kMaxCopy;
            const uint32_t copy = uint32_t(common_prefix(b_ + p, b_ + p - row_, e - p));
            const int32_t score = score_of(copy, 0);
            if (copy >= 2 && score > best.score)
                best = {Kind::copy, copy, score, 0, 0};
        }

        // Entries are at most 767 bytes long: past that no walk can qualify.
        if (best.length <= kMaxCount)
            find_repeat(p, best);

        if (p > 0 && best.length <= kMaxCount)
            find_match(p, best);

        return best;
    }

    void find_repeat(uint32_t p, Candidate &best) const
    {
        uint32_t bar = best.length - 1;
        uint16_t found = kNoHistory;
        for (uint16_t e = history_heads_[long_hash(p)]; e != kNoHistory; e = history_[e].older) {
            const HistoryEntry &h = history_[e];
            if (h.length > bar && h.length <= size_ - p &&
                common_prefix(b_ + h.position, b_ + p, h.length) == h.length) {
                found = e;
                bar = h.length;
            }
        }
        if (found != kNoHistory) {
            const int32_t score = score_of(history_[found].length, 0);
            if (score > best.score)
                best = {Kind::repeat, history_[found].length, score, 0, found};
        }
    }

    void find_match(uint32_t p, Candidate &best)
    {
        const uint32_t mx = size_ - p < kMaxCount ? size_ - p : kMaxCount;
        uint32_t bar = best.length - 1;
        if (bar >= mx)
            return;
        const int64_t row = row_;
        const int64_t w0 = (int64_t(p) - 64) % row; // sign of the dividend
        const uint32_t first = w0 < 0 ? 0u : uint32_t(w0 / 64);
        const uint32_t last = uint32_t(((uint64_t(p) + 63) % row_) / 64);
        if (first == last + 1)
            return;

        const uint32_t hash = short_hash(p);
        const uint32_t ring_phase = p % ring_size_;
        uint32_t found = 0;
        uint32_t found_length = 0;
        uint32_t g = first;
        do {
            uint32_t group;
            if (g < groups_) {
                group = g++;
            } else {
                group = 0;
                g = 1;
            }
            catch_up(group, p);
            for (Link e = heads_[size_t(group) * 1024 + hash]; e != kNone; e = ring_[e].older) {
                // The ring holds the positions p - 12 rows .. p - 1.
                const uint32_t q = e < ring_phase ? p - ring_phase + e
                                                  : p - ring_phase + e - ring_size_;
                if (b_[q + bar] != b_[p + bar])
                    continue;
                const int64_t column = (int64_t(q) - w0) % row;
                if (column < 0 || column > 127)
                    continue;
                const uint32_t k = uint32_t(common_prefix(b_ + q, b_ + p, mx));
                if (k <= bar)
                    continue;
                found = q;
                found_length = k;
                bar = k;
                if (k == mx)
                    break;
            }
            // Once a match reaches mx no candidate of a later group can pass
            // the bar either.
            if (bar >= mx)
                break;
        } while (g != last + 1);

        if (found_length > 0) {
            const int32_t score = score_of(found_length, count_code_bits(found_length));
            if (score > best.score)
                best = {Kind::match, found_length, score, 0, found};
        }
    }

    // Enters every position of `group` below p that is not yet in its chains.
    void catch_up(uint32_t group, uint32_t p)
    {
        uint32_t start = indexed_[group];
        if (start >= p)
            return;
        Link *heads = heads_ + size_t(group) * 1024;
        const bool fresh = p - start >= ring_size_;
        if (fresh) {
            // Everything older than 12 rows would be evicted again before p.
            std::memset(heads, 0xFF, 1024 * sizeof(Link));
            start = p - ring_size_;
        }
        const uint64_t c0 = uint64_t(group) * 64;
        const uint64_t c1 = c0 + 64 < row_ ? c0 + 64 : row_;
        uint64_t row_start = start - start % row_;
        uint32_t ring_row = uint32_t(row_start % ring_size_);
        for (; row_start < p; row_start += row_) {
            uint64_t lo = row_start + c0;
            uint64_t hi = row_start + c1;
            if (lo < start)
                lo = start;
            if (hi > p)
                hi = p;
            for (uint64_t x = lo; x < hi; ++x) {
                const uint32_t q = uint32_t(x);
                const Link e = Link(ring_row + uint32_t(x - row_start));
                if (!fresh && q >= ring_size_) {
                    // q - 12 rows is the oldest of its chain.
                    const Link newer = ring_[e].newer;
                    if (newer != kNone)
                        ring_[newer].older = kNone;
                    else
                        heads[short_hash(q - ring_size_)] = kNone;
                }
                Link &head = heads[short_hash(q)];
                ring_[e].newer = kNone;
                ring_[e].older = head;
                if (head != kNone)
                    ring_[head].newer = e;
                head = e;
            }
            ring_row += row_;
            if (ring_row == ring_size_)
                ring_row = 0;
        }
        indexed_[group] = p;
    }

    void record_match(uint32_t p, uint32_t length)
    {
        if (history_count_ == kHistorySize) {
            // The entry about to be overwritten is the oldest of its chain.
            const HistoryEntry &old = history_[history_next_];
            if (old.newer != kNoHistory)
                history_[old.newer].older = kNoHistory;
            else
                history_heads_[long_hash(old.position)] = kNoHistory;
        }
        uint16_t &head = history_heads_[long_hash(p)];
        const uint16_t e = uint16_t(history_next_);
        history_[e] = {p, uint16_t(length), kNoHistory, head};
        if (head != kNoHistory)
            history_[head].newer = e;
        head = e;
        history_next_ = (history_next_ + 1) & (kHistorySize - 1);
        if (history_count_ < kHistorySize)
            ++history_count_;
    }

    void write(BitWriter &w, const Candidate &c, uint32_t p) const
    {
        switch (c.kind) {
        case Kind::literal:
            w.put(0x300u + b_[p], 10);
            break;
        case Kind::skip:
            if (c.length <= 65) {
                w.put(c.length + 0x17Eu, 12);
            } else {
                w.put(0x1C0u + ((c.length - 66u) & 63u), 12);
                put_count(w, (c.length + 62u) >> 6);
            }
            break;
        case Kind::run:
            w.put(b_[p], 12);
            for (unsigned i = 1; i < D; ++i)
                w.put(b_[p + i], 8);
            put_count(w, c.count);
            break;
        case Kind::copy:
            w.put(c.length + 0xFEu, 12);
            break;
        case Kind::repeat:
            w.put(0x200u + c.source, 12);
            break;
        case Kind::match: {
            const uint32_t t = p - c.source;
            uint32_t v;
            if (t <= 64) {
                v = 64 - t;
            } else {
                // Fewest rows up that bring the source within 64 bytes.
                const uint32_t j = (t - 64 + row_ - 1) / row_;
                const uint32_t base = p - j * row_;
                if (c.source < base)
                    v = 64 * j + 64 - (base - c.source);
                else
                    v = 64 * (j - 1) + 0x300 + (c.source - base);
            }
            assert(v < 0x600);
            w.put(0x600u + v, 12);
            put_count(w, c.length);
            break;
        }
        }
    }

    const uint8_t *b_;
    const uint8_t *ref_;
    const uint32_t size_;
    const uint32_t row_;
    const uint32_t ring_size_;
    const uint32_t groups_;

    uint8_t *memory_ = nullptr;
    RingEntry *ring_ = nullptr;
    Link *heads_ = nullptr;
    uint32_t *indexed_ = nullptr;

    HistoryEntry history_[kHistorySize];
    uint16_t history_heads_[16384];
    unsigned history_count_ = 0;
    unsigned history_next_ = 0;
};

template <unsigned D, typename Link>
uint32_t run_coder(uint8_t *out, const uint8_t *b, const uint8_t *ref, const FrameGeometry &g)
{
    // The history tables are 44 KB: keep them off the stack.
    auto *coder = new (std::nothrow) WindowCoder<D, Link>(b, ref, g);
    if (!coder)
        return 0;
    uint32_t length = 0;
    if (coder->allocate())
        length = coder->encode(out);
    delete coder;
    return length;
}

template <typename Link>
uint32_t dispatch(uint8_t *out, const uint8_t *b, const uint8_t *ref, const FrameGeometry &g)
{
    switch (g.bytes_per_pixel) {
    case 1: return run_coder<1, Link>(out, b, ref, g);
    case 2: return run_coder<2, Link>(out, b, ref, g);
    case 3: return run_coder<3, Link>(out, b, ref, g);
    default: return run_coder<0, Link>(out, b, ref, g);
    }
}

} // namespace

uint32_t window_encode(uint8_t *out, const uint8_t *frame, const uint8_t *reference,
                       const FrameGeometry &g, bool delta)
{
    if (g.frame_size == 0)
        return 0;
    assert(!delta || g.bytes_per_pixel <= 4);

    uint8_t *filtered = nullptr;
    const uint8_t *b = frame;
    if (delta) {
        filtered = static_cast<uint8_t *>(std::malloc(g.frame_size));
        if (!filtered)
            return 0;
        const uint32_t d = g.bytes_per_pixel;
        std::memcpy(filtered, frame, d);
        for (uint32_t i = d; i < g.frame_size; ++i)
            filtered[i] = uint8_t(frame[i] - frame[i - d]);
        b = filtered;
    }

    // 12 rows must index below 0xFFFF with 16-bit links (rows up to 5461 bytes).
    const uint64_t ring = uint64_t(kWindowRows) * g.row_length;
    uint32_t length;
    if (ring < 0xFFFF)
        length = dispatch<uint16_t>(out, b, reference, g);
    else if (ring < 0xFFFFFFFFu)
        length = dispatch<uint32_t>(out, b, reference, g);
    else
        length = 0; // a single row of over 357 MB: stored
    std::free(filtered);
    return length;
}

} // namespace zor::codec
