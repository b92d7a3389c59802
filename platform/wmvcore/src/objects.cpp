/*
 * Implements the media types, sample buffers, stream settings and output properties that pass
 * between the runtime and its callers. The COM objects start with one reference, owned by whoever
 * created them, and delete themselves when the last one is released. Media types are shared as
 * constant objects, so a new type replaces the pointer and never alters a type another object
 * still holds. Sample storage can circulate: a pool lends a block to a buffer, and the buffer's
 * destructor gives it back.
 */
#include "objects.h"

#include <cstring>
#include <new>

#include "codec_table.h"
#include "utf.h"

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
  // A null pbFormat is accepted only together with a zero cbFormat, so the constructor never
  // copies from a null block.
  if (!type || (type->cbFormat && !type->pbFormat)) return nullptr;
  return std::make_unique<MediaType>(type->majortype, type->subtype, type->formattype,
                                     type->pbFormat, type->cbFormat, type->bFixedSizeSamples,
                                     type->bTemporalCompression, type->lSampleSize);
}

HRESULT MediaType::copy_out(WM_MEDIA_TYPE* out, DWORD* size) const {
  if (!size) return E_POINTER;
  if (!valid_) return NS_E_INVALID_REQUEST;
  // Callers normally call twice: first with a null `out` to learn the size, then with a buffer at
  // least that large. Both the short-buffer and the success path write the exact size back.
  if (!out) {
    *size = this->size();
    return S_OK;
  }
  if (*size < this->size()) {
    *size = this->size();
    return ASF_E_BUFFERTOOSMALL;
  }
  *out = record_;
  out->pUnk = nullptr;
  // The format bytes go directly behind the record in the same allocation, which is why size()
  // counts both. Moving the filled record elsewhere leaves pbFormat pointing into the old buffer.
  auto* block = reinterpret_cast<uint8_t*>(out) + sizeof(WM_MEDIA_TYPE);
  if (!block_.empty()) std::memcpy(block, block_.data(), block_.size());
  out->pbFormat = block_.empty() ? nullptr : block;
  *size = this->size();
  return S_OK;
}

// ---- SampleBuffer ----

std::unique_ptr<uint8_t[]> BufferPool::take() {
  // The block returned last is reused first, with its old sample bytes still in it. An empty list
  // is no error; it just means a fresh allocation, which yields null when memory runs out.
  if (!spare_.empty()) {
    auto block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_ ? size_ : 1]);
}

void BufferPool::give(std::unique_ptr<uint8_t[]> block) {
  // At most kMaxSpare blocks are kept; with 8 already waiting, a ninth is freed when `block` goes
  // out of scope. This limit also keeps push_back within the reserved space, so it cannot
  // allocate.
  if (block && spare_.size() < kMaxSpare) spare_.push_back(std::move(block));
}

SampleBuffer* SampleBuffer::create(DWORD capacity) {
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
  if (!data) return nullptr;
  auto* b = new (std::nothrow) SampleBuffer(std::move(data), capacity, nullptr);
  return b;
}

SampleBuffer* SampleBuffer::create(const std::shared_ptr<BufferPool>& pool) {
  auto data = pool->take();
  if (!data) return nullptr;
  // If the object itself cannot be allocated, the block taken from the pool is freed rather than
  // returned, and the pool simply allocates another later.
  auto* b = new (std::nothrow) SampleBuffer(std::move(data), static_cast<DWORD>(pool->size()), pool);
  if (!b) return nullptr;
  return b;
}

SampleBuffer::~SampleBuffer() {
  // The buffer's shared pointer keeps the pool alive, so a sample released after its producer is
  // gone still has somewhere to return its block.
  if (pool_) pool_->give(std::move(data_));
}

HRESULT SampleBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_INSSBuffer) return hand_out<INSSBuffer>(this, object);
  return E_NOINTERFACE;
}

HRESULT SampleBuffer::GetLength(DWORD* length) {
  if (!length) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT SampleBuffer::SetLength(DWORD length) {
  // Only the used length changes: no bytes are moved or cleared, and the storage never grows. With
  // a capacity of 100, a length of 100 is accepted and 101 is refused, leaving the old length.
  if (length > capacity_) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT SampleBuffer::GetMaxLength(DWORD* length) {
  if (!length) return E_POINTER;
  *length = capacity_;
  return S_OK;
}

HRESULT SampleBuffer::GetBuffer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = data_.get();
  return S_OK;
}

HRESULT SampleBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  // The pointer is borrowed. It stays valid only while the caller holds a reference, because the
  // storage may serve another sample once the buffer is destroyed.
  if (!buffer || !length) return E_POINTER;
  *buffer = data_.get();
  *length = length_;
  return S_OK;
}

