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

// Closes the log that is open and, unless `file_name` is null or empty,
// starts a new one there. False when the file cannot be created (no log is
// open then); the caller reports that, so that this file stays below the
// error state, which traces every error it records.
bool trace_open(const char* file_name);

// Sets the highest level written; below 0 means all, above 2 is 2.
void trace_set_level(int32_t level);

} // namespace qvx
