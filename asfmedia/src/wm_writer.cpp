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

// Stream times count in units of 100 ns, so a frame at 25 frames a second lasts 10000000 / 25 =
// 400000 units.
constexpr double kUnitsPerSecond = 10000000.0;
constexpr DWORD kQuality = 50;
constexpr LONGLONG kMaxKeyFrameSpacing = 50000000; // key frames at most 5 s apart

// Milliseconds since an arbitrary start, like the platform's tick count.
uint32_t tick_count() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The cast keeps the low 32 bits, so the count starts again from 0 after about 49.7 days.
  return static_cast<uint32_t>(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

// `field` must have room for 1024 characters. The number is printed as a signed int, so a tick
// count above INT32_MAX appears with a minus sign.
void set_connection_name(WCHAR* field, const char* prefix, int number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%d", prefix, number);
  utf8_to_utf16(text, field, 1024);
}

// The tail both stream kinds share: adds the chosen format to the profile
// as its next stream, then gives it its own connection name, made from
// `prefix` and the tick count (video) or the stream's number (audio).
bool add_stream(wm_handle* h, const CodecFormat& format, const WCHAR* stream_name,
                const WCHAR* connection_name, uint32_t bitrate, WCHAR* connection_field, const char* prefix,
                bool name_by_number) {
  // Borrowed from `format`, which must outlive this call.
  IWMStreamConfig* config = format.config.get();
  WORD number = 0;
  // The stream's number is read back after it joins the profile, and one above 127 is refused. The
  // first step to fail skips the rest.
  if (FAILED(wm_setup_stream(config, h->profile, stream_name, connection_name, bitrate, format.type.get())) ||
      FAILED(h->profile->AddStream(config)) || FAILED(config->GetStreamNumber(&number)) || number > 127)
    return false;
  // Audio stream 2 with prefix "asfmedia" becomes "asfmedia2".
  set_connection_name(connection_field, prefix, name_by_number ? number : static_cast<int>(tick_count()));
  // The stream is already in the profile, so a name set on the config takes effect there only once
  // ReconfigStream hands the config over again.
  return SUCCEEDED(config->SetConnectionName(connection_field)) &&
         SUCCEEDED(h->profile->ReconfigStream(config));
}

// Takes the first codec format whose compression code equals `video_fourcc`, overwrites its
// picture size, rate and times with the handle's, and adds it as a stream. `has_video` is set
// last, so video_write refuses frames unless all of this worked.
bool add_video_stream(wm_handle* h, uint32_t video_bitrate) {
  // Bytes per pixel round up and rows have no padding: 320 x 240 at 24 bits is 320 * 3 * 240 =
  // 230400 bytes. video_write takes this many bytes from the caller's frame.
  const int64_t frame_size = int64_t{h->width} * ((h->bits_per_pixel + 7) / 8) * int64_t{h->height};
  // Sizes the record cannot hold, and rates no time can be made from, are
  // refused here rather than overflowing later.
  if (h->width <= 0 || h->height <= 0 || h->bits_per_pixel < 0 || frame_size > INT32_MAX ||
      !(h->frame_rate > 0) || !std::isfinite(h->frame_rate))
    return false;
  h->frame_size = static_cast<int32_t>(frame_size);
  h->video_bitrate = video_bitrate ? video_bitrate : 1000000;

  const ComPtr<IWMCodecInfo> info = open_codec_info();
  DWORD codecs = 0;
  bool ok = info && SUCCEEDED(info->GetCodecInfoCount(MEDIATYPE_Video, &codecs)) && codecs > 0;
  CodecFormat format;
  bool found = false;
  // From the last codec down, each codec's formats from the first.
  for (DWORD c = codecs; ok && !found && c-- > 0;) {
    DWORD formats = 0;
    ok = SUCCEEDED(info->GetCodecFormatCount(MEDIATYPE_Video, c, &formats));
    for (DWORD f = 0; ok && !found && f < formats; ++f) {
      ok = SUCCEEDED(get_codec_format(info.get(), MEDIATYPE_Video, c, f, &format));
      if (!ok) break;
      const WM_MEDIA_TYPE& mt = *format.type;
      VIDEOINFOHEADER vih;
      // A format of another kind, or one too short for the header, is passed over here, while the
      // audio search treats it as a failure.
      if (first_byte_is(mt.formattype, 0x80) && mt.pbFormat && mt.cbFormat >= sizeof vih) {
        // Copied out because the format block is plain bytes with no promised alignment.
        std::memcpy(&vih, mt.pbFormat, sizeof vih);
        found = vih.bmiHeader.biCompression == h->video_fourcc;
      }
    }
  }
  if (!ok || !found) return false;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, format.type->pbFormat, sizeof vih);
  vih.rcSource = vih.rcTarget = RECT{0, 0, h->width, h->height};
  vih.dwBitRate = h->video_bitrate;
  // The fraction is cut off: 30 frames a second gives 333333 units. This value only describes the
  // stream; sample times are worked out in video_write.
  vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(kUnitsPerSecond / h->frame_rate);
  vih.bmiHeader.biWidth = h->width;
  vih.bmiHeader.biHeight = h->height;
  // Goes back into the format's own block, which add_stream passes on with `format.type`. Without
  // this the stream would keep the codec's own picture size.
  std::memcpy(format.type->pbFormat, &vih, sizeof vih);
  ComPtr<IWMVideoMediaProps> props;
  // Quality and key frame spacing are set on the config before add_stream puts it into the
  // profile.
  if (FAILED(format.config->QueryInterface(IID_IWMVideoMediaProps, props.put_void())) ||
      FAILED(props->SetQuality(kQuality)) || FAILED(props->SetMaxKeyFrameSpacing(kMaxKeyFrameSpacing)) ||
      !add_stream(h, format, u"Video Stream", u"Video", vih.dwBitRate, h->video_connection_name, "asfmedia_",
                  false))
    return false;
  // `video_stream` is the writer's input index, not the stream number from the profile. Video is
  // added before audio, so it is input 0.
  h->has_video = 1;
  h->video_stream = 0;
  return true;
}

