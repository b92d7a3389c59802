// The reading half of IWMProfile, written once for the two objects that
// have it: the writable profile and the reader's read-only view of a file's
// streams.
#pragma once

#include <cstddef>

#include "com_base.h"
#include "stream_config.h"

namespace wmv {

// `Owner` derives from ProfileReading<Owner> and gives:
//   WMT_VERSION profile_version() const;
//   HRESULT profile_stream_count(DWORD* count) const;  // count not null
//   int profile_stream_index(WORD number) const;       // -1: no such stream
//   StreamConfig* profile_stream_copy(size_t index);   // null: out of memory
// The copies are the caller's: a change to one never reaches the owner.
template <class Owner>
class ProfileReading : public IWMProfile {
 public:
  HRESULT GetVersion(WMT_VERSION* version) override {
    if (!version) return E_POINTER;
    *version = owner().profile_version();
    return S_OK;
  }
  HRESULT GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    return owner().profile_stream_count(count);
  }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    DWORD count = 0;
    if (FAILED(owner().profile_stream_count(&count)) || index >= count) return E_INVALIDARG;
    return hand_out_copy(index, config);
  }
  HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    const int i = owner().profile_stream_index(number);
    if (i < 0) return E_INVALIDARG;
    return hand_out_copy(static_cast<size_t>(i), config);
  }

 protected:
  ~ProfileReading() = default;

 private:
  Owner& owner() { return static_cast<Owner&>(*this); }
  HRESULT hand_out_copy(size_t index, IWMStreamConfig** config) {
    return guard([&] {
      *config = owner().profile_stream_copy(index);
      return *config ? S_OK : E_OUTOFMEMORY;
    });
  }
};

} // namespace wmv
