/*
 * Converts zero-terminated UTF-8 to UTF-16 and bounded UTF-16 back, one character at a time,
 * checking the room for it and the final zero before storing it. Malformed input becomes U+FFFD in
 * both directions instead of failing the call. When room runs out, the first conversion empties
 * its output, while the second keeps the characters that fit.
 */
#include "text.h"

namespace asfmedia {

int utf8_to_utf16(const char* text, WCHAR* out, size_t room) {
  if (room == 0) return 0;
  out[0] = 0;
  if (!text) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  while (*s) {
    // A malformed sequence keeps these defaults: one replacement character and an advance of a
    // single byte, so decoding resumes at the very next byte.
    char32_t c = 0xFFFD;
    size_t len = 1;
    const unsigned char b = *s;
    if (b < 0x80) {
      c = b;
    } else {
      size_t want = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
      if (want) {
        char32_t v = b & (0x7F >> want);
        size_t k = 1;
        // The terminating zero is no continuation byte, so a sequence cut off by the end of the
        // text stops here without reading past it.
        for (; k < want && (s[k] & 0xC0) == 0x80; ++k) v = (v << 6) | (s[k] & 0x3F);
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms are refused along with surrogates: C0 80 decodes to 0, below the two-byte
        // minimum of 0x80.
        if (k == want && v >= kMin[want] && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
          c = v;
          len = want;
        }
      }
    }
    const size_t units = c >= 0x10000 ? 2 : 1;
    if (n + units + 1 > room) {
      out[0] = 0;
      return 0;
    }
    if (units == 2) {
      out[n++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<WCHAR>(c);
    }
    s += len;
  }
  out[n] = 0;
  return static_cast<int>(n + 1);
}

size_t utf16_to_utf8(const WCHAR* text, size_t units, char* out, size_t room) {
  if (room == 0) return 0;
  size_t n = 0;
  for (size_t i = 0; text && i < units && text[i]; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    unsigned char b[4];
    size_t len;
    if (c < 0x80) {
      b[0] = static_cast<unsigned char>(c);
      len = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 4;
    }
    if (n + len + 1 > room) break; // never split a character
    for (size_t k = 0; k < len; ++k) out[n++] = static_cast<char>(b[k]);
  }
  out[n] = 0;
  return n;
}

} // namespace asfmedia