// Scores the formats of all audio codecs against the wanted rate, channels, sample size and byte
// rate, then adds the best one carrying the wanted tag. Must run after add_video_stream, because
// the input index depends on `has_video`.
bool add_audio_stream(wm_handle* h, uint32_t audio_bitrate) {
  // Bytes in one sample for all channels: 16 bits and 2 channels give 4. Fewer than 8 bits divide
  // to 0, which is refused below.
  h->block_align = (h->bits_per_sample / 8) * h->channels;
  const uint32_t bitrate = audio_bitrate ? audio_bitrate : 128000;
  // Wave formats count bytes, so the default of 128000 bits a second becomes 16000.
  const uint32_t wanted_bytes = bitrate / 8;
  h->audio_bitrate = bitrate;
  h->wave_format.wFormatTag = 0; // the tag lives in audio_format_tag
  h->wave_format.nChannels = static_cast<WORD>(h->channels);
  h->wave_format.nSamplesPerSec = h->sample_rate;
  h->wave_format.nAvgBytesPerSec = wanted_bytes;
  h->wave_format.nBlockAlign = static_cast<WORD>(h->block_align);
  h->wave_format.wBitsPerSample = static_cast<WORD>(h->bits_per_sample);
  // No sample frame to count in: nothing could be written or timed.
  if (h->block_align == 0) return false;

  const ComPtr<IWMCodecInfo> info = open_codec_info();
  DWORD codecs = 0;
  bool ok = info && SUCCEEDED(info->GetCodecInfoCount(MEDIATYPE_Audio, &codecs)) && codecs > 0;
  // A format that is not a wave format, or too short for one, ends the
  // search as a failure.
  auto wave_format = [](const CodecFormat& format, WAVEFORMATEX* wf) {
    const WM_MEDIA_TYPE& mt = *format.type;
    if (!first_byte_is(mt.formattype, 0x81) || !mt.pbFormat || mt.cbFormat < sizeof *wf) return false;
    std::memcpy(wf, mt.pbFormat, sizeof *wf);
    return true;
  };
  // Starts below 0 so that a score of 0 can be recorded, though the test after the loops still
  // refuses it. The comparison is strict, so the earlier of two equal formats wins.
  int32_t best = -1;
  DWORD best_codec = 0, best_format = 0;
  for (DWORD c = 0; ok && c < codecs; ++c) {
    DWORD formats = 0;
    ok = SUCCEEDED(info->GetCodecFormatCount(MEDIATYPE_Audio, c, &formats));
    for (DWORD f = 0; ok && f < formats; ++f) {
      // Local to the round, so each candidate is released before the next is fetched; only the
      // indexes of the best are kept.
      CodecFormat format;
      WAVEFORMATEX wf;
      ok =
          SUCCEEDED(get_codec_format(info.get(), MEDIATYPE_Audio, c, f, &format)) && wave_format(format, &wf);
      if (!ok) break;
      const int32_t score =
          audio_format_score(wf, h->sample_rate, h->channels, h->bits_per_sample, wanted_bytes);
      if (wf.wFormatTag == h->audio_format_tag && score > best) {
        best = score;
        best_codec = c;
        best_format = f;
      }
    }
  }
  if (!ok || best <= 0) return false;
  CodecFormat format;
  WAVEFORMATEX wf{};
  // The stream's bit rate is the chosen format's, not the one asked for.
  if (FAILED(get_codec_format(info.get(), MEDIATYPE_Audio, best_codec, best_format, &format)) ||
      !wave_format(format, &wf) ||
      !add_stream(h, format, u"Audio Stream", u"Audio", wf.nAvgBytesPerSec * 8, h->audio_connection_name,
                  "asfmedia", true))
    return false;
  h->has_audio = 1;
  // Inputs are numbered in the order the streams were added: audio is 1 behind video, or 0 when
  // alone.
  h->audio_stream = h->has_video == 1 ? 1 : 0;
  return true;
}

