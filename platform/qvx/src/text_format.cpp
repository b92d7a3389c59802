/*
 * Formats in two passes, one to measure and one to write; the second needs its own va_list because
 * the first uses it up.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace qvx {

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

} // namespace qvx
