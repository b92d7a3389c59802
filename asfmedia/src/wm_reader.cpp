// Reading: opening a file, choosing its streams, video and audio input,
// seeking and the text attributes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wm_handle.h"
#include "text.h"
#include "wm_guard.h"

using namespace asfmedia;

namespace {

constexpr double kUnitsPerSecond = 10000000.0; // 100 ns units
// Frame counts come from times that are rounded to whole 100 ns units; a
// product this close below a whole number is that number.
constexpr double kFrameCountSlack = 1e-3;

// The slack matters for times cut to 100 ns: 0.3333333 s at 30 frames a second is 9.999999, which
// would truncate to 9 without it and gives 10 with it. The test !(n > 0) also turns NaN into 0,
// and the upper limit comes before the cast because converting an out-of-range double is
// undefined.
int32_t frames_in(double seconds, double rate) {
  const double n = std::trunc(seconds * rate + kFrameCountSlack);
  if (!(n > 0)) return 0;
  return n >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(n);
}

// No slack here: the result is a first estimate, which accept_audio replaces with counted samples
// as it reads.
uint32_t samples_in(double seconds, uint32_t rate) {
  const double n = std::trunc(seconds * rate);
  if (!(n > 0)) return 0;
  return n >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(n);
}

// Rounded to the nearest unit, halves away from zero.
QWORD to_units(double seconds) {
  const double u = std::round(seconds * kUnitsPerSecond);
  return u > 0 ? static_cast<QWORD>(u) : 0;
}

bool is_video_info(const GUID& g) {
  return g == WMFORMAT_VideoInfo;
}
bool is_wave_format(const GUID& g) {
  return g == WMFORMAT_WaveFormatEx;
}

// Hands on only the sample, its time and the result. Reaching the end of the range is also
// reported as a failure, and the counting loops in accept_video and accept_audio rely on that to
// stop.
HRESULT next_sample(wm_handle* h, WORD stream, ComPtr<INSSBuffer>* sample, QWORD* time) {
  QWORD duration = 0;
  DWORD flags = 0, output = 0;
  WORD number = 0;
  return h->reader->GetNextSample(stream, sample->put(), time, &duration, &flags, &output, &number);
}

bool select_decoded(wm_handle* h, WORD number) {
  WMT_STREAM_SELECTION on = WMT_ON;
  WORD n = number;
  // FALSE turns off compressed delivery, so the samples arrive decoded, in the layout that the
  // output's media type describes.
  return SUCCEEDED(h->reader->SetStreamsSelected(1, &n, &on)) &&
         SUCCEEDED(h->reader->SetReadStreamSamples(n, FALSE));
}

// Takes over the picture format, settles the frame rate and then measures the length by reading
// the end of the stream. video_output is set last; while it is -1, wm_video_read and wm_video_info
// treat the file as having no video.
void accept_video(wm_handle* h, WORD number, DWORD output, const WM_MEDIA_TYPE* mt) {
  if (!select_decoded(h, number)) return;
  if (!is_video_info(mt->formattype)) return;
  if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  h->width = vih.bmiHeader.biWidth;
  h->height = vih.bmiHeader.biHeight;
  h->bits_per_pixel = vih.bmiHeader.biBitCount;
  // Rounds up to whole bytes: 15 bits take 2 bytes and 24 bits take 3.
  h->bytes_per_pixel = (h->bits_per_pixel + 7) / 8;
  // A negative height (top-down rows) or a frame over 2 GiB could not be
  // handed out safely; such a stream is passed over like one of size 0.
  if (h->width <= 0 || h->height <= 0) return;
  // The first factor makes the product 64-bit: 40000 x 20000 x 4 is 3,200,000,000, which 32-bit
  // arithmetic could not hold to compare.
  if (int64_t{h->width} * h->height * h->bytes_per_pixel > INT32_MAX) return;
  h->video_stream = number;
  if (FAILED(h->reader->SetRange(0, 0))) return;

  HRESULT third = E_FAIL;
  QWORD third_time = 0;
  // All three reads are needed to reach the third frame, but only the last one's result and time
  // are kept.
  for (int i = 0; i < 3; ++i) {
    ComPtr<INSSBuffer> s;
    QWORD t = 0;
    const HRESULT hr = next_sample(h, number, &s, &t);
    if (i == 2) {
      third = hr;
      third_time = t;
    }
  }

  // The rate ask_detector stored, or 0 when it found none.
  const double found = h->frame_rate;
  // The third frame falls two frame periods after the first. A third frame
  // at time 0 gives no rate at all and counts as missing.
  const double estimate = 2.0 / (static_cast<double>(third_time) / kUnitsPerSecond);
  // Without a usable third frame the detector's rate stands alone, and with neither there is no
  // video. With only the estimate, that becomes the rate and the timing counts as irregular. With
  // both, the detector's rate is kept and the estimate merely checks it: 30 against 29.97 differs
  // by 0.1 percent and passes, while 30 against 25 differs by 20 percent and marks the timing
  // irregular.
  if (FAILED(third) || !std::isfinite(estimate)) {
    if (found == 0) return;
  } else if (found == 0) {
    h->frame_rate = estimate;
    h->irregular_timing = 1;
    if (estimate == 0) return;
  } else if (found != estimate) {
    if (std::fabs(estimate - found) / estimate * 100.0 > 1.0) h->irregular_timing = 1;
  }

  h->frame_count = frames_in(h->video_duration, h->frame_rate);
  // Irregular timing skips the count below, since a frame's index does not follow from its time.
  // The average frame duration is used instead, and video_read seeks before each frame.
  if (h->irregular_timing == 1) {
    h->frame_duration = h->frame_count > 0 ? h->video_duration / h->frame_count : 0.0;
    if (h->video_duration > 0) h->video_output = static_cast<int32_t>(output);
    return;
  }

  // Count the frames of the last second: the time of the last frame tells
  // the true length, and the frame count with it.
  const auto whole = static_cast<int32_t>(std::trunc(h->frame_rate));
  // At 29.97 frames a second, whole is 29, so a file of 300 frames is read from frame 271 on. A
  // file shorter than that is counted from its start.
  const int32_t first = h->frame_count > whole ? h->frame_count - whole : 0;
  if (FAILED(h->reader->SetRange(to_units(first / h->frame_rate), 0))) return;
  int64_t k = first;
  for (;;) {
    ComPtr<INSSBuffer> s;
    QWORD t = 0;
    if (FAILED(next_sample(h, number, &s, &t))) break;
    if (k == 0) {
      h->frame_count = 1;
    } else {
      // Frame k starts after k frame periods, so t / k is one period and k + 1 of them reach the
      // end of this frame. At 25 frames a second, frame 249 at 9.96 s gives 10 s and 250 frames.
      // Frame 0 is handled apart because it would divide by zero.
      h->video_duration =
          (static_cast<double>(t) / kUnitsPerSecond) / static_cast<double>(k) * static_cast<double>(k + 1);
      h->frame_count = frames_in(h->video_duration, h->frame_rate);
    }
    ++k;
  }
  h->frame_duration = h->frame_count > 0 ? h->video_duration / h->frame_count : 0.0;
  if (h->video_duration > 0) h->video_output = static_cast<int32_t>(output);
}

// The audio counterpart of accept_video: it ends with audio_output set, and while that is -1
// wm_audio_read returns 0. The size stored in audio_buffer_size is what audio_read later allocates
// on its first call.
void accept_audio(wm_handle* h, WORD number, DWORD output, const WM_MEDIA_TYPE* mt) {
  if (!select_decoded(h, number)) return;
  if (!is_wave_format(mt->formattype)) return;
  if (!mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX)) return;
  DWORD max_size = 0;
  if (FAILED(h->reader->GetMaxOutputSampleSize(output, &max_size))) return;
  h->audio_buffer_size = max_size;
  std::memcpy(&h->wave_format, mt->pbFormat, sizeof(WAVEFORMATEX));
  h->sample_rate = h->wave_format.nSamplesPerSec;
  h->channels = h->wave_format.nChannels;
  h->bits_per_sample = h->wave_format.wBitsPerSample;
  h->block_align = h->wave_format.nBlockAlign;
  // block_align is the divisor that turns bytes into sample frames, so it must not be 0. Stereo at
  // 16 bits has 4 and passes; six channels at 16 bits have 12, and the stream is passed over.
  if (h->block_align < 1 || h->block_align > 4) return;
  if (h->sample_rate == 0) return; // no position could be turned into a time
  h->audio_stream = number;

