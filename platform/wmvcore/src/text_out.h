// Text handed out through a caller's buffer with a length query first.
#pragma once

#include <cstring>
#include <limits>
#include <string>

#include <wmvcore/wmvcore.h>

namespace wmv {

// Copies `text` and its terminator out the way every Get*Name and
// Get*Desc method does: `length` is in characters, terminator included; a
// null `out` only reports it, a buffer too short gets ASF_E_BUFFERTOOSMALL
// and the length it needs. A text whose length `Length` cannot hold is
// E_FAIL.
template <class Length>
HRESULT copy_text_out(const std::u16string& text, WCHAR* out, Length* length) {
  if (!length) return E_POINTER;
  const size_t need = text.size() + 1;
  if (need > std::numeric_limits<Length>::max()) return E_FAIL;
  if (!out) {
    *length = static_cast<Length>(need);
    return S_OK;
  }
  if (*length < need) {
    *length = static_cast<Length>(need);
    return ASF_E_BUFFERTOOSMALL;
  }
  std::memcpy(out, text.c_str(), need * sizeof(WCHAR));
  *length = static_cast<Length>(need);
  return S_OK;
}

} // namespace wmv
