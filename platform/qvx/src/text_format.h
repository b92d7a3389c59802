// printf-style formatting into a std::string, for error and trace texts.
#pragma once

#include <string>

namespace qvx {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace qvx