  h->sample_count = samples_in(h->audio_duration, h->sample_rate);
  // Decoding only the last estimated second is enough to find the true end: 441,000 samples at
  // 44,100 start the count at 396,900, which is 9 s. A shorter stream is counted from 0.
  uint64_t k = h->sample_count > h->sample_rate ? h->sample_count - h->sample_rate : 0;
  if (FAILED(h->reader->SetRange(to_units(static_cast<double>(k) / h->sample_rate), 0))) return;
  for (;;) {
    ComPtr<INSSBuffer> s;
    QWORD t = 0;
    if (FAILED(next_sample(h, number, &s, &t))) break;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(s->GetBufferAndLength(&data, &length))) length = 0;
    k += length / h->block_align;
    // Only the stored count is capped at 32 bits; the duration comes from the full k.
    h->sample_count = static_cast<uint32_t>(std::min<uint64_t>(k, UINT32_MAX));
    h->audio_duration = static_cast<double>(k) / h->sample_rate;
  }
  if (h->audio_duration > 0) h->audio_output = static_cast<int32_t>(output);
}

// Frame rate and stream lengths from the media detector. Nothing here is
// reported: a failure only ends the step.
void ask_detector(wm_handle* h, const WCHAR* name) {
  ComPtr<IMediaDet> det;
  if (FAILED(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet, det.put_void())))
    return;
  // put_Filename takes a BSTR, which stays the caller's, so it is freed right after the call
  // whatever the result.
  BSTR file = SysAllocString(name);
  const HRESULT hr = det->put_Filename(file);
  SysFreeString(file);
  LONG count = 0;
  if (SUCCEEDED(hr) && SUCCEEDED(det->get_OutputStreams(&count)) && count > 0) {
    // With several streams of one kind, the last one that answers sets the value. Where a query
    // fails, the Duration attribute's length stays, and the frame rate stays 0 if no stream gave
    // one.
    for (LONG i = 0; i < count; ++i) {
      AM_MEDIA_TYPE mt{};
      if (FAILED(det->put_CurrentStream(i)) || FAILED(det->get_StreamMediaType(&mt))) break;
      double value = 0;
      if (mt.majortype == MEDIATYPE_Video) {
        if (SUCCEEDED(det->get_FrameRate(&value))) h->frame_rate = value;
        if (SUCCEEDED(det->get_StreamLength(&value))) h->video_duration = value;
      } else if (mt.majortype == MEDIATYPE_Audio) {
        if (SUCCEEDED(det->get_StreamLength(&value))) h->audio_duration = value;
      }
      // The format block and pUnk belong to the caller of get_StreamMediaType and are released for
      // each stream.
      if (mt.cbFormat != 0) CoTaskMemFree(mt.pbFormat);
      release(mt.pUnk);
    }
  }
}

