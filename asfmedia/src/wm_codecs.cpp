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

// The codec's name into the entry; when the runtime gives none, the entry's
// name is empty.
bool fetch_name(IWMCodecInfo* info, const GUID& type, DWORD codec, wm_codec_entry* entry) {
  ComPtr<IWMCodecInfo2> info2;
  if (FAILED(info->QueryInterface(IID_IWMCodecInfo2, info2.put_void()))) return false;
  WCHAR name[256];
  DWORD length = 256;
  if (SUCCEEDED(info2->GetCodecName(type, codec, name, &length)))
    utf16_to_utf8(name, length < 256 ? length : 256, entry->name, sizeof entry->name);
  else
    entry->name[0] = 0;
  return true;
}

// Lists the codecs of `major` in the reverse of the runtime's order, each
// with the first of its formats that `take` lists (1; it fills the entry's
// numbers); a codec without one is left out. -1 when the runtime fails or
// `take` refuses a format (-1).
template <class Take>
int32_t enumerate(const GUID& major, wm_codec_entry** list, int32_t* count, Take take) {
  const ComPtr<IWMCodecInfo> info = open_codec_info();
  DWORD codecs = 0;
  if (!info || FAILED(info->GetCodecInfoCount(major, &codecs))) return -1;
  *list = static_cast<wm_codec_entry*>(std::calloc(codecs ? codecs : 1, sizeof(wm_codec_entry)));
  bool ok = *list != nullptr;
  for (DWORD c = codecs; ok && c-- > 0;) {
    wm_codec_entry* e = &(*list)[*count];
    DWORD formats = 0;
    ok = fetch_name(info.get(), major, c, e) && SUCCEEDED(info->GetCodecFormatCount(major, c, &formats));
    for (DWORD f = 0; ok && f < formats; ++f) {
      CodecFormat format;
      const int taken =
          SUCCEEDED(get_codec_format(info.get(), major, c, f, &format)) ? take(*format.type, e) : -1;
      ok = taken >= 0;
      if (taken > 0) {
        ++*count;
        break;
      }
    }
  }
  return ok ? *count : -1;
}

int32_t enumerate_video() {
  return enumerate(MEDIATYPE_Video, &g_video, &g_video_count, [](const WM_MEDIA_TYPE& mt, wm_codec_entry* e) {
    if (!first_byte_is(mt.formattype, 0x80) || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
      return 0;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    e->codec_id = vih.bmiHeader.biCompression;
    e->bpp = vih.bmiHeader.biBitCount;
    return vih.bmiHeader.biBitCount >= 24 ? 1 : 0;
  });
}

// A format that is not a wave format, or too short for one, fails the list.
int32_t enumerate_audio() {
  return enumerate(MEDIATYPE_Audio, &g_audio, &g_audio_count, [](const WM_MEDIA_TYPE& mt, wm_codec_entry* e) {
    if (!first_byte_is(mt.formattype, 0x81) || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return -1;
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof wf);
    e->codec_id = wf.wFormatTag;
    return wf.nSamplesPerSec == 44100 && wf.nChannels == 2 && wf.wBitsPerSample == 16 ? 1 : 0;
  });
}

bool video_index_ok(int32_t i) {
  return g_video && i >= 0 && i < g_video_count;
}
bool audio_index_ok(int32_t i) {
  return g_audio && i >= 0 && i < g_audio_count;
}

} // namespace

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
  const uint32_t wmv1 = 0x31564D57; // "WMV1"
  wm_handle* h = wm_create(path.c_str(), nullptr, wmv1, 720, 480, 24, 30.0, 4294967295u, WAVE_FORMAT_WMAUDIO2,
                           44100, 2, 16, 4294967295u);
  if (h) wm_close(h);
  std::remove(path.c_str());
  return h ? 1 : 0;
}

ASFMEDIA_API int32_t wm_encoder_installed(void) {
  return guarded(0, probe_encoder);
}

} // extern "C"
