// Bounded text conversions at the exports.
#pragma once

#include <cstddef>

#include <wmvcore/wmvcore.h>

namespace asfmedia {

// UTF-8 to UTF-16 into `out` with room for `room` units including the
// terminating zero. Returns the units stored including the zero, or 0 when
// `text` is null or does not fit (then `out` holds an empty text).
int utf8_to_utf16(const char* text, WCHAR* out, size_t room);

// UTF-16 (at most `units` units, ending early at a zero) to UTF-8 into `out`
// of `room` bytes, cut at a character boundary so that the result is always
// valid and zero-terminated. Returns the bytes written without the zero.
size_t utf16_to_utf8(const WCHAR* text, size_t units, char* out, size_t room);

} // namespace asfmedia
