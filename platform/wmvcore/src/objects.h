// Object classes of the runtime that more than one source file creates.
#ifndef WMVCORE_OBJECTS_H
#define WMVCORE_OBJECTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com_base.h"

namespace wmv {

// A media type held as one blob: the WM_MEDIA_TYPE record followed by its
// format block, the way GetMediaType hands it out.
class MediaType {
 public:
  MediaType() = default;
  MediaType(const GUID& major, const GUID& sub, const GUID& format, const void* block,
            size_t block_size, bool fixed_size, bool temporal, ULONG sample_size);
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

// Spare sample storage of one size, handed back by released buffers so
// that a stream of large pictures does not allocate a picture per sample.
class BufferPool {
 public:
  // The spare list is reserved at once: give() runs in a buffer's
  // destructor and must never allocate.
  explicit BufferPool(size_t size) : size_(size) { spare_.reserve(kMaxSpare); }
  std::unique_ptr<uint8_t[]> take();
  void give(std::unique_ptr<uint8_t[]> block);
  size_t size() const { return size_; }

 private:
  static constexpr size_t kMaxSpare = 8;
  size_t size_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
};

// A sample buffer with a capacity and a used length. Its bytes start
// uninitialised: every producer writes the length it sets.
class SampleBuffer final : public INSSBuffer {
 public:
  // nullptr when out of memory. With a pool, the storage comes from it and
  // goes back to it.
  static SampleBuffer* create(DWORD capacity);
  static SampleBuffer* create(const std::shared_ptr<BufferPool>& pool);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  WMV_REFCOUNT_IMPL
  HRESULT GetLength(DWORD* length) override;
  HRESULT SetLength(DWORD length) override;
  HRESULT GetMaxLength(DWORD* length) override;
  HRESULT GetBuffer(BYTE** buffer) override;
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override;

  uint8_t* data() { return data_.get(); }
  DWORD length() const { return length_; }

 private:
  SampleBuffer(std::unique_ptr<uint8_t[]> data, DWORD capacity,
               std::shared_ptr<BufferPool> pool)
      : data_(std::move(data)), capacity_(capacity), pool_(std::move(pool)) {}
  ~SampleBuffer();
  std::unique_ptr<uint8_t[]> data_;
  DWORD capacity_;
  DWORD length_ = 0;
  std::shared_ptr<BufferPool> pool_;
};

// One stream of a profile; also its media properties.
class StreamConfig final : public IWMStreamConfig, public IWMVideoMediaProps {
 public:
  explicit StreamConfig(const GUID& type) : type_(type) {}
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

  GUID type_;
  WORD number_ = 0;
  std::u16string name_, connection_;
  DWORD bitrate_ = 0;
  DWORD buffer_window_ = 3000;
  LONGLONG key_spacing_ = 0;
  DWORD quality_ = 50;
  std::shared_ptr<const MediaType> media_;

 private:
  ~StreamConfig() = default;
};

// Media properties of one reader output.
class OutputProps final : public IWMOutputMediaProps {
 public:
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
  std::shared_ptr<const MediaType> media_;
};

// Copies a UTF-16 text out with the Get*Name conventions of the header.
HRESULT copy_name_out(const std::u16string& text, WCHAR* out, WORD* length);

// Factories of the objects with their own source files.
IWMSyncReader* create_sync_reader();
IMediaDet* create_media_det();
IWMProfileManager* create_profile_manager();
IWMWriter* create_writer();

}  // namespace wmv

#endif
