// Process-wide plain-text trace of what the library does.
#pragma once

#include <cstdint>

namespace qvx {

// True when a line of `level` would be written (0 basic, 1 details,
// 2 per frame and block). Lets callers skip building expensive lines.
bool trace_enabled(int level);

// Writes one line "<seconds since QvxLogStart> <text>" when tracing at
// `level` is on.
void trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qvx