// Profile index, stream number and output number are three separate numberings, so each is looked
// up from the one before. A stream that fails a step is skipped without failing the open.
void survey_stream(wm_handle* h, IWMProfile* profile, DWORD index) {
  WORD number = 0;
  {
    ComPtr<IWMStreamConfig> config;
    if (FAILED(profile->GetStream(index, config.put())) || FAILED(config->GetStreamNumber(&number))) return;
  }
  DWORD output = 0;
  if (FAILED(h->reader->GetOutputNumberForStream(number, &output))) return;
  // Declared outside the block because the media type is a separate allocation that outlives
  // props.
  MediaTypePtr mt;
  {
    ComPtr<IWMOutputMediaProps> props;
    if (FAILED(h->reader->GetOutputProps(output, props.put()))) return;
    // No memory for the media type: the stream is passed over.
    mt = fetch_media_type(props.get());
  }
  if (!mt) return;
  if (mt->majortype == MEDIATYPE_Video)
    accept_video(h, number, output, mt.get());
  else if (mt->majortype == MEDIATYPE_Audio)
    accept_audio(h, number, output, mt.get());
}

bool is_reader(const wm_handle* h) {
  return h && h->reader;
}

// Empties text before anything can fail, so a result of 0 with a non-null text leaves an empty
// string. The attribute is asked for twice: first without a buffer to learn its type and length in
// bytes, then to fetch the value.
int32_t read_attribute(wm_handle* h, char* text, const WCHAR* name) {
  if (!text) return 0;
  text[0] = 0;
  if (!is_reader(h)) return 0;
  ComPtr<IWMHeaderInfo> info;
  if (FAILED(h->reader->QueryInterface(IID_IWMHeaderInfo, info.put_void()))) return 0;
  WORD stream = 0;
  WORD length = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  int32_t result = 0;
  if (SUCCEEDED(info->GetAttributeByName(&stream, name, &type, nullptr, &length)) &&
      type == WMT_TYPE_STRING) {
    auto* value = static_cast<BYTE*>(std::malloc(length ? length : 1));
    if (value) {
      // The stream number is passed by pointer and can be written by the call, so it is set again
      // to 0, the file-level attributes.
      stream = 0;
      if (SUCCEEDED(info->GetAttributeByName(&stream, name, &type, value, &length))) {
        // Only the bytes the runtime filled are read, terminated or not.
        WCHAR* units = reinterpret_cast<WCHAR*>(value);
        utf16_to_utf8(units, length / 2, text, WM_TEXT_SIZE);
        result = 1;
      }
      std::free(value);
    }
  }
  return result;
}