// ---- names ----

HRESULT copy_name_out(const std::u16string& text, WCHAR* out, WORD* length) {
  if (!length) return E_POINTER;
  // Lengths count UTF-16 units including the final zero, not bytes: "abc" needs 4. Since the count
  // must fit a WORD, the longest text that can be returned has 65534 units.
  const size_t need = text.size() + 1;
  if (need > 0xFFFF) return E_FAIL;
  if (!out) {
    *length = static_cast<WORD>(need);
    return S_OK;
  }
  if (*length < need) {
    *length = static_cast<WORD>(need);
    return ASF_E_BUFFERTOOSMALL;
  }
  std::memcpy(out, text.c_str(), need * sizeof(WCHAR));
  *length = static_cast<WORD>(need);
  return S_OK;
}

// ---- StreamConfig ----

StreamConfig* StreamConfig::clone() const {
  // The ComPtr owns the copy while the names are assigned, so it is released if one of those
  // allocations throws. Such an exception leaves clone(), so a COM method calling it needs
  // guard().
  ComPtr<StreamConfig> c(new (std::nothrow) StreamConfig(type_));
  if (!c) return nullptr;
  c->number_ = number_;
  c->name_ = name_;
  c->connection_ = connection_;
  c->bitrate_ = bitrate_;
  c->buffer_window_ = buffer_window_;
  c->key_spacing_ = key_spacing_;
  c->quality_ = quality_;
  // Both configurations now share one constant media type; SetMediaType on either replaces only
  // its own pointer.
  c->media_ = media_;
  return c.release();
}

HRESULT StreamConfig::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both base interfaces can lead to IUnknown, so one fixed path is used: COM identity requires
  // the same IUnknown pointer on every request.
  if (iid == IID_IUnknown || iid == IID_IWMStreamConfig)
    return hand_out<IWMStreamConfig>(this, object);
  if (iid == IID_IWMMediaProps) return hand_out<IWMMediaProps>(this, object);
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
  // Zero marks a stream that has not been numbered yet and cannot be set again through this
  // method. Whether another stream already uses the number is not checked here.
  if (number < 1 || number > 127) return E_INVALIDARG;
  number_ = number;
  return S_OK;
}
HRESULT StreamConfig::GetStreamName(WCHAR* name, WORD* length) {
  return copy_name_out(name_, name, length);
}
HRESULT StreamConfig::SetStreamName(LPCWSTR name) {
  if (!name) return E_POINTER;
  return guard([&] {
    name_.assign(name, utf16_length(name));
    return S_OK;
  });
}
HRESULT StreamConfig::GetConnectionName(WCHAR* name, WORD* length) {
  return copy_name_out(connection_, name, length);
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
HRESULT StreamConfig::GetType(GUID* type) { return GetStreamType(type); }
HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
  // There is no media type until SetMediaType succeeds, or clone() copies one over.
  if (!media_) return NS_E_INVALID_REQUEST;
  return media_->copy_out(type, size);
}
HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // The major type is fixed at construction, so a video stream cannot be turned into an audio one.
  if (type->majortype != type_) return E_INVALIDARG;
  // Pictures for the encoders: a positive size, and an even width, which is
  // all the WMV encoders take.
  if (type_ == MEDIATYPE_Video && type->formattype == WMFORMAT_VideoInfo) {
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    VIDEOINFOHEADER vih;
    // Copying the header out avoids relying on the alignment of the caller's format block.
    std::memcpy(&vih, type->pbFormat, sizeof vih);
    // The size rules apply only to a FourCC found in the codec table; other video types pass
    // unchecked. For a listed codec 320x240 is accepted, while 321x240 and a negative height are
    // refused.
    if (video_codec_by_fourcc(vih.bmiHeader.biCompression) &&
        (vih.bmiHeader.biWidth <= 0 || vih.bmiHeader.biHeight <= 0 || vih.bmiHeader.biWidth % 2))
      return E_INVALIDARG;
  }
  return guard([&] {
    // The copy is complete before media_ changes, so a failed call leaves the previous type in
    // place.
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
  return copy_name_out(u"", name, length);
}
HRESULT OutputProps::GetConnectionName(WCHAR* name, WORD* length) {
  return copy_name_out(u"", name, length);
}

}  // namespace wmv
