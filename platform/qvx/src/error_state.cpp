#include "error_state.h"

extern "C" {
#include <libavutil/error.h>
}

#include "qvx.h"
#include "trace_log.h"

namespace qvx {
namespace {

struct LastError {
  int32_t code = QVX_ERR_NONE;
  std::string text;
  const char* fixed = nullptr; // a literal that stands in for text
};

// Per thread, like errno: QvxGetError takes no handle, and a conversion on
// one thread must not overwrite the error another thread is about to read.
thread_local LastError g_last;

} // namespace

void set_error(int32_t code, std::string text) {
  trace(0, "error %d: %s", code, text.c_str());
  g_last.code = code;
  g_last.text = std::move(text);
  g_last.fixed = nullptr;
}

void restore_error(int32_t code, std::string text) {
  g_last.code = code;
  g_last.text = std::move(text);
  g_last.fixed = nullptr;
}

void set_error_fixed(int32_t code, const char* literal) noexcept {
  try {
    trace(0, "error %d: %s", code, literal);
  } catch (...) {
    // The trace is a help, the error itself must be recorded.
  }
  g_last.code = code;
  std::string().swap(g_last.text);
  g_last.fixed = literal;
}

void clear_error() {
  g_last.code = QVX_ERR_NONE;
  g_last.text.clear();
  g_last.fixed = nullptr;
}

int32_t last_error_code() {
  return g_last.code;
}
const char* last_error_text() {
  return g_last.fixed != nullptr ? g_last.fixed : g_last.text.c_str();
}

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

} // namespace qvx

extern "C" {

QVX_API int32_t QvxGetError(void) {
  return qvx::last_error_code();
}
QVX_API const char* QvxGetErrorStr(void) {
  return qvx::last_error_text();
}
}
