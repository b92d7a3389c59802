// The window coder (methods 3 and 4): a greedy one-pass coder.
//
// At each position p it weighs the code kinds in a fixed order (skip against
// the reference, run of pixels, copy from the row above, repeat of an
// earlier match, match in the window of the 12 rows above) and keeps the one
// with the best score, 8 x length - 12 - the bits of its count code. A later
// kind replaces the best only with a strictly higher score (`>`), so on equal
// scores the earlier kind wins; a repeat beats a match of its length.
//
// Everything here serves one invariant: the output equals, byte for byte,
// that of the plain coder (the tests' window_model.h), which enters every
// coded byte in its chains at once and walks them as they stand. Each search
// must therefore find the same candidate as that walk: the first one, in its
// order (column groups from the left edge of p's window on, newest position
// first within a group), of the greatest length. The speed comes from
// looking at fewer candidates, never from taking another one:
//
// - position chains, per column group of 64 columns and short pair hash:
//   the positions out of runs of the last 12 rows, newest first;
// - 8-byte chains, per group, of the same positions keyed by their first
//   8 bytes: every candidate of 8 bytes or more is on p's chain (walked
//   only where many searches out of runs start with such a bar, as in
//   text);
// - run pieces, the positions of one group's row covered by one run, on
//   chains of their value and on chains keyed by the value and the 8 or 16
//   bytes after the run; in filtered frames short runs also on follow
//   chains, keyed by the value and the 1 or 2 bytes after the run;
// - history chains over the last 1024 matches, split by leading run and the
//   bytes after it (see history_heads_).
//
// A search walks the most selective chains first (those that hold only
// candidates longer than some bar), and the wider ones only when those hold
// none; a walk that knows no longer candidate exists stops at the first one
// of that length. Chains are brought up to date per group and per set only
// when a search reaches them, so skipped areas cost no indexing.
#include "codec/window_coder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "codec/bit_writer.h"
#include "codec/bitstream.h"
#include "codec/byte_compare.h"
#include "codec/lane_sums.h"

