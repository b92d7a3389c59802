#include "trace_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "error_state.h"
#include "qvx_guard.h"
#include "qvx.h"

namespace qvx {
namespace {

struct TraceLog {
  std::mutex mutex;
  std::FILE* file = nullptr;
  int level = 0;  // highest level written
  std::chrono::steady_clock::time_point start;
};

TraceLog& log_state() {
  // Never destroyed: a trace line may be written from a static destructor.
  static TraceLog* log = new TraceLog;
  return *log;
}

}  // namespace

bool trace_enabled(int level) {
  TraceLog& log = log_state();
  std::lock_guard lock(log.mutex);
  return log.file != nullptr && level <= log.level;
}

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

}  // namespace qvx

extern "C" {

QVX_API int32_t QvxLogStart(const char* file_name) {
  using namespace qvx;
  TraceLog& log = log_state();
  std::unique_lock lock(log.mutex);
  if (log.file != nullptr) {
    std::fclose(log.file);
    log.file = nullptr;
  }
  if (file_name == nullptr || *file_name == '\0') return 1;
  log.file = std::fopen(file_name, "w");
  if (log.file == nullptr) {
    lock.unlock();
    guarded_void([&] { set_error(QVX_ERR_OUTPUT, format("Cannot create trace log \"%s\"", file_name)); });
    return 0;
  }
  log.start = std::chrono::steady_clock::now();
  std::fprintf(log.file, "libqvx %d.%d.%d trace\n", QVX_VERSION_MAJOR, QVX_VERSION_MINOR,
               QVX_VERSION_PATCH);
  std::fflush(log.file);
  return 1;
}

QVX_API void QvxLogExtra(int32_t level) {
  qvx::TraceLog& log = qvx::log_state();
  std::lock_guard lock(log.mutex);
  log.level = level < 0 ? 2 : (level > 2 ? 2 : level);
}

}
