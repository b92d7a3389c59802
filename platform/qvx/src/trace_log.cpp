/*
 * Writes timestamped lines to one process-wide log file, shared by all threads under a single
 * mutex. Nothing is written until trace_open() succeeds, and lines above the current level are
 * dropped.
 */
#include "trace_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "qvx.h"

namespace qvx {
namespace {

struct TraceLog {
  std::mutex mutex;
  std::FILE* file = nullptr;
  int level = 0; // highest level written
  std::chrono::steady_clock::time_point start;
};

TraceLog& log_state() {
  // Never destroyed: a trace line may be written from a static destructor.
  static TraceLog* log = new TraceLog;
  return *log;
}

} // namespace

bool trace_enabled(int level) {
  TraceLog& log = log_state();
  std::lock_guard lock(log.mutex);
  return log.file != nullptr && level <= log.level;
}

// The lock is held for the whole line, so the time stamp, text and newline of different threads
// cannot mix.
void trace(int level, const char* fmt, ...) {
  TraceLog& log = log_state();
  std::lock_guard lock(log.mutex);
  if (log.file == nullptr || level > log.level) return;
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - log.start).count();
  std::fprintf(log.file, "%9.3f ", t);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(log.file, fmt, ap);
  va_end(ap);
  std::fputc('\n', log.file);
  // Flushed per line so that the trace survives a crash of the caller.
  std::fflush(log.file);
}

// The old log is closed before the new one is tried, so a failed open leaves tracing off. A null
// or empty name just stops tracing and counts as success.
bool trace_open(const char* file_name) {
  TraceLog& log = log_state();
  std::lock_guard lock(log.mutex);
  if (log.file != nullptr) {
    std::fclose(log.file);
    log.file = nullptr;
  }
  if (file_name == nullptr || *file_name == '\0') return true;
  log.file = std::fopen(file_name, "w");
  if (log.file == nullptr) return false;
  log.start = std::chrono::steady_clock::now();
  std::fprintf(log.file, "libqvx %d.%d.%d trace\n", QVX_VERSION_MAJOR, QVX_VERSION_MINOR, QVX_VERSION_PATCH);
  std::fflush(log.file);
  return true;
}

void trace_set_level(int32_t level) {
  TraceLog& log = log_state();
  std::lock_guard lock(log.mutex);
  // Negative levels and those above 2 both become 2, the most detailed.
  log.level = level < 0 ? 2 : (level > 2 ? 2 : level);
}

} // namespace qvx
