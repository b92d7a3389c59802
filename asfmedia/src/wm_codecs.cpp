// The two codec lists, built once per process, and the encoder probe.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wm_handle.h"
#include "text.h"
#include "wm_guard.h"

using namespace asfmedia;

namespace {

struct wm_codec_entry {
  char name[256];
  uint32_t codec_id;
  int32_t bpp;
};

// Allocated at the first enumeration and kept until the process ends.
wm_codec_entry* g_video = nullptr;
int32_t g_video_count = 0;
wm_codec_entry* g_audio = nullptr;
int32_t g_audio_count = 0;

bool open_codec_info(IWMProfileManager** manager, IWMCodecInfo** info, const GUID& type,
                     DWORD* count) {
  *manager = nullptr;
  *info = nullptr;
  if (FAILED(WMCreateProfileManager(manager))) {
    *manager = nullptr;
    return false;
  }
  return SUCCEEDED((*manager)->QueryInterface(IID_IWMCodecInfo, reinterpret_cast<void**>(info))) &&
         SUCCEEDED((*info)->GetCodecInfoCount(type, count));
}

// The codec's name into the entry; when the runtime gives none, the entry's
// name is empty.
bool fetch_name(IWMCodecInfo* info, const GUID& type, DWORD codec, wm_codec_entry* entry) {
  IWMCodecInfo2* info2 = nullptr;
  if (FAILED(info->QueryInterface(IID_IWMCodecInfo2, reinterpret_cast<void**>(&info2)))) {
    release(info2);
    return false;
  }
  WCHAR name[256];
  DWORD length = 256;
  if (SUCCEEDED(info2->GetCodecName(type, codec, name, &length)))
    utf16_to_utf8(name, length < 256 ? length : 256, entry->name, sizeof entry->name);
  else
    entry->name[0] = 0;
  release(info2);
  return true;
}

WM_MEDIA_TYPE* fetch_media_type(IWMMediaProps* props) {
  DWORD size = 0;
  if (FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return nullptr;
  auto* mt = static_cast<WM_MEDIA_TYPE*>(std::malloc(size));
  if (mt && FAILED(props->GetMediaType(mt, &size))) {
    std::free(mt);
    mt = nullptr;
  }
  return mt;
}

int32_t enumerate_video() {
  IWMProfileManager* manager = nullptr;
  IWMCodecInfo* info = nullptr;
  DWORD codecs = 0;
  if (!open_codec_info(&manager, &info, MEDIATYPE_Video, &codecs)) {
    release(info);
    release(manager);
    return -1;
  }
  g_video = static_cast<wm_codec_entry*>(std::calloc(codecs ? codecs : 1, sizeof(wm_codec_entry)));
  bool ok = g_video != nullptr;
  // The list comes in the reverse of the runtime's order.
  for (DWORD c = codecs; ok && c-- > 0;) {
    wm_codec_entry* e = &g_video[g_video_count];
    DWORD formats = 0;
    ok = fetch_name(info, MEDIATYPE_Video, c, e) &&
         SUCCEEDED(info->GetCodecFormatCount(MEDIATYPE_Video, c, &formats));
    for (DWORD f = 0; ok && f < formats; ++f) {
      IWMStreamConfig* config = nullptr;
      IWMVideoMediaProps* props = nullptr;
      WM_MEDIA_TYPE* mt = nullptr;
      ok = SUCCEEDED(info->GetCodecFormat(MEDIATYPE_Video, c, f, &config)) &&
           SUCCEEDED(config->QueryInterface(IID_IWMVideoMediaProps,
                                            reinterpret_cast<void**>(&props))) &&
           (mt = fetch_media_type(props)) != nullptr;
      bool listed = false;
      if (ok && reinterpret_cast<const unsigned char*>(&mt->formattype)[0] == 0x80 &&
          mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt->pbFormat, sizeof vih);
        e->codec_id = vih.bmiHeader.biCompression;
        e->bpp = vih.bmiHeader.biBitCount;
        listed = vih.bmiHeader.biBitCount >= 24;
      }
      release(props);
      release(config);
      std::free(mt);
      if (listed) {
        ++g_video_count;
        break;
      }
    }
  }
  release(info);
  release(manager);
  return ok ? g_video_count : -1;
}

int32_t enumerate_audio() {
  IWMProfileManager* manager = nullptr;
  IWMCodecInfo* info = nullptr;
  DWORD codecs = 0;
  if (!open_codec_info(&manager, &info, MEDIATYPE_Audio, &codecs)) {
    release(info);
    release(manager);
    return -1;
  }
  g_audio = static_cast<wm_codec_entry*>(std::calloc(codecs ? codecs : 1, sizeof(wm_codec_entry)));
  bool ok = g_audio != nullptr;
  IWMMediaProps* props = nullptr;
  for (DWORD c = codecs; ok && c-- > 0;) {
    wm_codec_entry* e = &g_audio[g_audio_count];
    DWORD formats = 0;
    ok = fetch_name(info, MEDIATYPE_Audio, c, e) &&
         SUCCEEDED(info->GetCodecFormatCount(MEDIATYPE_Audio, c, &formats));
    for (DWORD f = 0; ok && f < formats; ++f) {
      IWMStreamConfig* config = nullptr;
      WM_MEDIA_TYPE* mt = nullptr;
      ok = SUCCEEDED(wm_get_audio_codec_format(info, c, f, &config, &props, &mt)) &&
           mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX);
      bool listed = false;
      if (ok) {
        WAVEFORMATEX wf;
        std::memcpy(&wf, mt->pbFormat, sizeof wf);
        e->codec_id = wf.wFormatTag;
        listed = wf.nSamplesPerSec == 44100 && wf.nChannels == 2 && wf.wBitsPerSample == 16;
      }
      release(config);
      std::free(mt);
      if (listed) {
        ++g_audio_count;
        break;
      }
    }
  }
  release(props);
  release(info);
  release(manager);
  return ok ? g_audio_count : -1;
}

