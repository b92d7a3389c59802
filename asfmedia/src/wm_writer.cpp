// Writing: building the profile, time-stamping samples, the metadata.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_score.h"
#include "wm_handle.h"
#include "text.h"
#include "wm_guard.h"

using namespace asfmedia;

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
constexpr DWORD kQuality = 50;
constexpr LONGLONG kMaxKeyFrameSpacing = 50000000;  // key frames at most 5 s apart

// Milliseconds since an arbitrary start, like the platform's tick count.
uint32_t tick_count() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

// Takes the handle and the manager from their owner before releasing them,
// so that nothing can release them twice.
wm_handle* fail(wm_handle*& h, IWMProfileManager*& manager, const char** error, const char* text) {
  if (error) *error = text;
  release(manager);
  wm_handle* doomed = h;
  h = nullptr;
  discard_handle(doomed);
  return nullptr;
}

bool first_byte_is(const GUID& g, unsigned char b) {
  return reinterpret_cast<const unsigned char*>(&g)[0] == b;
}

// Gets a media type with the size query first; nullptr on any failure.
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

bool open_codec_info(IWMProfileManager** manager, IWMCodecInfo** info) {
  if (FAILED(WMCreateProfileManager(manager))) {
    *manager = nullptr;
    return false;
  }
  return SUCCEEDED((*manager)->QueryInterface(IID_IWMCodecInfo, reinterpret_cast<void**>(info)));
}

void set_connection_name(WCHAR* field, const char* prefix, int number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%d", prefix, number);
  utf8_to_utf16(text, field, 1024);
}

bool add_video_stream(wm_handle* h, uint32_t video_bitrate) {
  const int64_t frame_size =
      int64_t{h->width} * ((h->bits_per_pixel + 7) / 8) * int64_t{h->height};
  // Sizes the record cannot hold, and rates no time can be made from, are
  // refused here rather than overflowing later.
  if (h->width <= 0 || h->height <= 0 || h->bits_per_pixel < 0 || frame_size > INT32_MAX ||
      !(h->frame_rate > 0) || !std::isfinite(h->frame_rate))
    return false;
  h->frame_size = static_cast<int32_t>(frame_size);
  h->video_bitrate = video_bitrate ? video_bitrate : 1000000;

  IWMProfileManager* manager = nullptr;
  IWMCodecInfo* info = nullptr;
  IWMStreamConfig* config = nullptr;
  IWMVideoMediaProps* props = nullptr;
  WM_MEDIA_TYPE* mt = nullptr;
  bool ok = open_codec_info(&manager, &info);
  DWORD codecs = 0;
  ok = ok && SUCCEEDED(info->GetCodecInfoCount(MEDIATYPE_Video, &codecs)) && codecs > 0;
  bool found = false;
  // From the last codec down, each codec's formats from the first.
  for (DWORD c = codecs; ok && !found && c-- > 0;) {
    DWORD formats = 0;
    ok = SUCCEEDED(info->GetCodecFormatCount(MEDIATYPE_Video, c, &formats));
    for (DWORD f = 0; ok && !found && f < formats; ++f) {
      ok = SUCCEEDED(info->GetCodecFormat(MEDIATYPE_Video, c, f, &config)) &&
           SUCCEEDED(config->QueryInterface(IID_IWMVideoMediaProps,
                                            reinterpret_cast<void**>(&props))) &&
           (mt = fetch_media_type(props)) != nullptr;
      if (!ok) break;
      VIDEOINFOHEADER vih;
      if (first_byte_is(mt->formattype, 0x80) && mt->pbFormat &&
          mt->cbFormat >= sizeof vih) {
        std::memcpy(&vih, mt->pbFormat, sizeof vih);
        found = vih.bmiHeader.biCompression == h->video_fourcc;
      }
      if (!found) {
        release(props);
        release(config);
        std::free(mt);
        mt = nullptr;
      }
    }
  }
  ok = ok && found;
  WORD number = 0;
  if (ok) {
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt->pbFormat, sizeof vih);
    vih.rcSource = vih.rcTarget = RECT{0, 0, h->width, h->height};
    vih.dwBitRate = h->video_bitrate;
    vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(kUnitsPerSecond / h->frame_rate);
    vih.bmiHeader.biWidth = h->width;
    vih.bmiHeader.biHeight = h->height;
    std::memcpy(mt->pbFormat, &vih, sizeof vih);
    ok = SUCCEEDED(props->SetQuality(kQuality)) &&
         SUCCEEDED(props->SetMaxKeyFrameSpacing(kMaxKeyFrameSpacing)) &&
         SUCCEEDED(wm_setup_stream(config, h->profile, u"Video Stream", u"Video", vih.dwBitRate,
                                   mt)) &&
         SUCCEEDED(h->profile->AddStream(config)) &&
         SUCCEEDED(config->GetStreamNumber(&number)) && number <= 127;
  }
  if (ok) {
    set_connection_name(h->video_connection_name, "asfmedia_", static_cast<int>(tick_count()));
    ok = SUCCEEDED(config->SetConnectionName(h->video_connection_name)) &&
         SUCCEEDED(h->profile->ReconfigStream(config));
  }
  release(props);
  release(config);
  release(info);
  release(manager);
  std::free(mt);
  if (ok) {
    h->has_video = 1;
    h->video_stream = 0;
  }
  return ok;
}

