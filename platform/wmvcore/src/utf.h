// UTF-8 <-> UTF-16 for file names and attribute texts.
#pragma once

#include <string>

#include <wmvcore/wmvcore.h>

namespace wmv {

// Invalid sequences become U+FFFD; nothing is read past the terminator.
std::string to_utf8(const WCHAR* text);
std::string to_utf8(const std::u16string& text);
std::u16string to_utf16(const std::string& text);
size_t utf16_length(const WCHAR* text);

} // namespace wmv
