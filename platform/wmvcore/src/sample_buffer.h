// Sample buffers (INSSBuffer) and the pool that recycles their storage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "com_base.h"

namespace wmv {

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
  SampleBuffer(std::unique_ptr<uint8_t[]> data, DWORD capacity, std::shared_ptr<BufferPool> pool)
      : data_(std::move(data)), capacity_(capacity), pool_(std::move(pool)) {}
  ~SampleBuffer();
  std::unique_ptr<uint8_t[]> data_;
  DWORD capacity_;
  DWORD length_ = 0;
  std::shared_ptr<BufferPool> pool_;
};

} // namespace wmv