int32_t get_attribute(wm_handle* h, char* text, const WCHAR* name) {
  return guarded(0, [&] { return read_attribute(h, text, name); });
}

} // namespace

extern "C" {

// `h` is the caller's, so that the handle is released when the runtime
// throws part way.
static wm_handle* open_reader(const char* name, const char** error, wm_handle*& h) {
  // Cleared first, so a failed wm_com_init returns null with no message text.
  if (error) *error = nullptr;
  if (!wm_com_init()) return nullptr;
  if (!name) return fail(h, error, msg::kInvalidInput);
  WCHAR wide[260];
  // Room for 259 units and the zero. A name that does not fit is reported only at Open, as a file
  // that could not be opened.
  const bool name_fits = utf8_to_utf16(name, wide, 260) > 0;

  // Zeroed memory leaves every pointer null, so fail can discard the handle at any later step. The
  // outputs need -1 because 0 is a valid output number.
  h = static_cast<wm_handle*>(std::calloc(1, sizeof(wm_handle)));
  if (!h) return fail(h, error, msg::kCreateReader);
  h->video_output = -1;
  h->audio_output = -1;
  if (FAILED(WMCreateSyncReader(nullptr, 0, &h->reader))) {
    h->reader = nullptr;
    return fail(h, error, msg::kCreateReader);
  }
  if (!name_fits || FAILED(h->reader->Open(wide))) return fail(h, error, msg::kOpenFile);

  ComPtr<IWMHeaderInfo> info;
  if (FAILED(h->reader->QueryInterface(IID_IWMHeaderInfo, info.put_void())))
    return fail(h, error, msg::kFileInfo);
  WORD stream = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
  QWORD duration = 0;
  WORD length = sizeof duration;
  if (FAILED(
          info->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&duration), &length)))
    return fail(h, error, msg::kFileInfo);
  // From 100 ns units to seconds: 600,000,000 becomes 60. Both streams start with the file's
  // length until the detector or the counting gives a better one.
  h->video_duration = static_cast<double>(duration) * 100.0 / 1000000000.0;
  h->audio_duration = h->video_duration;
  stream = 0;
  // The length is both input and output, so it must be set to the size of this value before the
  // call.
  length = sizeof h->seekable;
  const HRESULT seek_hr =
      info->GetAttributeByName(&stream, u"Seekable", &type, reinterpret_cast<BYTE*>(&h->seekable), &length);
  info.reset();
  // Files that cannot be sought are not read.
  if (FAILED(seek_hr) || h->seekable == 0) return fail(h, error, msg::kFileInfo);

  // Must come before the streams are surveyed, because accept_video checks its estimate against
  // the rate found here.
  ask_detector(h, wide);

  {
    ComPtr<IWMProfile> profile;
    if (FAILED(h->reader->QueryInterface(IID_IWMProfile, profile.put_void())))
      return fail(h, error, msg::kQueryProfile);
    DWORD count = 0;
    if (FAILED(profile->GetStreamCount(&count))) return fail(h, error, msg::kStreamCount);
    for (DWORD i = 0; i < count; ++i) survey_stream(h, profile.get(), i);
  }

  // One usable stream is enough.
  if (h->video_output == -1 && h->audio_output == -1) return fail(h, error, msg::kNotSupported);
  // The survey leaves the reader near the end of the file; this brings it back to match the two
  // positions set to 0.
  if (FAILED(h->reader->SetRange(0, 0))) return fail(h, error, msg::kSetRange);
  h->video_position = 0;
  h->audio_position = 0;
  count_open_handle();
  wm_handle* opened = h;
  h = nullptr;
  return opened;
}