bool video_index_ok(int32_t i) { return g_video && i >= 0 && i < g_video_count; }
bool audio_index_ok(int32_t i) { return g_audio && i >= 0 && i < g_audio_count; }

}  // namespace

extern "C" {

ASFMEDIA_API int32_t wm_codecs_video_init(void) {
  if (g_video) return g_video_count;
  if (!wm_com_init()) return 0;
  const int32_t n = guarded(-1, enumerate_video);
  return n < 0 ? 0 : n;
}

ASFMEDIA_API const char* wm_codecs_video_get_name(int32_t index) {
  return video_index_ok(index) ? g_video[index].name : nullptr;
}
ASFMEDIA_API uint32_t wm_codecs_video_get_codec_id(int32_t index) {
  return video_index_ok(index) ? g_video[index].codec_id : 0;
}
ASFMEDIA_API int32_t wm_codecs_video_get_bpp(int32_t index) {
  return video_index_ok(index) ? g_video[index].bpp : 0;
}

ASFMEDIA_API int32_t wm_codecs_audio_init(void) {
  if (g_audio) return g_audio_count;
  if (!wm_com_init()) return 0;
  const int32_t n = guarded(-1, enumerate_audio);
  return n < 0 ? 0 : n;
}

ASFMEDIA_API const char* wm_codecs_audio_get_name(int32_t index) {
  return audio_index_ok(index) ? g_audio[index].name : nullptr;
}
ASFMEDIA_API uint32_t wm_codecs_audio_get_codec_id(int32_t index) {
  return audio_index_ok(index) ? g_audio[index].codec_id : 0;
}

static int32_t probe_encoder() {
  // The system's folder for temporary files, with a trailing slash.
  const char* tmp = std::getenv("TMPDIR");
  std::string path = tmp && *tmp ? tmp : "/tmp/";
  if (path.size() >= 4096) return 0;
  if (path.back() != '/') path += '/';
  char name[64];
  std::snprintf(name, sizeof name, "wm_%ld.tmp", static_cast<long>(time(nullptr)));
  path += name;
  const uint32_t wmv1 = 0x31564D57;  // "WMV1"
  wm_handle* h = wm_create(path.c_str(), nullptr, wmv1, 720, 480, 24, 30.0, 4294967295u,
                           WAVE_FORMAT_WMAUDIO2, 44100, 2, 16, 4294967295u);
  if (h) wm_close(h);
  std::remove(path.c_str());
  return h ? 1 : 0;
}

ASFMEDIA_API int32_t wm_encoder_installed(void) { return guarded(0, probe_encoder); }

}  // extern "C"