namespace zor::codec {
namespace {

constexpr uint32_t kMaxCount = kCountMax; // the longest run (pixels) and match (bytes)
constexpr uint32_t kMaxCopy = window_code::kCopyMax;
constexpr uint16_t kNoHistory = 0xFFFF;
// Ring entries per column group: 64 columns of 12 rows, so that the low 6
// bits of an entry's index are its column within the group.
constexpr uint32_t kGroupEntries = kWindowRows * 64;

enum class Kind { literal, skip, run, copy, repeat, match };

struct Candidate {
  Kind kind = Kind::literal;
  uint32_t length = 1;
  int32_t score = 0;
  uint32_t count = 0;  // run: pixels
  uint32_t source = 0; // match: position; repeat: history index
};

// An entry of the history ring. The first and last 8 bytes of each match are
// kept in it so that the frame is read only for entries that agree at both
// ends, and everything a chain walk looks at lies in one 32-byte block.
struct alignas(32) HistoryEntry {
  uint64_t head; // length >= 8: bytes 0-7 as loaded; shorter: packed()
  uint64_t tail; // length >= 8: the last 8 bytes as loaded
  uint32_t position;
  uint16_t length;
  uint16_t lead; // bytes from the start equal to the first
  uint16_t next; // chain order: longest first, newest first within a length
  uint16_t prev;
  uint16_t slot; // the chain head slot the entry hangs on
};

// Up to 8 bytes, the first in the lowest bits.
inline uint64_t packed(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline int32_t score_of(uint32_t bits_saved_base, uint32_t cost) {
  return int32_t(8 * bits_saved_base) - 12 - int32_t(cost);
}

// The coder's tables for one frame. Link is the width of the row ring's
// links: 16 bits while the ring's entries (12 rows of 64 columns per column
// group) fit below 0xFFFF, that is for rows up to 5440 bytes, and 32 bits
// for longer rows. The chains are the same either way.
//
// Position chains are kept per column group and hash, and groups never share
// a chain, so each group is brought up to date only when a search reaches it.
// The chains then give every walk what indexing every coded byte would have
// given it: the positions of the last 12 rows with that group and hash,
// newest first. Long skips over static areas therefore cost no indexing.
//
// Only positions out of runs (b[x] != b[x + 1]) are kept on those chains.
// Runs are kept as row pieces: the positions of one group's row that a run
// of one value covers. Every piece is on the chain of its value, from which
// a search in a run of that value weighs each piece whole, and on chains
// keyed by the value and the 8 (and 16) bytes after the run, which stand
// for the position in each piece that lies a given distance before the
// run's end. Positions out of runs are also on chains keyed by their first
// 8 bytes. Every candidate that can be the longest once it is 8 bytes past
// p's run (or 8 bytes long, out of a run) lies on p's keyed chains, so most
// searches walk those alone; the value and position chains are walked only
// when a search has to look at shorter candidates.
//
// Each of the three sets (position chains, 8-byte chains, run chains) is
// brought up to date on its own. On screen content after the delta filter
// nearly every search starts in a run, so the chains of positions out of
// runs are built only where searches out of runs go.
template <unsigned D, typename Link>
class WindowCoder {
 public:
  static constexpr Link kNone = std::numeric_limits<Link>::max();

  WindowCoder(const uint8_t* b, const uint8_t* ref, const FrameGeometry& g, bool filtered)
      : b_(b),
        ref_(ref),
        filtered_(filtered),
        size_(g.frame_size),
        row_(g.row_length),
        ring_size_(kWindowRows * g.row_length),
        groups_((g.row_length + 63) / 64) {}
  ~WindowCoder() {
    std::free(memory_);
    std::free(follow_heads_);
  }
  WindowCoder(const WindowCoder&) = delete;
  WindowCoder& operator=(const WindowCoder&) = delete;

  bool allocate() {
    // In 64 bits: about 32 KB per column group passes 4 GiB from rows
    // of 8 MiB, which a 32-bit size_t would wrap to a small block that
    // the tables then overrun. Such tables are refused like any other
    // that cannot be had.
    const uint64_t ring = uint64_t(groups_) * kGroupEntries * sizeof(RingEntry);
    const uint64_t heads = uint64_t(groups_) * kPositionKeys * sizeof(Link);
    const uint64_t keyed = uint64_t(groups_) * kKeys * sizeof(Link);
    const uint64_t values = uint64_t(groups_) * kValues * sizeof(Link);
    const uint64_t indexed = 3 * uint64_t(groups_) * sizeof(uint32_t);
    const uint64_t pieces = uint64_t(groups_) * kGroupEntries * sizeof(RunPiece);
    const uint64_t total = ring + pieces + heads + 3 * keyed + values + indexed;
    if (total > uint64_t(std::numeric_limits<ptrdiff_t>::max())) return false;
    memory_ = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!memory_) return false;
    ring_ = reinterpret_cast<RingEntry*>(memory_);
    pieces_ = reinterpret_cast<RunPiece*>(memory_ + ring);
    heads_ = reinterpret_cast<Link*>(memory_ + ring + pieces);
    gram_heads_ = heads_ + size_t(groups_) * kPositionKeys;
    piece_heads_ = gram_heads_ + size_t(groups_) * kKeys;
    wide_heads_ = piece_heads_ + size_t(groups_) * kKeys;
    value_heads_ = wide_heads_ + size_t(groups_) * kKeys;
    indexed_ = reinterpret_cast<uint32_t*>(memory_ + ring + pieces + heads + 3 * keyed + values);
    // Links lead only to entries entered earlier in this frame; the ring
    // still starts as "no position, no link", so that an entry no one
    // has written can only end a walk.
    std::memset(ring_, 0xFF, size_t(ring));
    std::memset(heads_, 0xFF, size_t(heads + 3 * keyed + values));
    std::memset(indexed_, 0, size_t(indexed));
    std::memset(history_heads_, 0xFF, sizeof history_heads_);
    std::memset(wide_entries_, 0, sizeof wide_entries_);
    return true;
  }

  // The heads of the follow chains of one and of two bytes, apart from
  // the other tables.
  bool allocate_follow() {
    // Sized in 64 bits like the tables of allocate(): on a 32-bit build
    // a long row would wrap the product and the memset would overrun.
    const uint64_t wide = 2 * uint64_t(groups_) * kKeys * sizeof(Link);
    if (wide > SIZE_MAX) return false;
    const size_t bytes = size_t(wide);
    follow_heads_ = static_cast<Link*>(std::malloc(bytes));
    if (!follow_heads_) return false;
    follow2_heads_ = follow_heads_ + size_t(groups_) * kKeys;
    std::memset(follow_heads_, 0xFF, bytes);
    return true;
  }

  uint32_t encode(uint8_t* out) {
    const uint64_t limit_bits = (uint64_t(limit_mark(size_)) + 1u) * 8u;
    BitWriter w(out, size_);
    uint32_t p = 0;
    while (p < size_) {
      const Candidate best = choose(p);
      write(w, best, p);
      if (best.kind == Kind::match) record_match(p, best.length);
      if (w.bits() > limit_bits) return 0;
      p += best.length;
      // p's column and ring row, kept without a division per code.
      column_ += best.length;
      if (column_ >= row_) {
        const uint32_t rows = column_ / row_;
        column_ -= rows * row_;
        ring_row_ = (ring_row_ + rows) % kWindowRows;
      }
    }
    return uint32_t(w.finish());
  }

 private:
  // Chains are linked one way, newest to oldest, and nothing is unlinked
  // when a position leaves the 12 rows: an entry holds its position, and
  // a walk ends at the first link that does not lead to an older position
  // still within the rows (the entry was reused by a newer position, or its
  // position has left them). A chain's members are entered in increasing
  // order, so everything behind that link has left the rows too.
  struct RingEntry {
    uint32_t position;
    Link older;
    Link gram_older; // kNone when the position is on no 8-byte chain
  };
  // Bytes start .. end - 1 are one value; whole when end is the run's end.
  struct SeenRun {
    uint32_t start = 0;
    uint32_t end = 0;
    bool whole = false;
  };
  // A row piece of one group taken by a run of one byte value: positions
  // low .. low + span, each followed by at least one more byte of the
  // value, in a run that ends at low + end (or, when end is span + 768 or
  // more, somewhere from there on). It stands in the chains in place of its
  // positions and is linked and checked in the same way. It is kept in the
  // ring entry slot of its last position, which a newer position takes only
  // once the whole piece has left the 12 rows.
  struct RunPiece {
    uint32_t low;
    Link older;         // run chain, when the piece is on one
    Link wide_older;    // wide run chain, when the piece is on one
    Link value_older;   // chain of the pieces of the same byte value
    Link follow_older;  // follow chain, when the piece is on one
    Link follow2_older; // follow chain of 2 bytes, when the piece is on one
    uint16_t shape;     // end << 6 | span: end <= 767 + 64, span <= 63
    uint32_t end() const { return shape >> 6; }
    uint32_t span() const { return shape & 63u; }
  };
  // The longest run from p for which a run chain search is made: 8 more
  // bytes must fit below 767.
  static constexpr uint32_t kLongestKeyedRun = kMaxCount - 8;
  // Keyed chains per group. Each holds the strings of one key out of the
  // 12 rows of 64 columns, so few of them are needed, and small tables
  // stay in the cache between one visit of a group and the next.
  static constexpr unsigned kKeyBits = 8;
  static constexpr unsigned kKeys = 1u << kKeyBits;
  static constexpr uint16_t kNoKey = kKeys;
  static constexpr unsigned kValues = 256; // value chains per group, one per byte value
  // Position chains per group, one per short pair hash (5 bits of each of
  // two bytes).
  static constexpr unsigned kPositionKeys = 1024;
  // Long pair hashes: 7 bits of each of two bytes. The history chains are
  // kept in four parts of that many heads each (see history_heads_).
  static constexpr uint32_t kLongHashes = 1u << 14;

  static uint16_t chain_key(uint64_t w) { return uint16_t((w * 0x9E3779B97F4A7C15ull) >> (64 - kKeyBits)); }
  // Run chain key of a run of value v followed by the 8 bytes w. A string
  // that starts with exactly r bytes of the value equals one of x's over
  // more than r + 7 bytes only when x lies r bytes before the end of a run
  // with the same key.
  static uint16_t run_key(uint64_t w, uint32_t v) {
    return chain_key(w ^ (uint64_t(v) * 0xC2B2AE3D27D4EB4Full + 1));
  }
  // The same with the 16 bytes w, w2 after the run: the chains for
  // candidates longer than the run and 15 bytes.
  static uint16_t wide_run_key(uint64_t w, uint64_t w2, uint32_t v) {
    return chain_key((w ^ (uint64_t(v) * 0xC2B2AE3D27D4EB4Full + 1)) * 0xFF51AFD7ED558CCDull ^ w2);
  }
  // Follow chains are kept for runs shorter than this. A candidate that
  // goes on past p's run has a run of exactly p's length, so a search in
  // a shorter run finds every such candidate on them; in longer runs the
  // value chains serve. Flat areas of screens, with runs of hundreds of
  // bytes, then put almost nothing on them.
  static constexpr uint32_t kLongestFollowRun = 16;
  // Follow chain key of a run of value v whose end is the byte c: a
  // string that starts with exactly r bytes of v and goes on with c equals
  // one of x's over more than r bytes only when x lies r bytes before the
  // end of such a run.
  static uint16_t follow_key(uint32_t v, uint32_t c) { return chain_key(uint64_t(v << 8 | c) + 0x5bd1e995u); }
  // The same with the 2 bytes c, c2 after the run.
  static uint16_t follow2_key(uint32_t v, uint32_t c, uint32_t c2) {
    return chain_key(uint64_t(v << 16 | c << 8 | c2) + 0x1b873593u);
  }
  // Key of a position x not in a run (b[x] != b[x + 1]) with 8 bytes left:
  // those 8 bytes. A string that is in a run at its start never matches
  // one that is not over more than one byte, so the run chains and these
  // 8-byte chains never need to stand in for each other.
  uint16_t gram_key(uint32_t x) const { return chain_key(load8(b_ + x)); }

  // b[q + 1] of the frame's last byte lies beyond it; its hashes are never
  // looked up, so any value will do.
  uint32_t next_byte(uint32_t q) const { return q + 1 < size_ ? b_[q + 1] : 0u; }
  uint32_t short_hash(uint32_t q) const { return ((b_[q] & 31u) << 5) | (next_byte(q) & 31u); }
  uint32_t long_hash(uint32_t q) const { return ((b_[q] & 127u) << 7) | (next_byte(q) & 127u); }
  // The history chain slot of a string with this long pair hash, leading
  // run and length; after points to the bytes after the leading run, read
  // as far as the string goes on, up to 16 bytes.
  uint32_t history_slot(uint32_t hash, uint32_t lead, uint32_t length, const uint8_t* after) const {
    if (lead >= length) return hash;
    const uint32_t rest = length - lead;
    if (rest < 8) {
      const uint32_t key = hash * 31u + lead;
      return kLongHashes + ((filtered_ ? key * 257u + after[0] : key) & (kLongHashes - 1u));
    }
    uint64_t h = (load8(after) ^ (uint64_t(lead) << 14 | hash)) * 0x9E3779B97F4A7C15ull;
    if (rest < 16) return 2 * kLongHashes + uint32_t(h >> 50);
    h = (h ^ load8(after + 8)) * 0xC2B2AE3D27D4EB4Full;
    return 3 * kLongHashes + uint32_t(h >> 50);
  }

  // History chain slots in the third and fourth part (strings that go on
  // for 8 bytes or more after their run), and which of the two.
  static bool is_wide(uint32_t slot) { return slot >= 2 * kLongHashes; }
  static uint32_t wide_part(uint32_t slot) { return slot / kLongHashes - 2; }

  Candidate choose(uint32_t p) {
    Candidate best;

    if (ref_ && b_[p] == ref_[p]) {
      const uint32_t e = size_ - p < kMaxSkip ? size_ : p + kMaxSkip;
      const uint32_t skip = uint32_t(common_prefix(b_ + p, ref_ + p, e - p));
      if (skip >= 2) {
        best.kind = Kind::skip;
        best.length = skip;
        best.score = score_of(skip, count_code_bits(long_skip_count(skip)));
      }
    }

    if constexpr (D != 0) {
      if (best.length <= kMaxCount) {
        uint32_t m = (size_ - p) / D;
        if (m > kMaxCount) m = kMaxCount;
        if (m >= 2 && common_prefix(b_ + p, b_ + p + D, D) == D) {
          const uint32_t n = 1u + uint32_t(common_prefix(b_ + p, b_ + p + D, size_t(m - 1) * D)) / D;
          const int32_t score = score_of(n, count_code_bits(n));
          if (score > best.score) best = {Kind::run, n * D, score, n, 0};
        }
      }
    }

    if (best.length <= kMaxCopy && p >= row_ && b_[p] == b_[p - row_]) {
      const uint32_t e = size_ - p < kMaxCopy ? size_ : p + kMaxCopy;
      const uint32_t copy = uint32_t(common_prefix(b_ + p, b_ + p - row_, e - p));
      const int32_t score = score_of(copy, 0);
      if (copy >= 2 && score > best.score) best = {Kind::copy, copy, score, 0, 0};
    }

    // Entries are at most 767 bytes long: past that no walk can qualify.
    if (best.length <= kMaxCount) find_repeat(p, best);

    if (p > 0 && best.length <= kMaxCount) find_match(p, best);

    return best;
  }

  void find_repeat(uint32_t p, Candidate& best) {
    uint32_t bar = best.length - 1;
    uint16_t found = kNoHistory;
    const uint32_t left = size_ - p;
    const uint64_t p_head = left >= 8 ? load8(b_ + p) : 0;
    // Read as packed() would: the first byte in the lowest bits.
    const uint64_t p_short = std::endian::native == std::endian::little && left >= 8
                                 ? p_head
                                 : packed(b_ + p, left < 8 ? left : 8);
    // Equal strings start with equally long runs of their first byte
    // (counted up to the string's length): a cheap test for flat areas.
    const uint32_t p_lead = lead(p);
    const HistoryEntry* h = history_;
    const uint32_t hash = long_hash(p);
    // Longer strings first: a string found on one chain outruns
    // everything the later ones hold, which are then not walked. Each
    // chain holds strings no longer than its `longest`.
    const uint8_t* after = b_ + p + p_lead;
    uint16_t chains[4];
    uint32_t longest[4];
    unsigned count = 0;
    auto add = [&](uint32_t slot, uint32_t n) {
      chains[count] = history_heads_[slot];
      longest[count++] = n;
    };
    // The chains of strings that go on for 8 bytes or more after their
    // run are looked up only when such a string of p's pair hash is in the
    // history: on detailed content they are few.
    if (p_lead + 16 <= left && wide_entries_[1][hash] != 0)
      add(history_slot(hash, p_lead, p_lead + 16, after), kMaxCount);
    if (p_lead + 8 <= left && wide_entries_[0][hash] != 0)
      add(history_slot(hash, p_lead, p_lead + 8, after), p_lead + 15);
    if (p_lead < left) add(history_slot(hash, p_lead, p_lead + 1, after), p_lead + 7);
    add(hash, p_lead);
    for (unsigned c = 0; c < count; ++c) {
      if (bar >= longest[c]) continue;
      for (uint16_t e = chains[c]; e != kNoHistory; e = h[e].next) {
        const uint32_t n = h[e].length;
        if (n <= bar) break; // the rest of the chain is no longer
        if (n > left) continue;
        if (h[e].lead != (p_lead < n ? p_lead : n)) continue;
        if (n < 8) {
          if (((h[e].head ^ p_short) & ((uint64_t(1) << (8 * n)) - 1)) != 0) continue;
        } else if (h[e].head != p_head || h[e].tail != load8(b_ + p + n - 8) ||
                   (n > 16 && common_prefix(b_ + h[e].position + 8, b_ + p + 8, n - 16) != n - 16)) {
          continue;
        }
        // The longest qualifying entry, and the newest of that
        // length: the repeat the full chain's walk would find.
        found = e;
        bar = n;
        break;
      }
    }
    if (found != kNoHistory) {
      const int32_t score = score_of(h[found].length, 0);
      if (score > best.score) best = {Kind::repeat, h[found].length, score, 0, found};
    }
  }

  // One match search at p: what its walks share, and the match found so
  // far. A walk takes a candidate only when it is longer than `bar` and
  // passes the window test, so `found` is always the first candidate of
  // the greatest length in the order of the model's walk.
  struct MatchSearch {
    uint32_t p;
    uint32_t mx;        // the longest length a match may have: 767, or the bytes left
    uint32_t bar;       // a candidate must be longer: the best length so far - 1 at the start
    int64_t w0;         // (p - 64) mod row length, with the sign of the dividend (negative in the first row)
    uint32_t w0_column; // the column of w0 (w0 + row length when w0 is negative)
    uint32_t first;     // the first group searched; the walk goes on to
    uint32_t last;      // this one, wrapping past the last group to group 0
    uint32_t ring_low;  // positions below have left the 12 rows
    uint32_t run_p;     // bytes from p equal to b[p], up to mx (in a run only)
    uint32_t found = 0;
    uint32_t found_length = 0; // 0 while nothing is found
  };

  void find_match(uint32_t p, Candidate& best) {
    MatchSearch s;
    if (!start_search(p, best.length - 1, s)) return;
    const bool in_run = b_[p] == b_[p + 1];
    if (in_run) s.run_p = lead(p);
    // The keyed walks see only candidates above their key's bar. When
    // they find one it beats everything else; otherwise the walks over
    // shorter candidates follow, from the first group again.
    if (!walk_keyed(s, in_run)) {
      if (!in_run) {
        walk_positions(s);
      } else if (!filtered_ || s.run_p >= kLongestFollowRun || s.run_p >= s.mx) {
        walk_values(s, s.mx);
      } else if (!walk_follow(s)) {
        // The follow chains hold every candidate longer than p's run.
        walk_values(s, s.run_p);
      }
    }
    if (s.found_length > 0) {
      const int32_t score = score_of(s.found_length, count_code_bits(s.found_length));
      if (score > best.score) best = {Kind::match, s.found_length, score, 0, s.found};
    }
  }

  // Sets up the search at p with the given bar; false when there is
  // nothing to search: no candidate can pass the bar, or p's window takes
  // in no column group.
  bool start_search(uint32_t p, uint32_t bar, MatchSearch& s) const {
    s.p = p;
    s.mx = size_ - p < kMaxCount ? size_ - p : kMaxCount;
    s.bar = bar;
    // A match of one byte never scores above a literal.
    if (s.bar >= s.mx || s.mx < 2) return false;
    const int64_t row = row_;
    int64_t w0 = int64_t(column_) - 64;
    if (p < 64 || (w0 < 0 && (w0 += row) < 0)) w0 = (int64_t(p) - 64) % row;
    s.w0 = w0;
    s.w0_column = uint32_t(w0 < 0 ? w0 + row : w0);
    s.first = w0 < 0 ? 0u : uint32_t(w0 / 64);
    uint32_t last_column = column_ + 63; // (p + 63) mod row length
    if (last_column >= row_ && (last_column -= row_) >= row_) last_column %= row_;
    s.last = last_column / 64;
    if (s.first == s.last + 1) return false;
    s.ring_low = p > ring_size_ ? p - ring_size_ : 0;
    s.run_p = 0;
    return true;
  }

  // Calls walk(group) for the groups of the search in order until it
  // returns true.
  template <typename Walk>
  void each_group(const MatchSearch& s, Walk walk) const {
    uint32_t g = s.first;
    do {
      if (walk(next_group(g))) return;
    } while (g != s.last + 1);
  }

  // A chain entry at q, whose column is `column`: when it passes the bar
  // and the window test it becomes the found match. True once the match
  // reaches mx, which nothing after it can beat.
  bool weigh(MatchSearch& s, uint32_t q, Link column) const {
    if (candidate_passes(q, s.p, s.bar) && in_window(column, q, s.w0, s.w0_column)) {
      const uint32_t k = uint32_t(common_prefix(b_ + q, b_ + s.p, s.mx));
      if (k > s.bar) {
        s.found = q;
        s.found_length = k;
        s.bar = k;
        return k == s.mx;
      }
    }
    return false;
  }

  // p in a run of one value that ends before mx: a candidate at least 8
  // bytes longer than the run must end the same run at the same distance
  // and go on with the same 8 bytes, so only p's run chains can hold one,
  // as the position that distance before the end of a run piece. They
  // list, newest first, a part of each group's chain, so the first longest
  // of them is the one the whole chains give, and it beats every candidate
  // they do not hold.
  // Out of a run the same holds for candidates of 8 bytes or more and the
  // chains of p's first 8 bytes, used only when the bar is there already:
  // on noise, where nothing reaches 8 bytes, walking them first would only
  // add their indexing to the plain walk's.
  // True when the search is over: a candidate was found, or none shorter
  // than the key's bar could count.
  bool walk_keyed(MatchSearch& s, bool in_run) {
    const uint32_t p = s.p;
    uint16_t key = kNoKey;
    uint16_t wide_key = kNoKey; // p's chain of the run and 16 bytes, when they are in the frame
    uint32_t key_bar = 0;       // every candidate longer than this is on the key's chains
    if (in_run) {
      if (s.run_p + 7 < s.mx && size_ - p - s.run_p >= 8) {
        const uint64_t after = load8(b_ + p + s.run_p);
        key = run_key(after, b_[p]);
        if (size_ - p - s.run_p >= 16) wide_key = wide_run_key(after, load8(b_ + p + s.run_p + 8), b_[p]);
        key_bar = s.run_p + 7;
      }
    } else {
      // The 8-byte chains pay for their indexing where many searches out
      // of runs start with a long bar (text); on detailed content such
      // searches are rare, and the position chains, which serve the
      // others anyway, answer them too.
      const bool long_bar = s.bar >= 7;
      gram_rate_ = gram_rate_ - (gram_rate_ >> 8) + (long_bar ? 256u : 0u);
      if (long_bar && s.mx > 8 && gram_rate_ >= kGramRate) {
        key = gram_key(p);
        key_bar = 7;
      }
    }
    if (key == kNoKey) return false;
    const uint32_t plain_bar = s.bar;
    if (s.bar < key_bar) s.bar = key_bar;
    each_group(s, [&](uint32_t group) {
      if (in_run)
        walk_run_chain(s, group, key, wide_key);
      else
        walk_gram_chain(s, group, key);
      return s.bar >= s.mx;
    });
    if (s.found_length == 0 && plain_bar < key_bar) {
      s.bar = plain_bar;
      return false;
    }
    return true;
  }

  // The run chain of `key` in one group, moving over to the wide chain of
  // wide_key once a candidate must go on 16 bytes past the run: it is on
  // that chain too, in the same order. The walk goes on there from the
  // start or from the first candidate that went on that far (which is on
  // it).
  void walk_run_chain(MatchSearch& s, uint32_t group, uint16_t key, uint16_t wide_key) {
    catch_up<Chains::runs>(group, s.p);
    const uint32_t group_start = group * 64;
    const uint32_t run_p = s.run_p;
    const uint32_t wide_bar = run_p + 15;
    bool wide = wide_key != kNoKey && s.bar >= wide_bar;
    uint32_t newer = s.p;
    for (Link e = wide ? wide_heads_[size_t(group) * kKeys + wide_key]
                       : piece_heads_[size_t(group) * kKeys + key];
         e != kNone;) {
      const RunPiece& piece = pieces_[e];
      const uint32_t span = piece.span();
      if (piece.low >= newer || piece.low + span < s.ring_low) break;
      newer = piece.low;
      const uint32_t end = piece.end();
      const uint32_t offset = end - run_p;
      if (end >= run_p && offset <= span) {
        const uint32_t q = piece.low + offset;
        if (q >= s.ring_low && weigh(s, q, Link(group_start + ((e - span + offset) & 63u)))) break;
        if (!wide && s.found == q && s.bar > wide_bar) wide = true;
      }
      e = wide ? piece.wide_older : piece.older;
    }
  }

  // The chain of p's first 8 bytes in one group.
  void walk_gram_chain(MatchSearch& s, uint32_t group, uint16_t key) {
    catch_up<Chains::gram>(group, s.p);
    walk_entries<&RingEntry::gram_older>(s, group, gram_heads_[size_t(group) * kKeys + key]);
  }

  // Weighs the ring entries of one group's chain from `head` on, newest
  // first, through the link `older`. An entry no older than the one before
  // it, or below the window, ends the chain (its slot was taken over).
  template <Link RingEntry::*older>
  void walk_entries(MatchSearch& s, uint32_t group, Link head) {
    const uint32_t group_start = group * 64;
    uint32_t newer = s.p;
    for (Link e = head; e != kNone;) {
      const RingEntry& entry = ring_[e];
      const uint32_t q = entry.position;
      if (q >= newer || q < s.ring_low) break;
      newer = q;
      if (weigh(s, q, Link(group_start + (e & 63u)))) break;
      e = entry.*older;
    }
  }

  // p in a run of v that ends before mx, followed by the byte c: a
  // candidate longer than the run must end the same run at the same
  // distance and go on with c, so only p's follow chains can hold one. As
  // with the run chains, their first longest beats everything else. A
  // candidate that goes on for 2 bytes or more after the run is on the
  // follow chain of p's 2 bytes, walked first; when that holds none, the
  // first candidate on the chain of one byte is the longest there.
  // True when the search is over: a candidate was found, or none of the
  // run's length or shorter could count.
  bool walk_follow(MatchSearch& s) {
    const uint32_t p = s.p;
    const uint32_t run_p = s.run_p;
    assert(run_p < s.mx && run_p < kLongestFollowRun);
    const uint32_t plain_bar = s.bar;
    const uint32_t v = b_[p];
    uint32_t longest = s.mx; // no candidate is longer
    if (run_p + 1 < s.mx) {
      s.bar = std::max(plain_bar, run_p + 1);
      const uint16_t key = follow2_key(v, b_[p + run_p], b_[p + run_p + 1]);
      each_group(s, [&](uint32_t group) {
        catch_up<Chains::runs>(group, p);
        return walk_piece_chain(s, group, follow2_heads_[size_t(group) * kKeys + key],
                                &RunPiece::follow2_older, s.mx);
      });
      if (s.found_length > 0 || plain_bar > run_p) return true;
      longest = run_p + 1;
    }
    s.bar = std::max(plain_bar, run_p);
    const uint16_t key = follow_key(v, b_[p + run_p]);
    each_group(s, [&](uint32_t group) {
      catch_up<Chains::runs>(group, p);
      return walk_piece_chain(s, group, follow_heads_[size_t(group) * kKeys + key], &RunPiece::follow_older,
                              longest);
    });
    if (s.found_length == 0 && plain_bar < run_p) {
      s.bar = plain_bar;
      return false;
    }
    return true;
  }

  // One group's chain of run pieces from `head` on, following `link`, for
  // the position run_p bytes before each piece's run end. True when the
  // search is over: the match reached `longest`, which nothing after it
  // can beat.
  bool walk_piece_chain(MatchSearch& s, uint32_t group, Link head, Link RunPiece::*link, uint32_t longest) {
    const uint32_t group_start = group * 64;
    const uint32_t run_p = s.run_p;
    uint32_t newer = s.p;
    for (Link e = head; e != kNone;) {
      const RunPiece& piece = pieces_[e];
      const uint32_t span = piece.span();
      if (piece.low >= newer || piece.low + span < s.ring_low) break;
      newer = piece.low;
      const uint32_t end = piece.end();
      const uint32_t offset = end - run_p;
      if (end >= run_p && offset <= span) {
        const uint32_t q = piece.low + offset;
        if (q >= s.ring_low && weigh(s, q, Link(group_start + ((e - span + offset) & 63u)))) return true;
        if (s.bar >= longest) return true;
      }
      e = piece.*link;
    }
    return s.bar >= s.mx;
  }

  // p in a run of v: every candidate of two bytes or more is in a run of v
  // too, and its common length with p follows from where its run ends, so
  // the pieces of v are weighed whole, in chain order. No candidate is
  // longer than `longest` (p's run, when walk_follow found nothing longer,
  // or mx), so the first one of that length ends the walk.
  void walk_values(MatchSearch& s, uint32_t longest) {
    const uint32_t v = b_[s.p];
    const uint32_t run_p = s.run_p;
    each_group(s, [&](uint32_t group) {
      catch_up<Chains::runs>(group, s.p);
      const uint32_t group_start = group * 64;
      uint32_t newer = s.p;
      for (Link e = value_heads_[size_t(group) * kValues + v]; e != kNone;) {
        const RunPiece& piece = pieces_[e];
        const uint32_t span = piece.span();
        const uint32_t low = piece.low;
        // A piece of another value has taken the slot of one of this
        // chain, which has then left the 12 rows.
        if (low >= newer || low + span < s.ring_low || b_[low] != v) break;
        newer = low;
        // Position low + i has end - i bytes of v from it.
        const int64_t end = piece.end();
        const int64_t i_low = low >= s.ring_low ? 0 : int64_t(s.ring_low - low);
        const int64_t i_star = end - int64_t(run_p); // where the runs end together
        auto passes = [&](int64_t i) {
          return in_window(Link(group_start + ((e - span + uint32_t(i)) & 63u)), low + uint32_t(i), s.w0,
                           s.w0_column);
        };
        auto take = [&](int64_t i, uint32_t k) {
          s.found = low + uint32_t(i);
          s.found_length = k;
          s.bar = k;
        };
        // Newest first: above i_star the common length is x's run,
        // rising as i falls, so only the oldest passing position
        // there counts.
        const int64_t rise_low = std::max(i_low, i_star + 1);
        const int64_t rise_high = std::min<int64_t>(span, end - int64_t(s.bar) - 1);
        for (int64_t i = rise_low; i <= rise_high; ++i) {
          if (passes(i)) {
            take(i, uint32_t(end - i));
            break;
          }
        }
        if (i_star >= i_low && i_star <= int64_t(span) && passes(i_star)) {
          const uint32_t k = run_p + uint32_t(common_prefix(b_ + low + end, b_ + s.p + run_p, s.mx - run_p));
          if (k > s.bar) take(i_star, k);
        }
        if (s.bar >= longest) return true;
        // Below i_star the common length is p's run.
        if (run_p > s.bar) {
          for (int64_t i = std::min<int64_t>(span, i_star - 1); i >= i_low; --i) {
            if (passes(i)) {
              take(i, run_p);
              break;
            }
          }
          if (s.bar >= longest) return true;
        }
        e = piece.value_older;
      }
      return s.bar >= longest;
    });
  }

  // Out of a run only positions out of a run can match p over two bytes
  // or more, and only those are on the position chains.
  void walk_positions(MatchSearch& s) {
    const uint32_t hash = short_hash(s.p);
    each_group(s, [&](uint32_t group) {
      catch_up<Chains::plain>(group, s.p);
      walk_entries<&RingEntry::older>(s, group, heads_[size_t(group) * kPositionKeys + hash]);
      // Once a match reaches mx no candidate of a later group can pass
      // the bar either.
      return s.bar >= s.mx;
    });
  }

  // The group to search at step g of the group loop, and the next step:
  // groups in increasing order, from the last one on to group 0.
  uint32_t next_group(uint32_t& g) const {
    if (g < groups_) return g++;
    g = 1;
    return 0;
  }

  // A candidate must equal p over bar + 1 bytes: test the last (up to) 8
  // of them and the first 8 before extending.
  bool candidate_passes(uint32_t q, uint32_t p, uint32_t bar) const {
    if (bar >= 7) return load8(b_ + q + bar - 7) == load8(b_ + p + bar - 7) && load8(b_ + q) == load8(b_ + p);
    return b_[q + bar] == b_[p + bar];
  }

  // The window test: (q - w0) mod row length, with the sign of q - w0,
  // within 0 .. 127. q - w0 is negative only for q in the first row before
  // w0; otherwise the remainder is q's column minus w0, modulo the row.
  bool in_window(Link column, uint32_t q, int64_t w0, uint32_t w0_column) const {
    uint32_t offset = uint32_t(column) - w0_column;
    if (column < w0_column) offset += row_;
    return offset <= 127 && int64_t(q) >= w0;
  }

  // Number of bytes from p equal to b[p], at most 767 or the bytes left:
  // the repeat search, the match search and the history all ask for it.
  uint32_t lead(uint32_t p) {
    if (lead_at_ != p) {
      const uint32_t left = size_ - p;
      // Out of a run, as most positions of detailed content are.
      lead_ = left >= 2 && b_[p + 1] != b_[p] ? 1u : run_length(p, left < kMaxCount ? left : kMaxCount);
      lead_at_ = p;
    }
    return lead_;
  }

  // Number of bytes from x equal to b[x], at most limit (1 <= limit,
  // x + limit <= size).
  uint32_t run_length(uint32_t x, uint32_t limit) const { return 1 + equal_run(x + 1, limit - 1, b_[x]); }

  // Number of bytes from x on, at most n, equal to v: a word at a time.
  uint32_t equal_run(uint32_t x, uint32_t n, uint8_t v) const {
    const uint64_t pattern = uint64_t(v) * 0x0101010101010101ull;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const uint64_t diff = load8(b_ + x + i) ^ pattern;
      if (diff != 0) {
        if constexpr (std::endian::native == std::endian::little)
          return i + uint32_t(std::countr_zero(diff)) / 8;
        else
          return i + uint32_t(std::countl_zero(diff)) / 8;
      }
    }
    while (i < n && b_[x + i] == v) ++i;
    return i;
  }

