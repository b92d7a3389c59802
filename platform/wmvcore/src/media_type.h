// A media type with its format block, the way GetMediaType hands it out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wmvcore/wmvcore.h>

namespace wmv {

// A media type held as one blob: the WM_MEDIA_TYPE record followed by its
// format block, the way GetMediaType hands it out.
class MediaType {
 public:
  MediaType() = default;
  MediaType(const GUID& major, const GUID& sub, const GUID& format, const void* block, size_t block_size,
            bool fixed_size, bool temporal, ULONG sample_size);
  // Copies a caller's record and its format block (nullptr when type is null
  // or its format block is missing while cbFormat says otherwise).
  static std::unique_ptr<MediaType> from(const WM_MEDIA_TYPE* type);

  DWORD size() const { return static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + block_.size()); }
  // GetMediaType semantics: null `out` reports the size.
  HRESULT copy_out(WM_MEDIA_TYPE* out, DWORD* size) const;
  const WM_MEDIA_TYPE& record() const { return record_; }
  const std::vector<uint8_t>& block() const { return block_; }
  bool empty() const { return !valid_; }

 private:
  WM_MEDIA_TYPE record_{};
  std::vector<uint8_t> block_;
  bool valid_ = false;
};

} // namespace wmv
