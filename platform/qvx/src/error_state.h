// Last error of the calling thread, and the hand-over of errors to the
// caller's error callback.
#pragma once

#include <cstdint>
#include <string>

namespace qvx {

// Records `code` and `text` as the calling thread's last error and writes
// the text to the trace log.
void set_error(int32_t code, std::string text);
// Same without the trace line, for putting back an error already traced.
void restore_error(int32_t code, std::string text);
// Records an error whose text is a string literal without allocating, so
// that it works when memory has run out.
void set_error_fixed(int32_t code, const char* literal) noexcept;
void clear_error();
int32_t last_error_code();
const char* last_error_text();

// Text of an FFmpeg error number, for messages.
std::string av_error_text(int err);

} // namespace qvx