  // The three sets of chains of a group, each brought up to date apart:
  // most searches start in a run and walk only run pieces, and the other
  // two are needed only where searches out of runs go.
  enum class Chains { plain, gram, runs };

  // Enters every position of `group` below p that is not yet in its
  // position chains (plain), its 8-byte chains (gram) or its run chains.
  template <Chains C>
  void catch_up(uint32_t group, uint32_t p) {
    uint32_t& indexed = indexed_[size_t(C) * groups_ + group];
    uint32_t start = indexed;
    if (start >= p) return;
    indexed = p;
    const uint32_t c0 = group * 64;
    const uint32_t c1 = std::min(c0 + 64, row_);
    uint32_t row_start = p - column_;
    if (start >= row_start) {
      // Mostly only p's row has positions to enter, if any: those of p's
      // own group coded since its last search.
      const uint32_t lo = std::max(start, row_start + c0);
      const uint32_t hi = std::min(p, row_start + c1);
      if (lo < hi) index_row<C>(group, lo, hi, ring_row_, row_start + c0);
      return;
    }
    if (p - start >= ring_size_) {
      // Everything older than 12 rows would have left before p.
      if constexpr (C == Chains::runs) {
        std::memset(piece_heads_ + size_t(group) * kKeys, 0xFF, kKeys * sizeof(Link));
        std::memset(value_heads_ + size_t(group) * kValues, 0xFF, kValues * sizeof(Link));
        std::memset(wide_heads_ + size_t(group) * kKeys, 0xFF, kKeys * sizeof(Link));
        std::memset(follow_heads_ + size_t(group) * kKeys, 0xFF, kKeys * sizeof(Link));
        std::memset(follow2_heads_ + size_t(group) * kKeys, 0xFF, kKeys * sizeof(Link));
      } else if constexpr (C == Chains::plain) {
        std::memset(heads_ + size_t(group) * kPositionKeys, 0xFF, kPositionKeys * sizeof(Link));
      } else {
        std::memset(gram_heads_ + size_t(group) * kKeys, 0xFF, kKeys * sizeof(Link));
      }
      start = p - ring_size_;
    }
    // At most 12 rows back; mostly none, for a group searched a few
    // codes before.
    const uint32_t rows = start < row_start ? (row_start - start + row_ - 1) / row_ : 0;
    row_start -= rows * row_;
    uint32_t ring_row = rows == 0 ? ring_row_ : (ring_row_ + kWindowRows - rows) % kWindowRows;
    for (; row_start < p; row_start += row_) {
      const uint32_t lo = std::max(start, row_start + c0);
      const uint32_t hi = std::min(p, row_start + c1);
      if (lo < hi) index_row<C>(group, lo, hi, ring_row, row_start + c0);
      if (++ring_row == kWindowRows) ring_row = 0;
    }
  }