bool add_audio_stream(wm_handle* h, uint32_t audio_bitrate) {
  h->block_align = (h->bits_per_sample / 8) * h->channels;
  const uint32_t bitrate = audio_bitrate ? audio_bitrate : 128000;
  const uint32_t wanted_bytes = bitrate / 8;
  h->audio_bitrate = bitrate;
  h->wave_format.wFormatTag = 0;  // the tag lives in audio_format_tag
  h->wave_format.nChannels = static_cast<WORD>(h->channels);
  h->wave_format.nSamplesPerSec = h->sample_rate;
  h->wave_format.nAvgBytesPerSec = wanted_bytes;
  h->wave_format.nBlockAlign = static_cast<WORD>(h->block_align);
  h->wave_format.wBitsPerSample = static_cast<WORD>(h->bits_per_sample);
  // No sample frame to count in: nothing could be written or timed.
  if (h->block_align == 0) return false;

  IWMProfileManager* manager = nullptr;
  IWMCodecInfo* info = nullptr;
  IWMStreamConfig* config = nullptr;
  IWMMediaProps* props = nullptr;
  WM_MEDIA_TYPE* mt = nullptr;
  bool ok = open_codec_info(&manager, &info);
  DWORD codecs = 0;
  ok = ok && SUCCEEDED(info->GetCodecInfoCount(MEDIATYPE_Audio, &codecs)) && codecs > 0;
  int32_t best = -1;
  DWORD best_codec = 0, best_format = 0;
  for (DWORD c = 0; ok && c < codecs; ++c) {
    DWORD formats = 0;
    ok = SUCCEEDED(info->GetCodecFormatCount(MEDIATYPE_Audio, c, &formats));
    for (DWORD f = 0; ok && f < formats; ++f) {
      ok = SUCCEEDED(wm_get_audio_codec_format(info, c, f, &config, &props, &mt)) &&
           mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX);
      if (ok) {
        WAVEFORMATEX wf;
        std::memcpy(&wf, mt->pbFormat, sizeof wf);
        const int32_t score = audio_format_score(wf, h->sample_rate, h->channels,
                                                 h->bits_per_sample, wanted_bytes);
        if (wf.wFormatTag == h->audio_format_tag && score > best) {
          best = score;
          best_codec = c;
          best_format = f;
        }
      }
      release(config);
      std::free(mt);
      mt = nullptr;
    }
  }
  ok = ok && best > 0;
  WORD number = 0;
  if (ok) {
    ok = SUCCEEDED(wm_get_audio_codec_format(info, best_codec, best_format, &config, &props, &mt));
    WAVEFORMATEX wf{};
    if (ok) std::memcpy(&wf, mt->pbFormat, sizeof wf);
    // The stream's bit rate is the chosen format's, not the one asked for.
    ok = ok &&
         SUCCEEDED(wm_setup_stream(config, h->profile, u"Audio Stream", u"Audio",
                                   wf.nAvgBytesPerSec * 8, mt)) &&
         SUCCEEDED(h->profile->AddStream(config)) &&
         SUCCEEDED(config->GetStreamNumber(&number)) && number <= 127;
  }
  if (ok) {
    set_connection_name(h->audio_connection_name, "asfmedia", number);
    ok = SUCCEEDED(config->SetConnectionName(h->audio_connection_name)) &&
         SUCCEEDED(h->profile->ReconfigStream(config));
  }
  release(props);
  release(config);
  release(info);
  release(manager);
  std::free(mt);
  if (ok) {
    h->has_audio = 1;
    h->audio_stream = h->has_video == 1 ? 1 : 0;
  }
  return ok;
}

