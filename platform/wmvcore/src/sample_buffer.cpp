/*
 * Hands out media samples as reference-counted COM buffers whose storage can be recycled. A buffer
 * made from a pool takes a block at creation and gives it back in its destructor, so the next
 * creation can reuse it without allocating. Callers fill the bytes through GetBuffer and then
 * record how many are used with SetLength.
 */
#include "sample_buffer.h"

#include <new>

namespace wmv {

std::unique_ptr<uint8_t[]> BufferPool::take() {
  if (!spare_.empty()) {
    auto block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  // A size of 0 still requests one byte; null then means only that memory ran out.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_ ? size_ : 1]);
}

void BufferPool::give(std::unique_ptr<uint8_t[]> block) {
  // With eight blocks already kept, a ninth is freed when the parameter goes out of scope.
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
  // If this allocation fails, the block is freed rather than returned to the pool.
  auto* b = new (std::nothrow) SampleBuffer(std::move(data), static_cast<DWORD>(pool->size()), pool);
  if (!b) return nullptr;
  return b;
}

SampleBuffer::~SampleBuffer() {
  // The shared pointer keeps the pool alive until its last buffer has gone.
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
  if (!buffer || !length) return E_POINTER;
  *buffer = data_.get();
  *length = length_;
  return S_OK;
}

} // namespace wmv
