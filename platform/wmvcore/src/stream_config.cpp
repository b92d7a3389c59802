/*
 * Holds the settings of one profile stream and answers for the media format of one reader output.
 * Setters check their argument before storing it, so a refused call leaves the earlier value in
 * place. Formats are kept as shared, constant objects that are replaced whole, never edited, which
 * lets a clone or a reader output refer to the same one.
 */
#include "stream_config.h"

#include <cstring>
#include <new>

#include "codec_table.h"
#include "text_out.h"
#include "utf.h"

namespace wmv {

// Copies the settings into a new object with its own reference count. The format is shared, not
// duplicated: a later SetMediaType on either object only swaps that object's pointer. ComPtr frees
// the half-built copy if the function leaves early, and release() passes the reference to the
// caller.
StreamConfig* StreamConfig::clone() const {
  ComPtr<StreamConfig> c(new (std::nothrow) StreamConfig(type_));
  if (!c) return nullptr;
  c->number_ = number_;
  c->name_ = name_;
  c->connection_ = connection_;
  c->bitrate_ = bitrate_;
  c->buffer_window_ = buffer_window_;
  c->key_spacing_ = key_spacing_;
  c->quality_ = quality_;
  c->media_ = media_;
  return c.release();
}

HRESULT StreamConfig::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IWMStreamConfig) return hand_out<IWMStreamConfig>(this, object);
  if (iid == IID_IWMMediaProps) return hand_out<IWMMediaProps>(this, object);
  // The video interface depends on the stream's type: an audio configuration answers
  // E_NOINTERFACE, although the class itself implements the methods.
  if (iid == IID_IWMVideoMediaProps && type_ == MEDIATYPE_Video)
    return hand_out<IWMVideoMediaProps>(this, object);
  return E_NOINTERFACE;
}

HRESULT StreamConfig::GetStreamType(GUID* type) {
  if (!type) return E_POINTER;
  *type = type_;
  return S_OK;
}
HRESULT StreamConfig::GetStreamNumber(WORD* number) {
  if (!number) return E_POINTER;
  *number = number_;
  return S_OK;
}
HRESULT StreamConfig::SetStreamNumber(WORD number) {
  // Accepts 1 to 127. A new configuration starts at 0, which cannot be set again through this
  // method.
  if (number < 1 || number > 127) return E_INVALIDARG;
  number_ = number;
  return S_OK;
}
HRESULT StreamConfig::GetStreamName(WCHAR* name, WORD* length) {
  return copy_text_out(name_, name, length);
}
HRESULT StreamConfig::SetStreamName(LPCWSTR name) {
  if (!name) return E_POINTER;
  // Assigning the string may allocate and throw, and an exception must not cross the COM boundary.
  return guard([&] {
    name_.assign(name, utf16_length(name));
    return S_OK;
  });
}
HRESULT StreamConfig::GetConnectionName(WCHAR* name, WORD* length) {
  return copy_text_out(connection_, name, length);
}
HRESULT StreamConfig::SetConnectionName(LPCWSTR name) {
  if (!name) return E_POINTER;
  return guard([&] {
    connection_.assign(name, utf16_length(name));
    return S_OK;
  });
}
HRESULT StreamConfig::GetBitrate(DWORD* bitrate) {
  if (!bitrate) return E_POINTER;
  *bitrate = bitrate_;
  return S_OK;
}
HRESULT StreamConfig::SetBitrate(DWORD bitrate) {
  bitrate_ = bitrate;
  return S_OK;
}
HRESULT StreamConfig::GetBufferWindow(DWORD* window) {
  if (!window) return E_POINTER;
  *window = buffer_window_;
  return S_OK;
}
HRESULT StreamConfig::SetBufferWindow(DWORD window) {
  buffer_window_ = window;
  return S_OK;
}
HRESULT StreamConfig::GetType(GUID* type) {
  // Answers from the type given at construction, so it works even before a format has been set.
  return GetStreamType(type);
}
HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
  if (!media_) return NS_E_INVALID_REQUEST;
  return media_->copy_out(type, size);
}
HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // The major type is fixed for the object's life; only the format within it can change.
  if (type->majortype != type_) return E_INVALIDARG;
  // Pictures for the encoders: a positive size, and an even width, which is
  // all the WMV encoders take.
  if (type_ == MEDIATYPE_Video && type->formattype == WMFORMAT_VideoInfo) {
    // The size must be checked before the copy below, which reads a whole VIDEOINFOHEADER from the
    // caller's block.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, type->pbFormat, sizeof vih);
    // The picture limits apply only when the lookup knows the compression code; other formats pass
    // with, say, a negative height. For a known code 320x240 is accepted, while 321x240 is refused
    // because 321 % 2 is 1.
    if (video_codec_by_fourcc(vih.bmiHeader.biCompression) &&
        (vih.bmiHeader.biWidth <= 0 || vih.bmiHeader.biHeight <= 0 || vih.bmiHeader.biWidth % 2))
      return E_INVALIDARG;
  }
  return guard([&] {
    // The copy is completed before media_ changes, so a failure keeps the previous format.
    auto copy = MediaType::from(type);
    if (!copy) return E_INVALIDARG;
    media_ = std::move(copy);
    return S_OK;
  });
}
HRESULT StreamConfig::GetMaxKeyFrameSpacing(LONGLONG* time) {
  if (!time) return E_POINTER;
  *time = key_spacing_;
  return S_OK;
}
HRESULT StreamConfig::SetMaxKeyFrameSpacing(LONGLONG time) {
  if (time < 0) return E_INVALIDARG;
  key_spacing_ = time;
  return S_OK;
}
HRESULT StreamConfig::GetQuality(DWORD* quality) {
  if (!quality) return E_POINTER;
  *quality = quality_;
  return S_OK;
}
HRESULT StreamConfig::SetQuality(DWORD quality) {
  // Both 0 and 100 are accepted; 101 is refused and the old quality stays.
  if (quality > 100) return E_INVALIDARG;
  quality_ = quality;
  return S_OK;
}

// ---- OutputProps ----

HRESULT OutputProps::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IWMOutputMediaProps)
    return hand_out<IWMOutputMediaProps>(this, object);
  if (iid == IID_IWMMediaProps) return hand_out<IWMMediaProps>(this, object);
  return E_NOINTERFACE;
}
HRESULT OutputProps::GetType(GUID* type) {
  // The type is read from the format record itself, so it cannot disagree with what GetMediaType
  // copies out.
  if (!type) return E_POINTER;
  *type = media_->record().majortype;
  return S_OK;
}
HRESULT OutputProps::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
  return media_->copy_out(type, size);
}
HRESULT OutputProps::SetMediaType(WM_MEDIA_TYPE*) {
  // Outputs always deliver their one default format.
  return E_NOTIMPL;
}
HRESULT OutputProps::GetStreamGroupName(WCHAR* name, WORD* length) {
  // Outputs store no names; empty text goes through the same routine as stream names, with the
  // same length handling.
  return copy_text_out(u"", name, length);
}
HRESULT OutputProps::GetConnectionName(WCHAR* name, WORD* length) {
  return copy_text_out(u"", name, length);
}

} // namespace wmv