int wm_write_sample(wm_handle* h, const void* data, uint32_t length, uint16_t input,
                    uint64_t time) {
  INSSBuffer* sample = nullptr;
  if (FAILED(h->writer->AllocateSample(length, &sample))) {
    release(sample);
    return 0;
  }
  BYTE* buffer = nullptr;
  DWORD capacity = 0;
  bool ok = SUCCEEDED(sample->GetBufferAndLength(&buffer, &capacity));
  if (ok && length) std::memcpy(buffer, data, length);
  ok = ok && SUCCEEDED(sample->SetLength(length)) &&
       SUCCEEDED(h->writer->WriteSample(input, time, 0, sample));
  release(sample);
  return ok ? 1 : 0;
}

struct MetadataField {
  WCHAR (wm_handle::*field)[256];
  const WCHAR* name;
};
constexpr MetadataField kMetadata[] = {
    {&wm_handle::title, u"Title"},           {&wm_handle::author, u"Author"},
    {&wm_handle::copyright, u"Copyright"},   {&wm_handle::description, u"Description"},
    {&wm_handle::genre, u"WM/Genre"},        {&wm_handle::year, u"WM/Year"},
};

int wm_begin_writing(wm_handle* h) {
  if (h->metadata_set == 1) {
    IWMHeaderInfo3* info = nullptr;
    if (FAILED(h->writer->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&info)))) {
      release(info);
      return 0;
    }
    for (const MetadataField& m : kMetadata) {
      const WCHAR* text = h->*m.field;
      if (text[0] == 0) continue;
      WORD index = 0;
      if (FAILED(info->AddAttribute(0, m.name, &index, WMT_TYPE_STRING, 0,
                                    reinterpret_cast<const BYTE*>(text), 512))) {
        release(info);
        return 0;
      }
    }
    release(info);
  }
  if (FAILED(h->writer->BeginWriting())) return 0;
  h->writing_started = 1;
  return 1;
}

bool is_writer(const wm_handle* h) { return h && h->writer; }

int32_t set_text(wm_handle* h, WCHAR* field, const char* text) {
  if (!is_writer(h)) return 0;
  h->metadata_set = 1;
  // A text that does not fit leaves the field empty: that attribute is not
  // written.
  return utf8_to_utf16(text, field, 256);
}

}  // namespace

