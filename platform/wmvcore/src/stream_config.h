// Stream configurations of profiles and the media properties of reader outputs.
#pragma once

#include <memory>
#include <string>

#include "com_base.h"
#include "media_type.h"

namespace wmv {

// One stream of a profile; also its media properties.
class StreamConfig final : public IWMStreamConfig, public IWMVideoMediaProps {
 public:
  // The type decides which interfaces QueryInterface offers and which formats SetMediaType
  // accepts.
  explicit StreamConfig(const GUID& type) : type_(type) {}
  // Returns null when the object cannot be allocated; otherwise the caller owns the returned
  // reference.
  StreamConfig* clone() const;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  WMV_REFCOUNT_IMPL
  // IWMStreamConfig
  HRESULT GetStreamType(GUID* type) override;
  HRESULT GetStreamNumber(WORD* number) override;
  HRESULT SetStreamNumber(WORD number) override;
  HRESULT GetStreamName(WCHAR* name, WORD* length) override;
  HRESULT SetStreamName(LPCWSTR name) override;
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override;
  HRESULT SetConnectionName(LPCWSTR name) override;
  HRESULT GetBitrate(DWORD* bitrate) override;
  HRESULT SetBitrate(DWORD bitrate) override;
  HRESULT GetBufferWindow(DWORD* window) override;
  HRESULT SetBufferWindow(DWORD window) override;
  // IWMMediaProps / IWMVideoMediaProps
  HRESULT GetType(GUID* type) override;
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override;
  HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) override;
  HRESULT SetMaxKeyFrameSpacing(LONGLONG time) override;
  HRESULT GetQuality(DWORD* quality) override;
  HRESULT SetQuality(DWORD quality) override;

  // These fields are public so that the reader's make_config and clone() can fill them directly.
  // Doing so bypasses the range checks of the setters, so such code must supply valid values
  // itself.
  GUID type_;
  // 0 means that no number has been assigned yet.
  WORD number_ = 0;
  std::u16string name_, connection_;
  DWORD bitrate_ = 0;
  DWORD buffer_window_ = 3000;
  LONGLONG key_spacing_ = 0;
  DWORD quality_ = 50;
  // Null until a format is set; GetMediaType then reports NS_E_INVALID_REQUEST.
  std::shared_ptr<const MediaType> media_;

 private:
  // Private, so that the object ends through its reference count and not by a delete or a stack
  // variable elsewhere.
  ~StreamConfig() = default;
};

// Media properties of one reader output.
class OutputProps final : public IWMOutputMediaProps {
 public:
  // The format must not be null, since GetType and GetMediaType dereference it. The reader's
  // GetOutputProps returns an error for an output without a format before it gets here.
  explicit OutputProps(std::shared_ptr<const MediaType> media) : media_(std::move(media)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
  WMV_REFCOUNT_IMPL
  HRESULT GetType(GUID* type) override;
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override;
  HRESULT GetStreamGroupName(WCHAR* name, WORD* length) override;
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override;

 private:
  ~OutputProps() = default;
  // Shared with the reader's stream, so these properties stay valid after the reader is closed.
  std::shared_ptr<const MediaType> media_;
};

} // namespace wmv