  // Enters positions lo .. hi - 1 of one row of `group` (the row in ring
  // row ring_row, whose part of the group starts at position first).
  template <Chains C>
  void index_row(uint32_t group, uint32_t lo, uint32_t hi, uint32_t ring_row, uint32_t first) {
    const Link e = Link(group * kGroupEntries + ring_row * 64 + (lo - first));
    if constexpr (C == Chains::runs)
      index_runs(lo, hi, e, piece_heads_ + size_t(group) * kKeys, value_heads_ + size_t(group) * kValues,
                 wide_heads_ + size_t(group) * kKeys, follow_heads_ + size_t(group) * kKeys,
                 follow2_heads_ + size_t(group) * kKeys, run_seen_[ring_row]);
    else if constexpr (C == Chains::plain)
      index_positions<C>(lo, hi, e, heads_ + size_t(group) * kPositionKeys);
    else
      index_positions<C>(lo, hi, e, gram_heads_ + size_t(group) * kKeys);
  }

  // Enters the positions lo .. hi - 1 (at most 64, one row of one group,
  // hi <= p) that are not followed by the same byte value in ring entries
  // e.. and in their position chains or 8-byte chains. The others are
  // weighed from their run pieces. Both sets of chains write the same
  // positions into the same entries, so an entry's position is right for
  // either, whichever wrote it last.
  template <Chains C>
  void index_positions(uint32_t lo, uint32_t hi, Link e, Link* heads) {
    // q + 1 <= p lies in the frame.
    uint32_t q = lo;
    while (q < hi) {
      const uint32_t here = b_[q];
      const uint32_t after = b_[q + 1];
      if (here == after) {
        // Positions q + 1 .. top are followed by the value too (b[hi]
        // lies in the frame).
        const uint32_t top = q + equal_run(q + 2, hi - 1 - q, uint8_t(here));
        e += Link(top + 1 - q);
        q = top + 1;
        continue;
      }
      RingEntry& entry = ring_[e];
      entry.position = q;
      if constexpr (C == Chains::plain) {
        Link& head = heads[((here & 31u) << 5) | (after & 31u)];
        entry.older = head;
        head = e;
      } else if (size_ - q >= 8) {
        Link& head = heads[gram_key(q)];
        entry.gram_older = head;
        head = e;
      } else {
        entry.gram_older = kNone;
      }
      ++q;
      ++e;
    }
  }