extern "C" {

// `h` and `manager` are the caller's, so that they are released when the
// runtime throws part way.
static wm_handle* create_writer(const char* name, const char** error, uint32_t video_fourcc,
                                uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                                double frame_rate, uint32_t video_bitrate,
                                uint32_t audio_format_tag, uint32_t sample_rate,
                                uint32_t channels, uint32_t bits_per_sample,
                                uint32_t audio_bitrate, wm_handle*& h,
                                IWMProfileManager*& manager) {
  if (error) *error = nullptr;
  if (!wm_com_init()) return nullptr;
  if (!name) return fail(h, manager, error, msg::kInvalidOutput);
  h = static_cast<wm_handle*>(std::calloc(1, sizeof(wm_handle)));
  if (!h) return fail(h, manager, error, msg::kCreateWriter);
  h->width = static_cast<int32_t>(width);
  h->height = static_cast<int32_t>(height);
  h->bits_per_pixel = static_cast<int32_t>(bits_per_pixel);
  h->frame_rate = frame_rate;
  h->video_fourcc = video_fourcc;
  h->audio_format_tag = audio_format_tag;
  h->sample_rate = sample_rate;
  h->channels = channels;
  h->bits_per_sample = bits_per_sample;
  h->video_output = -1;
  h->audio_output = -1;

  if (FAILED(WMCreateWriter(nullptr, &h->writer))) {
    h->writer = nullptr;
    return fail(h, manager, error, msg::kCreateWriter);
  }
  if (FAILED(WMCreateProfileManager(&manager))) {
    manager = nullptr;
    return fail(h, manager, error, msg::kProfileManager);
  }
  if (FAILED(manager->CreateEmptyProfile(WMT_VER_9_0, &h->profile))) {
    h->profile = nullptr;
    return fail(h, manager, error, msg::kEmptyProfile);
  }
  if (width != 0 && !add_video_stream(h, video_bitrate))
    return fail(h, manager, error, msg::kAddVideo);
  if (sample_rate != 0 && !add_audio_stream(h, audio_bitrate))
    return fail(h, manager, error, msg::kAddAudio);
  if (FAILED(h->writer->SetProfile(h->profile))) return fail(h, manager, error, msg::kSetProfile);
  WCHAR wide[260];
  if (utf8_to_utf16(name, wide, 260) == 0 || FAILED(h->writer->SetOutputFilename(wide)))
    return fail(h, manager, error, msg::kOutputName);
  release(manager);
  count_open_handle();
  wm_handle* created = h;
  h = nullptr;
  return created;
}

static int32_t video_write(wm_handle* h, const void* frame) {
  if (!is_writer(h) || !frame || h->has_video != 1) return 0;
  if (h->writing_started == 0) wm_begin_writing(h);  // a failure shows in the write
  if (!wm_write_sample(h, frame, static_cast<uint32_t>(h->frame_size), h->video_stream,
                       h->next_video_time))
    return 0;
  ++h->video_position;
  h->next_video_time = static_cast<uint64_t>(
      static_cast<double>(uint64_t{h->video_position} * 10000000u) / h->frame_rate);
  return 1;
}

static int32_t audio_write(wm_handle* h, const void* samples, int32_t count) {
  if (!is_writer(h) || !samples || h->has_audio != 1 || count < 0) return 0;
  const uint64_t length = uint64_t(uint32_t(count)) * h->block_align;
  if (length > UINT32_MAX) return 0;
  if (h->writing_started == 0) wm_begin_writing(h);
  if (!wm_write_sample(h, samples, static_cast<uint32_t>(length), h->audio_stream,
                       h->next_audio_time))
    return 0;
  h->audio_position += static_cast<uint32_t>(count);
  h->next_audio_time = uint64_t{h->audio_position} * 10000000u / h->sample_rate;
  return 1;
}

// The exports that reach the runtime, each with its documented failure.

ASFMEDIA_API wm_handle* wm_create(const char* name, const char** error, uint32_t video_fourcc,
                                  uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                                  double frame_rate, uint32_t video_bitrate,
                                  uint32_t audio_format_tag, uint32_t sample_rate,
                                  uint32_t channels, uint32_t bits_per_sample,
                                  uint32_t audio_bitrate) {
  wm_handle* h = nullptr;
  IWMProfileManager* manager = nullptr;
  try {
    return create_writer(name, error, video_fourcc, width, height, bits_per_pixel, frame_rate,
                         video_bitrate, audio_format_tag, sample_rate, channels, bits_per_sample,
                         audio_bitrate, h, manager);
  } catch (...) {
    // Releasing what the runtime half built may throw again.
    return guarded(static_cast<wm_handle*>(nullptr),
                   [&] { return fail(h, manager, error, msg::kCreateWriter); });
  }
}

ASFMEDIA_API int32_t wm_video_write(wm_handle* h, const void* frame) {
  return guarded(0, [&] { return video_write(h, frame); });
}

ASFMEDIA_API int32_t wm_audio_write(wm_handle* h, const void* samples, int32_t count) {
  return guarded(0, [&] { return audio_write(h, samples, count); });
}

ASFMEDIA_API int32_t wm_set_title(wm_handle* h, const char* text) {
  return h ? set_text(h, h->title, text) : 0;
}
ASFMEDIA_API int32_t wm_set_author(wm_handle* h, const char* text) {
  return h ? set_text(h, h->author, text) : 0;
}
ASFMEDIA_API int32_t wm_set_copyright(wm_handle* h, const char* text) {
  return h ? set_text(h, h->copyright, text) : 0;
}
ASFMEDIA_API int32_t wm_set_description(wm_handle* h, const char* text) {
  return h ? set_text(h, h->description, text) : 0;
}
ASFMEDIA_API int32_t wm_set_genre(wm_handle* h, const char* text) {
  return h ? set_text(h, h->genre, text) : 0;
}
ASFMEDIA_API int32_t wm_set_year(wm_handle* h, const char* text) {
  return h ? set_text(h, h->year, text) : 0;
}

}  // extern "C"