// Copies `length` bytes into a buffer from the writer and submits it for `input` at `time`, in 100
// ns units. The caller's data is not needed after the copy. Gives 1, or 0 if any step fails.
int wm_write_sample(wm_handle* h, const void* data, uint32_t length, uint16_t input, uint64_t time) {
  ComPtr<INSSBuffer> sample;
  if (FAILED(h->writer->AllocateSample(length, sample.put()))) return 0;
  BYTE* buffer = nullptr;
  DWORD capacity = 0;
  if (FAILED(sample->GetBufferAndLength(&buffer, &capacity))) return 0;
  if (length) std::memcpy(buffer, data, length);
  // The buffer may be larger than asked for, so its used length is set before it is written.
  return SUCCEEDED(sample->SetLength(length)) &&
                 SUCCEEDED(h->writer->WriteSample(input, time, 0, sample.get()))
             ? 1
             : 0;
}

// Pairs a text field of the handle with its attribute name, so that one loop can write them all.
struct MetadataField {
  WCHAR (wm_handle::*field)[256];
  const WCHAR* name;
};
constexpr MetadataField kMetadata[] = {
    {&wm_handle::title, u"Title"},         {&wm_handle::author, u"Author"},
    {&wm_handle::copyright, u"Copyright"}, {&wm_handle::description, u"Description"},
    {&wm_handle::genre, u"WM/Genre"},      {&wm_handle::year, u"WM/Year"},
};

// Adds the metadata, then starts the writer. Attributes belong to the file header and must be
// added before BeginWriting. After a failure `writing_started` stays 0, so the next write tries
// again from the first attribute.
int wm_begin_writing(wm_handle* h) {
  if (h->metadata_set == 1) {
    ComPtr<IWMHeaderInfo3> info;
    if (FAILED(h->writer->QueryInterface(IID_IWMHeaderInfo3, info.put_void()))) return 0;
    for (const MetadataField& m : kMetadata) {
      const WCHAR* text = h->*m.field;
      if (text[0] == 0) continue;
      WORD index = 0;
      // 512 bytes is the whole field, 256 characters of 2 bytes, whatever the length of the text.
      if (FAILED(info->AddAttribute(0, m.name, &index, WMT_TYPE_STRING, 0,
                                    reinterpret_cast<const BYTE*>(text), 512)))
        return 0;
    }
  }
  if (FAILED(h->writer->BeginWriting())) return 0;
  h->writing_started = 1;
  return 1;
}

bool is_writer(const wm_handle* h) {
  return h && h->writer;
}

// Gives the converted length with its terminator, so "title" gives 6, or 0 on failure. The text is
// only stored here; wm_begin_writing puts it in the file, so it must be set before the first
// sample is written.
int32_t set_text(wm_handle* h, WCHAR* field, const char* text) {
  if (!is_writer(h)) return 0;
  h->metadata_set = 1;
  // A text that does not fit leaves the field empty: that attribute is not
  // written.
  return utf8_to_utf16(text, field, 256);
}

} // namespace