  // The same for the run chains. A run enters each group's row piece it
  // covers once, as a run piece; positions out of runs are passed over.
  void index_runs(uint32_t lo, uint32_t hi, Link e, Link* piece_heads, Link* value_heads, Link* wide_heads,
                  Link* follow_heads, Link* follow2_heads, SeenRun& seen) {
    assert(hi - lo <= 64);
    uint32_t q = lo;
    // q + 1 <= p lies in the frame.
    while (q < hi) {
      const uint32_t v = b_[q];
      if (b_[q + 1] != v) {
        ++q;
        ++e;
        continue;
      }
      // q .. last are followed by more of v, up to the run's end. No
      // search compares more than 767 bytes, so the end is looked for
      // only that far past the piece.
      const uint32_t end = run_end(q, hi + kMaxCount, seen);
      const uint32_t last = end - 2 < hi - 1 ? end - 2 : hi - 1;
      const Link slot = Link(e + (last - q));
      RunPiece& piece = pieces_[slot];
      piece.low = q;
      piece.shape = uint16_t((end - q) << 6 | (last - q));
      Link& value_head = value_heads[v];
      piece.value_older = value_head;
      value_head = slot;
      // Follow chains serve short runs of filtered frames, so only
      // pieces whose shortest run is short are keyed (and their run's
      // end is then known).
      if (filtered_ && end - last < kLongestFollowRun && end < size_) {
        Link& follow = follow_heads[follow_key(v, b_[end])];
        piece.follow_older = follow;
        follow = slot;
        if (end + 1 < size_) {
          Link& follow2 = follow2_heads[follow2_key(v, b_[end], b_[end + 1])];
          piece.follow2_older = follow2;
          follow2 = slot;
        }
      }
      if (size_ - end >= 8 && end - last <= kLongestKeyedRun) {
        Link& head = piece_heads[run_key(load8(b_ + end), v)];
        piece.older = head;
        head = slot;
        if (size_ - end >= 16) {
          Link& wide = wide_heads[wide_run_key(load8(b_ + end), load8(b_ + end + 8), v)];
          piece.wide_older = wide;
          wide = slot;
        }
      }
      e += Link(last + 1 - q);
      q = last + 1;
    }
  }

