// A plain, slow transcription of the window coder: every coded byte is
// entered in the row ring at once, each search walks the chains as they
// stand. The library's coder updates its chains lazily and compares words;
// the two must write the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "code_trace.h"

namespace zortest {

// Bits that the count field takes in the scores below: 2k - 2 for a value of k binary digits, and
// a flat 16 from 256 on. So 5 costs 4 bits, 255 costs 14 and 256 costs 16.
inline unsigned model_cost(uint32_t v) {
  if (v == 0) return 0;
  if (v == 1) return 2;
  if (v >= 256) return 16;
  unsigned k = 0;
  while ((v >> k) != 0) ++k;
  return 2 * k - 2;
}

// Returns the payload, or an empty vector when the limit mark was passed.
inline std::vector<uint8_t> model_window_encode(const std::vector<uint8_t>& frame,
                                                const std::vector<uint8_t>* ref, uint32_t width,
                                                uint32_t height, uint32_t bpp, bool delta) {
  const uint32_t d = (bpp + 7) / 8;
  const uint32_t row = width * d;
  const uint32_t size = row * height;
  const uint32_t limit = uint32_t(double(size) * 0.95);
  // Columns are searched in groups of 64 bytes, the last of which may be narrower.
  const uint32_t groups = (row + 63) / 64;
  // The ring holds 12 rows, which is the farthest a match code can reach.
  const uint32_t R = 12 * row;
  const uint32_t NONE = 0xFFFFFFFFu;
  // The differences are taken from the unfiltered frame, so the order of the loop doesn't matter;
  // the first pixel stays as it is.
  std::vector<uint8_t> b = frame;
  if (delta)
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(frame[i] - (i >= d ? frame[i - d] : 0));
  // Bytes past the end read as zero, so that the two-byte hashes are defined at the last position
  // too.
  auto at = [&](int64_t q) -> uint32_t { return q < int64_t(size) ? b[size_t(q)] : 0u; };
  // Ten bits, five from each byte: 0x21, 0x42 gives (1 << 5) | 2 = 34. Different pairs may share a
  // hash, so the searches compare the bytes themselves.
  auto sh = [&](uint32_t q) { return ((at(q) & 31) << 5) | (at(q + 1) & 31); };
  auto lh = [&](uint32_t q) { return ((at(q) & 127) << 7) | (at(q + 1) & 127); };

  // One chain per column group and hash, newest position first. Entries are positions modulo R,
  // linked both ways so that the oldest can be dropped without a walk.
  std::vector<uint32_t> heads(size_t(groups) * 1024, NONE), newer(R, NONE), older(R, NONE);
  struct H {
    uint32_t pos, len, newer, older;
  };
  // Past matches that a repeat code can name by index, chained by the longer hash. Once all 1024
  // are in use, hnext points at the oldest.
  std::vector<H> hist(1024);
  std::vector<uint32_t> hheads(16384, NONE);
  uint32_t hcount = 0, hnext = 0;

  Bits out;
  uint32_t p = 0;
  while (p < size) {
    // The kinds are tried in the order skip, run, copy, repeat, match. A later one wins only with
    // a strictly higher score, so reordering them changes how ties fall and thus the payload.
    enum { LIT, SKIP, RUN, COPY, REP, MATCH } kind = LIT;
    uint32_t len = 1, count = 0, src = 0;
    int32_t score = 0;
    // With delta, filtered bytes are compared with the reference as it is, because a decoder
    // leaves skipped bytes in place and undoes the filter afterwards.
    if (ref && b[p] == (*ref)[p]) {
      // The longest skip is 66 + 765 * 64 + 63 = 49089 bytes, with a count of 767.
      const uint32_t e = uint32_t(std::min<uint64_t>(uint64_t(p) + 49089, size));
      uint32_t L = 0;
      while (p + L < e && b[p + L] == (*ref)[p + L]) ++L;
      if (L >= 2) {
        // Skips of up to 65 bytes write no count but are still charged 2 bits: L = 2 scores 16 -
        // 12 - 2 = 2.
        kind = SKIP, len = L, score = int32_t(8 * L - 12 - model_cost((L + 62) >> 6));
      }
    }
    if (d <= 3 && len <= 767) {
      uint32_t m = (size - p) / d;
      if (m > 766) m = 767;
      auto same = [&](uint32_t a, uint32_t c) {
        for (uint32_t i = 0; i < d; ++i)
          if (b[a + i] != b[c + i]) return false;
        return true;
      };
      if (m >= 2 && same(p + d, p)) {
        uint32_t n = 1;
        while (n < m && same(p + n * d, p)) ++n;
        // Scored by pixels, not bytes: ten 3-byte pixels give 80 - 12 - 6 = 62, though the run
        // covers 30 bytes.
        const int32_t s = int32_t(8 * n - 12 - model_cost(n));
        if (s > score) kind = RUN, len = n * d, count = n, score = s;
      }
    }
    if (len <= 129 && p >= row) {
      const uint32_t e = uint32_t(std::min<uint64_t>(uint64_t(p) + 129, size));
      if (b[p] == b[p - row]) {
        uint32_t C = 0;
        while (p + C < e && b[p + C] == b[p + C - row]) ++C;
        const int32_t s = int32_t(8 * C - 12);
        if (C >= 2 && s > score) kind = COPY, len = C, score = s;
      }
    }
    {
      // Starting at len - 1 admits a repeat as long as the current choice, which may still win
      // because it carries no count. Among equal lengths the newest entry is kept.
      uint32_t bar = len - 1, found = NONE;
      for (uint32_t e = hheads[lh(p)]; e != NONE; e = hist[e].older) {
        const H& h = hist[e];
        if (h.len > bar && p + h.len <= size) {
          bool eq = true;
          for (uint32_t i = 0; i < h.len && eq; ++i) eq = b[h.pos + i] == b[p + i];
          if (eq) found = e, bar = h.len;
        }
      }
      if (found != NONE && int32_t(8 * hist[found].len - 12) > score)
        kind = REP, len = hist[found].len, src = found, score = int32_t(8 * len - 12);
    }
    if (p > 0 && len <= 767) {
      const uint32_t mx = std::min<uint32_t>(767, size - p);
      uint32_t bar = len - 1, fq = 0, fk = 0;
      // The search window is 128 columns, from 64 before p to 63 after it. The remainder keeps the
      // sign of p - 64, so w0 is negative near the frame start.
      const int64_t w0 = (int64_t(p) - 64) % int64_t(row);
      const uint32_t first = w0 < 0 ? 0 : uint32_t(w0 / 64);
      const uint32_t last = uint32_t((uint64_t(p) + 63) % row / 64);
      // No group is walked when the window starts in the group right after its last one: row = 128
      // and p = 128 give first = 1, last = 0.
      if (first != last + 1) {
        uint32_t g = first;
        do {
          uint32_t grp;
          if (g < groups)
            grp = g, ++g;
          else
            grp = 0, g = 1;
          for (uint32_t e = heads[grp * 1024 + sh(p)]; e != NONE; e = older[e]) {
            const uint32_t pr = p % R;
            // Turns a ring index back into a position. With R = 12000 and p = 12500, e = 400 means
            // 12400, while e = 700 belongs to the turn before and means 700.
            const uint32_t q = e < pr ? p - pr + e : p - pr + e - R;
            // Only a match longer than bar is of use, so the byte at bar is tested first; bar < mx
            // also keeps that read inside the frame.
            bool cand = bar < mx && b[q + bar] == b[p + bar];
            for (uint32_t i = 0; i < bar && cand; ++i) cand = b[q + i] == b[p + i];
            if (!cand) continue;
            uint32_t k = 0;
            while (k < mx && b[q + k] == b[p + k]) ++k;
            // Groups are coarser than the window, so columns outside it are turned away here,
            // before bar is raised.
            const int64_t col = (int64_t(q) - w0) % int64_t(row);
            if (col < 0 || col > 127) continue;
            fq = q, fk = k, bar = k;
            // Leaves this chain only; in the groups that follow, bar < mx fails for every entry.
            if (k == mx) break;
          }
        } while (g != last + 1);
      }
      if (fk > 0) {
        const int32_t s = int32_t(8 * fk - 12 - model_cost(fk));
        if (s > score) kind = MATCH, len = fk, src = fq, score = s;
      }
    }
    switch (kind) {
      case LIT:
        out.put(0x300 + b[p], 10);
        break;
      case SKIP:
        // Length 200 writes 0x1C0 + (134 & 63) = 0x1C6 and the count 262 >> 6 = 4, which decodes
        // as 64 * 2 + 6 + 66 = 200.
        if (len <= 65)
          out.put(len + 0x17E, 12);
        else
          out.put(0x1C0 + ((len - 66) & 63), 12).count((len + 62) >> 6);
        break;
      case RUN:
        out.put(b[p], 12);
        for (uint32_t i = 1; i < d; ++i) out.put(b[p + i], 8);
        out.count(count);
        break;
      case COPY:
        out.put(len + 0xFE, 12);
        break;
      case REP:
        out.put(0x200 + src, 12);
        break;
      case MATCH: {
        // j is the smallest number of rows that brings the source to no more than 64 bytes before
        // base. With row = 1000, p = 5000 and src = 3010, j = 2, base = 3000 and v = 64 + 768 + 10
        // = 842.
        const uint32_t t = p - src;
        uint32_t j = 0;
        if (t > 64) {
          j = 1;
          while (int64_t(t) - int64_t(j) * row > 64) ++j;
        }
        const uint32_t base = p - j * row;
        const uint32_t v = src < base ? 64 * j + 64 - (base - src) : 64 * (j - 1) + 0x300 + (src - base);
        out.put(0x600 + v, 12).count(len);
        break;
      }
    }
    if (kind == MATCH) {
      // The oldest entry is the tail of its chain, so cutting the link from its newer neighbour,
      // or clearing the head, removes it. This must precede the read of head below, which may be
      // the same chain.
      if (hcount == 1024) {
        H& o = hist[hnext];
        if (o.newer != NONE)
          hist[o.newer].older = NONE;
        else
          hheads[lh(o.pos)] = NONE;
      }
      uint32_t& head = hheads[lh(p)];
      hist[hnext] = {p, len, NONE, head};
      if (head != NONE) hist[head].newer = hnext;
      head = hnext;
      hnext = (hnext + 1) % 1024;
      hcount = std::min<uint32_t>(hcount + 1, 1024);
    }
    if (out.size() > uint64_t(limit) + 1) return {};
    // All covered bytes are entered, those of skips and repeats too, since later matches may start
    // at any of them.
    for (uint32_t q = p; q < p + len; ++q) {
      const uint32_t e = q % R;
      const uint32_t col = q % row;
      // Position q - R used this entry before and lies in the same column, as R is a whole number
      // of rows. It must be unlinked before its links are overwritten.
      if (q >= R) {
        if (newer[e] != NONE)
          older[newer[e]] = NONE;
        else
          heads[(col / 64) * 1024 + sh(q - R)] = NONE;
      }
      uint32_t& head = heads[(col / 64) * 1024 + sh(q)];
      newer[e] = NONE;
      older[e] = head;
      if (head != NONE) newer[head] = e;
      head = e;
    }
    p += len;
  }
  return out.bytes(0);
}

} // namespace zortest