ASFMEDIA_API void wm_video_info(wm_handle* h, int32_t* width, int32_t* height, int32_t* bits_per_pixel,
                                int32_t* frame_count, double* frame_rate) {
  const bool ok = is_reader(h) && h->video_output != -1;
  if (width) *width = ok ? h->width : 0;
  if (height) *height = ok ? h->height : 0;
  if (bits_per_pixel) *bits_per_pixel = ok ? h->bits_per_pixel : 0;
  if (frame_count) *frame_count = ok ? h->frame_count : 0;
  if (frame_rate) *frame_rate = ok ? h->frame_rate : 0.0;
}

static int32_t video_seek(wm_handle* h, uint32_t frame) {
  if (!is_reader(h)) return 0;
  // Irregular timing never takes this shortcut, so each such seek sets the range again.
  if (frame == h->video_position && h->video_needs_seek == 0 && h->irregular_timing == 0) return 1;
  // Frame 10 at 0.04 s a frame starts at 4,000,000 units.
  const double start = static_cast<double>(frame) * h->frame_duration * kUnitsPerSecond;
  const HRESULT hr = h->reader->SetRange(start > 0 ? static_cast<QWORD>(start) : 0, 0);
  h->video_position = frame;
  // Both streams share one reader, so moving it for video leaves the audio position stale;
  // audio_seek then may not take its shortcut. It does the same to video in return.
  h->audio_needs_seek = 1;
  h->video_needs_seek = 0;
  return SUCCEEDED(hr) ? 1 : 0;
}

