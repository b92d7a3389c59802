// QvxLogStart and QvxLogExtra: the trace log's exports. They sit above both
// the trace log and the error state, because a log that cannot be created is
// reported as an error.
#include "error_state.h"
#include "qvx.h"
#include "qvx_guard.h"
#include "text_format.h"
#include "trace_log.h"

extern "C" {

QVX_API int32_t QvxLogStart(const char* file_name) {
  using namespace qvx;
  if (trace_open(file_name)) return 1;
  guarded_void([&] { set_error(QVX_ERR_OUTPUT, format("Cannot create trace log \"%s\"", file_name)); });
  return 0;
}

QVX_API void QvxLogExtra(int32_t level) {
  qvx::trace_set_level(level);
}
}