  // The end of the run of b[q] through q (b[q] == b[q + 1]), or limit when
  // it reaches that far. A run that crosses several groups is met once in
  // each; what was seen of it is kept per ring row.
  uint32_t run_end(uint32_t q, uint32_t limit, SeenRun& seen) const {
    uint32_t from = q + 1;
    if (q >= seen.start && q < seen.end) {
      if (seen.whole || seen.end >= limit) return seen.end < limit ? seen.end : limit;
      from = seen.end;
    } else {
      seen.start = q;
    }
    const uint32_t n = (limit < size_ ? limit : size_) - from;
    const uint32_t r = equal_run(from, n, b_[q]);
    seen.end = from + r;
    seen.whole = r < n || seen.end == size_;
    return seen.end;
  }

  void record_match(uint32_t p, uint32_t length) {
    HistoryEntry* h = history_;
    const uint16_t e = uint16_t(history_next_);
    if (history_count_ == kHistorySize) {
      // The oldest entry leaves its chain.
      const uint16_t before = h[e].prev, after = h[e].next;
      if (before != kNoHistory)
        h[before].next = after;
      else
        history_heads_[h[e].slot] = after;
      if (after != kNoHistory) h[after].prev = before;
      if (is_wide(h[e].slot)) --wide_entries_[wide_part(h[e].slot)][long_hash(h[e].position)];
    }
    const uint32_t lead = std::min(this->lead(p), length);
    const uint32_t hash = long_hash(p);
    const uint32_t slot = history_slot(hash, lead, length, b_ + p + lead);
    if (is_wide(slot)) ++wide_entries_[wide_part(slot)][hash];
    h[e].slot = uint16_t(slot);
    h[e].position = p;
    h[e].length = uint16_t(length);
    h[e].lead = uint16_t(lead);
    if (length >= 8) {
      h[e].head = load8(b_ + p);
      h[e].tail = load8(b_ + p + length - 8);
    } else {
      h[e].head = packed(b_ + p, length);
      h[e].tail = 0;
    }
    // In front of the entries of the same length or shorter: chains are
    // ordered by length, longest first, and newest first within a length.
    uint16_t before = kNoHistory;
    uint16_t after = history_heads_[slot];
    while (after != kNoHistory && h[after].length > length) {
      before = after;
      after = h[after].next;
    }
    h[e].prev = before;
    h[e].next = after;
    if (before != kNoHistory)
      h[before].next = e;
    else
      history_heads_[slot] = e;
    if (after != kNoHistory) h[after].prev = e;
    history_next_ = (history_next_ + 1) & (kHistorySize - 1);
    if (history_count_ < kHistorySize) ++history_count_;
  }

