// COM and OLE automation basics.
#include <cstdlib>
#include <cstring>
#include <new>

#include "com_base.h"
#include "factories.h"
#include "utf.h"

namespace {
// Initialisation is counted per thread, as the platform does.
thread_local unsigned com_init_count = 0;
} // namespace

extern "C" {

HRESULT CoInitialize(void*) {
  return com_init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
  if (com_init_count > 0) --com_init_count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (com_init_count == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (clsid != CLSID_MediaDet || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return wmv::guard([&] {
    wmv::ComPtr<IMediaDet> det(wmv::create_media_det());
    if (!det) return E_OUTOFMEMORY;
    return det->QueryInterface(iid, object);
  });
}

void* CoTaskMemAlloc(size_t size) {
  return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* memory) {
  std::free(memory);
}

// A BSTR is preceded by its length in bytes (32 bits) and ends with a zero unit.
BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  const size_t n = wmv::utf16_length(text);
  if (n > (UINT32_MAX - 8) / 2) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(4 + (n + 1) * 2));
  if (!raw) return nullptr;
  const auto bytes = static_cast<uint32_t>(n * 2);
  std::memcpy(raw, &bytes, 4);
  auto* s = reinterpret_cast<WCHAR*>(raw + 4);
  std::memcpy(s, text, (n + 1) * 2);
  return s;
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - 4, 4);
  return bytes / 2;
}

HRESULT WMCreateSyncReader(IUnknown* certificate, DWORD, IWMSyncReader** reader) {
  if (!reader) return E_POINTER;
  *reader = nullptr;
  if (certificate) return E_INVALIDARG;
  return wmv::guard([&] {
    *reader = wmv::create_sync_reader();
    return *reader ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT WMCreateWriter(IUnknown* certificate, IWMWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = nullptr;
  if (certificate) return E_INVALIDARG;
  return wmv::guard([&] {
    *writer = wmv::create_writer();
    return *writer ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  return wmv::guard([&] {
    *manager = wmv::create_profile_manager();
    return *manager ? S_OK : E_OUTOFMEMORY;
  });
}

// A build variant of the runtime leaves this entry point out, so that
// callers can check that they refuse such a runtime.
#ifndef WMVCORE_OMIT_INDEXER
HRESULT WMCreateIndexer(IWMIndexer** indexer) {
  if (indexer) *indexer = nullptr;
  return E_NOTIMPL;
}
#endif

} // extern "C"
