// Binding of the runtime, COM state, handle count and the operations that
// reading, writing and the codec lists share.
#include <cstdlib>
#include <cstring>

#include "wm_guard.h"
#include "wm_handle.h"

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 packed bytes");
static_assert(sizeof(wm_wave_format) == 18, "wm_wave_format is 18 packed bytes");
static_assert(offsetof(wm_handle, writer) == 0, "the writer reference leads the record");

namespace {

// The library refers to all four entry points, WMCreateIndexer included
// though it never calls it. The references are resolved when the library is
// loaded (it is linked with immediate binding), so a runtime that lacks one
// of them makes the load fail, as intended.
struct EntryPoints {
  HRESULT (*create_sync_reader)(IUnknown*, DWORD, IWMSyncReader**);
  HRESULT (*create_indexer)(IWMIndexer**);
  HRESULT (*create_writer)(IUnknown*, IWMWriter**);
  HRESULT (*create_profile_manager)(IWMProfileManager**);
};
[[gnu::used]] const EntryPoints kEntryPoints = {&WMCreateSyncReader, &WMCreateIndexer, &WMCreateWriter,
                                                &WMCreateProfileManager};

enum class ComState { idle, owned, borrowed };
ComState g_com_state = ComState::idle;
int32_t g_open_handles = 0;

} // namespace

namespace asfmedia {

int wm_com_init() {
  if (g_com_state != ComState::idle) return 1;
  const HRESULT hr = CoInitialize(nullptr);
  if (hr == S_OK) {
    g_com_state = ComState::owned;
    return 1;
  }
  if (hr == S_FALSE) {
    g_com_state = ComState::borrowed;
    return 1;
  }
  return 0;
}

void count_open_handle() {
  ++g_open_handles;
}

// Releases what the handle owns; returns 0 when finishing a written file
// failed, else 1.
static int32_t release_handle(wm_handle* h) {
  int32_t result = 1;
  if (h->writer) {
    if (h->writing_started == 1 && FAILED(h->writer->EndWriting())) result = 0;
    release(h->writer);
    release(h->profile);
  }
  if (h->reader) {
    std::free(h->audio_buffer);
    h->audio_buffer = nullptr;
    h->reader->Close();
    release(h->reader);
  }
  release(h->profile);
  return result;
}

void discard_handle(wm_handle* handle) {
  if (!handle) return;
  release_handle(handle);
  std::free(handle);
}

wm_handle* fail(wm_handle*& h, const char** error, const char* text) {
  if (error) *error = text;
  wm_handle* doomed = h;
  h = nullptr;
  discard_handle(doomed);
  return nullptr;
}

MediaTypePtr fetch_media_type(IWMMediaProps* props) {
  DWORD size = 0;
  if (FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return nullptr;
  MediaTypePtr mt(static_cast<WM_MEDIA_TYPE*>(std::malloc(size)));
  if (mt && FAILED(props->GetMediaType(mt.get(), &size))) mt.reset();
  return mt;
}

ComPtr<IWMCodecInfo> open_codec_info() {
  ComPtr<IWMProfileManager> manager;
  ComPtr<IWMCodecInfo> info;
  if (SUCCEEDED(WMCreateProfileManager(manager.put())))
    manager->QueryInterface(IID_IWMCodecInfo, info.put_void());
  return info;
}

HRESULT get_codec_format(IWMCodecInfo* codec_info, const GUID& major, DWORD codec, DWORD format,
                         CodecFormat* out) {
  *out = CodecFormat{};
  CodecFormat got;
  HRESULT hr = codec_info->GetCodecFormat(major, codec, format, got.config.put());
  if (FAILED(hr)) return hr;
  ComPtr<IWMMediaProps> props;
  hr = got.config->QueryInterface(IID_IWMMediaProps, props.put_void());
  if (FAILED(hr)) return hr;
  got.type = fetch_media_type(props.get());
  if (!got.type) return E_FAIL;
  *out = std::move(got);
  return S_OK;
}

HRESULT wm_setup_stream(IWMStreamConfig* config, IWMProfile* profile, const WCHAR* stream_name,
                        const WCHAR* connection_name, uint32_t bitrate, WM_MEDIA_TYPE* media_type) {
  if (!profile || !config || !media_type) return E_INVALIDARG;
  // The number the profile would give its next stream, from a scratch
  // configuration that is never added.
  WORD number = 0;
  HRESULT hr;
  {
    ComPtr<IWMStreamConfig> scratch;
    hr = profile->CreateNewStream(media_type->majortype, scratch.put());
    if (SUCCEEDED(hr)) hr = scratch->GetStreamNumber(&number);
  }
  if (SUCCEEDED(hr)) hr = config->SetStreamNumber(number);
  if (SUCCEEDED(hr)) hr = config->SetStreamName(stream_name);
  if (SUCCEEDED(hr)) hr = config->SetConnectionName(connection_name);
  if (SUCCEEDED(hr)) hr = config->SetBitrate(bitrate);
  if (SUCCEEDED(hr)) {
    ComPtr<IWMMediaProps> props;
    hr = config->QueryInterface(IID_IWMMediaProps, props.put_void());
    if (SUCCEEDED(hr)) hr = props->SetMediaType(media_type);
  }
  return hr;
}

} // namespace asfmedia

extern "C" ASFMEDIA_API int32_t wm_close(wm_handle* handle) {
  if (!handle) return 1;
  if (!handle->writer && !handle->reader) {
    std::free(handle);
    return 1;
  }
  // However the runtime fails while finishing, the record is freed and
  // counted off.
  const int32_t result = asfmedia::guarded(0, [&] { return asfmedia::release_handle(handle); });
  std::free(handle);
  if (g_open_handles > 0) {
    --g_open_handles;
    if (g_open_handles == 0 && g_com_state == ComState::owned) {
      CoUninitialize();
      g_com_state = ComState::idle;
    }
  }
  return result;
}