  void write(BitWriter& w, const Candidate& c, uint32_t p) const {
    switch (c.kind) {
      case Kind::literal:
        w.put(window_code::kLiteral + b_[p], window_code::kLiteralBits);
        break;
      case Kind::skip:
        if (c.length <= kShortSkipMax) {
          w.put(c.length + window_code::kSkipBias, window_code::kBits);
        } else {
          w.put(window_code::kLongSkip + long_skip_field(c.length), window_code::kBits);
          put_count(w, long_skip_count(c.length));
        }
        break;
      case Kind::run:
        w.put(b_[p], window_code::kBits);
        for (unsigned i = 1; i < D; ++i) w.put(b_[p + i], 8);
        put_count(w, c.count);
        break;
      case Kind::copy:
        w.put(c.length + window_code::kCopyBias, window_code::kBits);
        break;
      case Kind::repeat:
        w.put(window_code::kRepeat + c.source, window_code::kBits);
        break;
      case Kind::match: {
        constexpr uint32_t reach = kMatchReach;
        const uint32_t t = p - c.source;
        uint32_t v;
        if (t <= reach) {
          v = reach - t; // slot 0
        } else {
          // Fewest rows up that bring the source within 64 bytes.
          const uint32_t j = (t - reach + row_ - 1) / row_;
          const uint32_t base = p - j * row_;
          if (c.source < base)
            v = reach * j + reach - (base - c.source); // slot j, to the left
          else
            v = reach * (kFirstRightSlot + j - 1) + (c.source - base); // slot 11 + j
        }
        assert(v < kMatchSlots * kMatchReach);
        w.put(window_code::kMatch + v, window_code::kBits);
        put_count(w, c.length);
        break;
      }
    }
  }