extern "C" {

// `h` is the caller's, so that it is released when the runtime throws part
// way.
static wm_handle* create_writer(const char* name, const char** error, uint32_t video_fourcc, uint32_t width,
                                uint32_t height, uint32_t bits_per_pixel, double frame_rate,
                                uint32_t video_bitrate, uint32_t audio_format_tag, uint32_t sample_rate,
                                uint32_t channels, uint32_t bits_per_sample, uint32_t audio_bitrate,
                                wm_handle*& h) {
  if (error) *error = nullptr;
  if (!wm_com_init()) return nullptr;
  if (!name) return fail(h, error, msg::kInvalidOutput);
  // Zeroed memory starts the positions, the next sample times and the `has_` and `writing_started`
  // flags at 0.
  h = static_cast<wm_handle*>(std::calloc(1, sizeof(wm_handle)));
  if (!h) return fail(h, error, msg::kCreateWriter);
  // A size above INT32_MAX turns negative here, and add_video_stream then refuses it.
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
    // Cleared so that the release in the failure path does not see a pointer left by a failed
    // call.
    h->writer = nullptr;
    return fail(h, error, msg::kCreateWriter);
  }
  ComPtr<IWMProfileManager> manager;
  if (FAILED(WMCreateProfileManager(manager.put()))) return fail(h, error, msg::kProfileManager);
  if (FAILED(manager->CreateEmptyProfile(WMT_VER_9_0, &h->profile))) {
    h->profile = nullptr;
    return fail(h, error, msg::kEmptyProfile);
  }
  // A width of 0 means no video and a sample rate of 0 means no audio. Video goes first because
  // the input indexes rely on that order.
  if (width != 0 && !add_video_stream(h, video_bitrate)) return fail(h, error, msg::kAddVideo);
  if (sample_rate != 0 && !add_audio_stream(h, audio_bitrate)) return fail(h, error, msg::kAddAudio);
  // The writer takes the profile once it holds all its streams.
  if (FAILED(h->writer->SetProfile(h->profile))) return fail(h, error, msg::kSetProfile);
  WCHAR wide[260];
  if (utf8_to_utf16(name, wide, 260) == 0 || FAILED(h->writer->SetOutputFilename(wide)))
    return fail(h, error, msg::kOutputName);
  // Counted after the last step that can fail, so a failed creation is not counted.
  count_open_handle();
  wm_handle* created = h;
  // Ownership moves to the returned pointer; the caller's variable must not release it as well.
  h = nullptr;
  return created;
}

// Writes one frame of `frame_size` bytes. A failed write leaves position and time alone, so the
// next frame takes the same place.
static int32_t video_write(wm_handle* h, const void* frame) {
  if (!is_writer(h) || !frame || h->has_video != 1) return 0;
  if (h->writing_started == 0) wm_begin_writing(h); // a failure shows in the write
  if (!wm_write_sample(h, frame, static_cast<uint32_t>(h->frame_size), h->video_stream, h->next_video_time))
    return 0;
  ++h->video_position;
  // Worked out from the frame count, not by adding a rounded step, so rounding does not build up:
  // at 30 frames a second frame 3 starts at 1000000, where three steps of 333333 would give
  // 999999.
  h->next_video_time =
      static_cast<uint64_t>(static_cast<double>(uint64_t{h->video_position} * 10000000u) / h->frame_rate);
  return 1;
}

// `count` is in samples per channel: 2205 of them in 16-bit stereo are 2205 * 4 = 8820 bytes. The
// product is made in 64 bits and refused if it does not fit the 32-bit length.
static int32_t audio_write(wm_handle* h, const void* samples, int32_t count) {
  if (!is_writer(h) || !samples || h->has_audio != 1 || count < 0) return 0;
  const uint64_t length = uint64_t(uint32_t(count)) * h->block_align;
  if (length > UINT32_MAX) return 0;
  if (h->writing_started == 0) wm_begin_writing(h);
  if (!wm_write_sample(h, samples, static_cast<uint32_t>(length), h->audio_stream, h->next_audio_time))
    return 0;
  h->audio_position += static_cast<uint32_t>(count);
  // 2205 samples at 22050 a second put the next block at 1000000 units, 0.1 s. The rate cannot be
  // 0 here, since create_writer adds no audio stream for that.
  h->next_audio_time = uint64_t{h->audio_position} * 10000000u / h->sample_rate;
  return 1;
}

// The exports that reach the runtime, each with its documented failure.

ASFMEDIA_API wm_handle* wm_create(const char* name, const char** error, uint32_t video_fourcc, uint32_t width,
                                  uint32_t height, uint32_t bits_per_pixel, double frame_rate,
                                  uint32_t video_bitrate, uint32_t audio_format_tag, uint32_t sample_rate,
                                  uint32_t channels, uint32_t bits_per_sample, uint32_t audio_bitrate) {
  // Declared outside the try so that the handler can still reach a half-built handle.
  wm_handle* h = nullptr;
  try {
    return create_writer(name, error, video_fourcc, width, height, bits_per_pixel, frame_rate, video_bitrate,
                         audio_format_tag, sample_rate, channels, bits_per_sample, audio_bitrate, h);
  } catch (...) {
    // Releasing what the runtime half built may throw again.
    return guarded(static_cast<wm_handle*>(nullptr), [&] { return fail(h, error, msg::kCreateWriter); });
  }
}

// An exception from the runtime comes back as 0, the same as a failed write.
ASFMEDIA_API int32_t wm_video_write(wm_handle* h, const void* frame) {
  return guarded(0, [&] { return video_write(h, frame); });
}

ASFMEDIA_API int32_t wm_audio_write(wm_handle* h, const void* samples, int32_t count) {
  return guarded(0, [&] { return audio_write(h, samples, count); });
}

// The handle is tested here because `h->title` is formed before set_text can check anything. The
// other setters do the same.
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

} // extern "C"