// Reads from wherever the reader stands. After an audio seek it is wm_video_seek that acts on
// video_needs_seek, so with regular timing that call has to come before the next read.
static int32_t video_read(wm_handle* h, void* buffer) {
  if (!is_reader(h) || !buffer || h->video_output == -1) return 0;
  const size_t row = static_cast<size_t>(h->width) * static_cast<size_t>(h->bytes_per_pixel);
  const auto rows = static_cast<size_t>(h->height);
  auto* out = static_cast<uint8_t*>(buffer);
  // The frame count is the file's end for the caller, also where a damaged
  // file holds pictures past it: beyond it come frames of zeros.
  if (h->video_position >= static_cast<uint32_t>(std::max(h->frame_count, 0))) {
    std::memset(out, 0, row * rows);
    ++h->video_position;
    return 1;
  }
  if (h->irregular_timing == 1 && !wm_video_seek(h, h->video_position)) return 0;
  ComPtr<INSSBuffer> sample;
  QWORD time = 0;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (SUCCEEDED(next_sample(h, h->video_stream, &sample, &time)) && sample &&
      SUCCEEDED(sample->GetBufferAndLength(&data, &length)) && data) {
    // The runtime's rows are bottom-up; rows the sample lacks become zeros.
    for (size_t i = 0; i < rows; ++i) {
      // With 480 rows, output row 0 comes from sample row 479.
      const size_t src = (rows - 1 - i) * row;
      if (src + row <= length)
        std::memcpy(out + i * row, data + src, row);
      else
        std::memset(out + i * row, 0, row);
    }
  } else {
    std::memset(out, 0, row * rows);
  }
  ++h->video_position;
  return 1;
}

ASFMEDIA_API void wm_audio_info(wm_handle* h, wm_wave_format* format, uint32_t* sample_count) {
  const bool ok = is_reader(h);
  if (format) {
    if (ok)
      std::memcpy(format, &h->wave_format, sizeof *format);
    else
      std::memset(format, 0, sizeof *format);
  }
  if (sample_count) *sample_count = ok ? h->sample_count : 0;
}

static int32_t audio_seek(wm_handle* h, uint32_t position) {
  if (!is_reader(h)) return 0;
  if (position == h->audio_position && h->audio_needs_seek == 0) return 1;
  const QWORD start = h->sample_rate ? to_units(static_cast<double>(position) / h->sample_rate) : 0;
  const HRESULT hr = h->reader->SetRange(start, 0);
  h->audio_position = position;
  h->video_needs_seek = 1;
  h->audio_needs_seek = 0;
  // Samples left in the buffer belong to the old position and are dropped.
  h->audio_buffer_pos = 0;
  return SUCCEEDED(hr) ? 1 : 0;
}

// Returns whole sample frames, or -1 on failure. A sample seldom ends where the request does, so
// its rest stays in audio_buffer for the next call; audio_buffer_pos above 0 means such a rest
// exists, and 0 means there is none.
static int32_t audio_read(wm_handle* h, void* buffer, int32_t count) {
  if (!is_reader(h) || !buffer || h->audio_output == -1) return 0;
  if (count < 0) count = 0;
  if (!h->audio_buffer) {
    h->audio_buffer = static_cast<uint8_t*>(std::malloc(h->audio_buffer_size ? h->audio_buffer_size : 1));
    if (!h->audio_buffer) return -1;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t want = int64_t{count} * h->block_align;
  int64_t got = 0;
  bool done = false;
  if (h->audio_buffer_pos > 0) {
    const int64_t avail = h->audio_buffer_len - h->audio_buffer_pos;
    // With 4096 bytes left, a request for 1000 frames of 4 bytes takes 4000 and leaves 96. Using
    // up the rest exactly must set the position to 0, or the next call would take the buffer as
    // still holding data.
    if (want <= avail) {
      std::memcpy(out, h->audio_buffer + h->audio_buffer_pos, static_cast<size_t>(want));
      if (want == avail)
        h->audio_buffer_pos = 0;
      else
        h->audio_buffer_pos += static_cast<int32_t>(want);
      got = want;
      done = true;
    } else {
      std::memcpy(out, h->audio_buffer + h->audio_buffer_pos, static_cast<size_t>(avail));
      h->audio_buffer_pos = 0;
      got = avail;
    }
  } else if (want == 0) {
    return 0;
  }
  while (!done && got < want) {
    ComPtr<INSSBuffer> sample;
    QWORD time = 0;
    // The end of the stream counts as a failure too: a request that runs past it returns -1
    // instead of a short count, and audio_position does not move.
    if (FAILED(next_sample(h, h->audio_stream, &sample, &time))) return -1;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->GetBufferAndLength(&data, &length)) || (length && !data)) return -1;
    if (length > h->audio_buffer_size) {
      // Larger than the runtime announced: grow rather than cut, so that
      // nothing is lost.
      auto* bigger = static_cast<uint8_t*>(std::realloc(h->audio_buffer, length));
      if (!bigger) return -1;
      h->audio_buffer = bigger;
      h->audio_buffer_size = length;
    }
    if (length) std::memcpy(h->audio_buffer, data, length);
    h->audio_buffer_len = static_cast<int32_t>(length);
    sample.reset();
    int64_t n = length;
    // The loop runs only while something is still wanted, so n is at least 1 here and the stored
    // position marks a rest. A sample that fits entirely leaves the position at 0, and an empty
    // one just leads to the next read.
    if (n > want - got) {
      n = want - got;
      h->audio_buffer_pos = static_cast<int32_t>(n);
    }
    std::memcpy(out + got, h->audio_buffer, static_cast<size_t>(n));
    got += n;
  }
  const auto frames = static_cast<int32_t>(got / h->block_align);
  h->audio_position += static_cast<uint32_t>(frames);
  return frames;
}