  const uint8_t* b_;
  const uint8_t* ref_;
  const bool filtered_; // b is the delta filter's output (method 4)
  const uint32_t size_;
  const uint32_t row_;
  const uint32_t ring_size_;
  const uint32_t groups_;

  uint8_t* memory_ = nullptr;
  RingEntry* ring_ = nullptr;
  Link* heads_ = nullptr;         // position chains, G x kPositionKeys heads
  RunPiece* pieces_ = nullptr;    // per ring entry: the run piece whose last position it is, if any
  Link* gram_heads_ = nullptr;    // 8-byte chains, G x kKeys heads
  Link* piece_heads_ = nullptr;   // run chains, G x kKeys heads
  Link* wide_heads_ = nullptr;    // run chains of 16 bytes after the run, G x kKeys heads
  Link* value_heads_ = nullptr;   // chains of the run pieces of each byte value, G x 256 heads
  Link* follow_heads_ = nullptr;  // chains of the value and the byte after the run, G x kKeys heads
  Link* follow2_heads_ = nullptr; // the same with 2 bytes after the run
  uint32_t* indexed_ = nullptr;   // per set of chains and group: positions below are entered
  uint32_t column_ = 0;           // p mod row length
  uint32_t ring_row_ = 0;         // (p div row length) mod 12
  SeenRun run_seen_[kWindowRows];
  uint32_t lead_ = 0;
  uint32_t lead_at_ = std::numeric_limits<uint32_t>::max();
  // 65536 times the recent share of searches out of runs that start with
  // a bar of 7 or more, and the share from which the 8-byte chains are
  // walked.
  uint32_t gram_rate_ = 0;
  static constexpr uint32_t kGramRate = 65536 / 16;

  HistoryEntry history_[kHistorySize];
  // History chains. The bitstream's chains are keyed by the long pair hash
  // of a match's first two bytes. Here each of them is split in four:
  // matches that are one byte value throughout (keyed by that hash alone),
  // matches that go on for fewer than 8 bytes after their leading run
  // (keyed by the hash and the run's length, and for filtered frames by
  // the byte after the run too: there a few small differences make up
  // most matches, and the hash and run alone put tens of them on one
  // chain; unfiltered camera content measured slower with the split),
  // those that go on for fewer
  // than 16 (keyed by the hash, the run's length and the 8 bytes after the
  // run) and the others (keyed by 16 bytes after the run). A string equal
  // to p lies in one of the parts that p's own hash, leading run and bytes
  // after it select, and two equal strings of the same length cannot lie
  // in different parts, so the longest repeat found first is the same as
  // on the full chain, while flat areas and text no longer make every
  // chain long.
  uint16_t history_heads_[4 * kLongHashes];
  // Per pair hash, the entries on the chains of the third and the fourth
  // part.
  uint16_t wide_entries_[2][kLongHashes];
  unsigned history_count_ = 0;
  unsigned history_next_ = 0;
};

template <unsigned D, typename Link>
uint32_t code_frame(uint8_t* out, const uint8_t* b, const uint8_t* ref, const FrameGeometry& g,
                    bool filtered) {
  // The history tables are about 160 KB: keep them off the stack.
  auto* coder = new (std::nothrow) WindowCoder<D, Link>(b, ref, g, filtered);
  if (!coder) return 0;
  uint32_t length = 0;
  if (coder->allocate() && coder->allocate_follow()) length = coder->encode(out);
  delete coder;
  return length;
}

template <typename Link>
uint32_t dispatch(uint8_t* out, const uint8_t* b, const uint8_t* ref, const FrameGeometry& g, bool filtered) {
  switch (g.bytes_per_pixel) {
    case 1:
      return code_frame<1, Link>(out, b, ref, g, filtered);
    case 2:
      return code_frame<2, Link>(out, b, ref, g, filtered);
    case 3:
      return code_frame<3, Link>(out, b, ref, g, filtered);
    default:
      return code_frame<0, Link>(out, b, ref, g, filtered);
  }
}

} // namespace

uint32_t window_encode(uint8_t* out, const uint8_t* frame, const uint8_t* reference, const FrameGeometry& g,
                       bool delta) {
  if (g.frame_size == 0) return 0;
  assert(!delta || g.bytes_per_pixel <= 4);

  uint8_t* filtered = nullptr;
  const uint8_t* b = frame;
  if (delta) {
    filtered = static_cast<uint8_t*>(std::malloc(g.frame_size));
    if (!filtered) return 0;
    lanes::difference_frame(filtered, frame, g.frame_size, g.bytes_per_pixel);
    b = filtered;
  }

  // 12 rows must index below 0xFFFF with 16-bit links (rows up to 5440 bytes).
  const uint64_t ring = (uint64_t(g.row_length) + 63) / 64 * kGroupEntries;
  uint32_t length;
  if (ring < 0xFFFF)
    length = dispatch<uint16_t>(out, b, reference, g, delta);
  else if (ring < 0xFFFFFFFFu)
    length = dispatch<uint32_t>(out, b, reference, g, delta);
  else
    length = 0; // a single row of over 357 MB: stored
  std::free(filtered);
  return length;
}

} // namespace zor::codec
