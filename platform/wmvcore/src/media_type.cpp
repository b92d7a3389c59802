/*
 * Keeps a private copy of a media type, its record apart from its format bytes, and joins the two
 * again in a buffer the caller supplies. The stored record's own pbFormat stays null; a usable
 * pointer is set only in the copy handed out.
 */
#include "media_type.h"

#include <cstring>

namespace wmv {

MediaType::MediaType(const GUID& major, const GUID& sub, const GUID& format, const void* block,
                     size_t block_size, bool fixed_size, bool temporal, ULONG sample_size)
    : valid_(true) {
  record_.majortype = major;
  record_.subtype = sub;
  record_.bFixedSizeSamples = fixed_size;
  record_.bTemporalCompression = temporal;
  record_.lSampleSize = sample_size;
  record_.formattype = format;
  record_.cbFormat = static_cast<ULONG>(block_size);
  if (block_size) {
    const auto* p = static_cast<const uint8_t*>(block);
    block_.assign(p, p + block_size);
  }
}

std::unique_ptr<MediaType> MediaType::from(const WM_MEDIA_TYPE* type) {
  if (!type || (type->cbFormat && !type->pbFormat)) return nullptr;
  return std::make_unique<MediaType>(type->majortype, type->subtype, type->formattype, type->pbFormat,
                                     type->cbFormat, type->bFixedSizeSamples, type->bTemporalCompression,
                                     type->lSampleSize);
}

HRESULT MediaType::copy_out(WM_MEDIA_TYPE* out, DWORD* size) const {
  if (!size) return E_POINTER;
  if (!valid_) return NS_E_INVALID_REQUEST;
  if (!out) {
    *size = this->size();
    return S_OK;
  }
  // A buffer one byte short gets nothing but the needed size: with an 18-byte block that is
  // sizeof(WM_MEDIA_TYPE) + 18.
  if (*size < this->size()) {
    *size = this->size();
    return ASF_E_BUFFERTOOSMALL;
  }
  *out = record_;
  out->pUnk = nullptr;
  auto* block = reinterpret_cast<uint8_t*>(out) + sizeof(WM_MEDIA_TYPE);
  if (!block_.empty()) std::memcpy(block, block_.data(), block_.size());
  // This points into the caller's own buffer, so the format block must not be freed separately.
  out->pbFormat = block_.empty() ? nullptr : block;
  *size = this->size();
  return S_OK;
}

} // namespace wmv