ASFMEDIA_API int32_t wm_get_title(wm_handle* h, char* text) {
  return get_attribute(h, text, u"Title");
}
ASFMEDIA_API int32_t wm_get_author(wm_handle* h, char* text) {
  return get_attribute(h, text, u"Author");
}
ASFMEDIA_API int32_t wm_get_copyright(wm_handle* h, char* text) {
  return get_attribute(h, text, u"Copyright");
}
ASFMEDIA_API int32_t wm_get_description(wm_handle* h, char* text) {
  return get_attribute(h, text, u"Description");
}
ASFMEDIA_API int32_t wm_get_genre(wm_handle* h, char* text) {
  return get_attribute(h, text, u"WM/Genre");
}
ASFMEDIA_API int32_t wm_get_year(wm_handle* h, char* text) {
  return get_attribute(h, text, u"WM/Year");
}

// The exports that reach the runtime, each with its documented failure.

ASFMEDIA_API wm_handle* wm_open(const char* name, const char** error) {
  // Declared outside the try block so that the handler can still reach a partly built handle.
  wm_handle* h = nullptr;
  try {
    return open_reader(name, error, h);
  } catch (...) {
    // Releasing what the runtime half built may throw again.
    return guarded(static_cast<wm_handle*>(nullptr), [&] { return fail(h, error, msg::kCreateReader); });
  }
}

ASFMEDIA_API int32_t wm_video_seek(wm_handle* h, uint32_t frame) {
  return guarded(0, [&] { return video_seek(h, frame); });
}

// A frame the runtime could not deliver reads as zeros, however it failed.
ASFMEDIA_API int32_t wm_video_read(wm_handle* h, void* buffer) {
  try {
    return video_read(h, buffer);
  } catch (...) {
    // Both pointers are known to be non-null here, because video_read returns before calling the
    // runtime when either is null. The position still advances, so the next read counts as the
    // following frame.
    std::memset(buffer, 0, static_cast<size_t>(h->width) * h->bytes_per_pixel * h->height);
    ++h->video_position;
    return 1;
  }
}

ASFMEDIA_API int32_t wm_audio_seek(wm_handle* h, uint32_t position) {
  return guarded(0, [&] { return audio_seek(h, position); });
}

ASFMEDIA_API int32_t wm_audio_read(wm_handle* h, void* buffer, int32_t count) {
  // The failure value is -1, since 0 is a valid answer for a request of no frames.
  return guarded(-1, [&] { return audio_read(h, buffer, count); });
}

} // extern "C"
