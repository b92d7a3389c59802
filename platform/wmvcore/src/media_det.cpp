// The media detector: stream types, frame rates and stream lengths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ffmpeg_util.h"
#include "objects.h"
#include "utf.h"

namespace wmv {
namespace {

struct DetStream {
  AVStream* st;
  bool video;
  double length = 0;  // seconds
};

// A video stream's frame rate: the average FFmpeg measured, else its guess
// of the base rate. Streams whose decoder reorders frames (MPEG-4 part 2,
// H.264) often leave the average unset; 0 when neither is known.
double frame_rate_of(const AVStream* st) {
  AVRational r = st->avg_frame_rate;
  if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
  return (r.num > 0 && r.den > 0) ? av_q2d(r) : 0.0;
}

class MediaDet final : public IMediaDet {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMediaDet) return hand_out<IMediaDet>(this, object);
    return E_NOINTERFACE;
  }
  WMV_REFCOUNT_IMPL

  HRESULT get_OutputStreams(LONG* count) override {
    if (!count) return E_POINTER;
    if (!ic_) return E_INVALIDARG;
    *count = static_cast<LONG>(streams_.size());
    return S_OK;
  }
  HRESULT get_CurrentStream(LONG* stream) override {
    if (!stream) return E_POINTER;
    *stream = current_;
    return S_OK;
  }
  HRESULT put_CurrentStream(LONG stream) override {
    if (!ic_) return E_INVALIDARG;
    if (stream < 0 || static_cast<size_t>(stream) >= streams_.size()) return E_INVALIDARG;
    current_ = stream;
    return S_OK;
  }
  HRESULT get_StreamType(GUID* type) override {
    if (!type) return E_POINTER;
    const DetStream* s = current();
    if (!s) return E_INVALIDARG;
    *type = s->video ? MEDIATYPE_Video : MEDIATYPE_Audio;
    return S_OK;
  }
  HRESULT get_StreamLength(double* seconds) override {
    if (!seconds) return E_POINTER;
    const DetStream* s = current();
    if (!s) return E_INVALIDARG;
    *seconds = s->length;
    return S_OK;
  }
  HRESULT get_Filename(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(name_.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_Filename(BSTR name) override {
    if (!name) return E_POINTER;
    const HRESULT hr = guard([&] { return open(name); });
    if (FAILED(hr)) close();
    return hr;
  }
  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT get_FrameRate(double* rate) override {
    if (!rate) return E_POINTER;
    const DetStream* s = current();
    if (!s) return E_INVALIDARG;
    if (!s->video) return E_FAIL;
    *rate = frame_rate_of(s->st);
    return S_OK;
  }

 private:
  ~MediaDet() { avformat_close_input(&ic_); }
  const DetStream* current() const {
    if (!ic_ || current_ < 0 || static_cast<size_t>(current_) >= streams_.size()) return nullptr;
    return &streams_[static_cast<size_t>(current_)];
  }
  HRESULT open(BSTR name);
  void close() {
    avformat_close_input(&ic_);
    streams_.clear();
  }
  void measure_lengths();

  std::u16string name_;
  AVFormatContext* ic_ = nullptr;
  std::vector<DetStream> streams_;
  LONG current_ = 0;
};

HRESULT MediaDet::open(BSTR name) {
  close();
  current_ = 0;
  name_.assign(name, utf16_length(name));
  if (open_local_input(to_utf8(name_), nullptr, &ic_) < 0) {
    ic_ = nullptr;
    return E_FAIL;
  }
  if (find_stream_info(ic_) < 0) {
    avformat_close_input(&ic_);
    return E_FAIL;
  }
  for (unsigned i = 0; i < ic_->nb_streams; ++i) {
    const AVMediaType t = ic_->streams[i]->codecpar->codec_type;
    if (t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO)
      streams_.push_back({ic_->streams[i], t == AVMEDIA_TYPE_VIDEO});
  }
  measure_lengths();
  return S_OK;
}

// A stream's length is where its last packet ends, measured from the
// stream's first timestamp. ASF stores times and durations in whole
// milliseconds, truncated: a video packet's time is put back on the frame
// grid when it lies within a millisecond of it, and a frame lasts at least
// one frame period, so that the length of a video stream is its number of
// frames over its rate. Only the tail of the file is read; a stream with no
// packet there is measured over the whole file.
void MediaDet::measure_lengths() {
  std::vector<double> end(streams_.size(), -1.0);  // seconds from the first timestamp
  std::vector<double> rate(streams_.size(), 0.0);
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].video) rate[i] = frame_rate_of(streams_[i].st);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  auto scan = [&] {
    while (av_read_frame(ic_, pkt) >= 0) {
      for (size_t i = 0; i < streams_.size(); ++i) {
        const AVStream* st = streams_[i].st;
        if (st->index != pkt->stream_index) continue;
        const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pts == AV_NOPTS_VALUE) continue;
        const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        double t = static_cast<double>(pts - first) * av_q2d(st->time_base);
        double d = static_cast<double>(std::max<int64_t>(pkt->duration, 0)) * av_q2d(st->time_base);
        if (rate[i] > 0) {
          const double g = std::round(t * rate[i]) / rate[i];
          if (std::fabs(t - g) <= 0.001) t = g;
          d = std::max(d, 1.0 / rate[i]);
        }
        end[i] = std::max(end[i], t + d);
      }
      av_packet_unref(pkt);
    }
  };
  const int64_t tail = 5 * int64_t{AV_TIME_BASE};
  if (ic_->duration != AV_NOPTS_VALUE && ic_->duration > tail) {
    const int64_t start = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
    if (av_seek_frame(ic_, -1, start + ic_->duration - tail, AVSEEK_FLAG_BACKWARD) >= 0) scan();
  }
  if (std::find(end.begin(), end.end(), -1.0) != end.end()) {
    std::fill(end.begin(), end.end(), -1.0);
    const int64_t start = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
    av_seek_frame(ic_, -1, start, AVSEEK_FLAG_BACKWARD);
    scan();
  }
  av_packet_free(&pkt);
  for (size_t i = 0; i < streams_.size(); ++i) {
    const AVStream* st = streams_[i].st;
    if (end[i] > 0)
      streams_[i].length = end[i];
    else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      streams_[i].length = static_cast<double>(st->duration) * av_q2d(st->time_base);
  }
}

HRESULT MediaDet::get_StreamMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const DetStream* s = current();
  if (!s) return E_INVALIDARG;
  const AVCodecParameters* par = s->st->codecpar;
  std::memset(type, 0, sizeof *type);
  type->majortype = s->video ? MEDIATYPE_Video : MEDIATYPE_Audio;
  // Subtypes follow the platform's pattern: the FourCC or format tag in the
  // first field of the base media GUID.
  type->subtype = WMMEDIASUBTYPE_PCM;
  type->subtype.Data1 = s->video ? par->codec_tag : (par->codec_tag & 0xFFFF);
  type->bTemporalCompression = s->video ? TRUE : FALSE;
  if (s->video) {
    VIDEOINFOHEADER vih{};
    vih.rcSource = vih.rcTarget = RECT{0, 0, par->width, par->height};
    vih.dwBitRate = static_cast<DWORD>(std::clamp<int64_t>(par->bit_rate, 0, UINT32_MAX));
    const double rate = frame_rate_of(s->st);
    if (rate > 0) vih.AvgTimePerFrame = std::llround(1e7 / rate);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = par->width;
    vih.bmiHeader.biHeight = par->height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(par->bits_per_coded_sample ? par->bits_per_coded_sample : 24);
    vih.bmiHeader.biCompression = par->codec_tag;
    type->formattype = WMFORMAT_VideoInfo;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof vih));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, &vih, sizeof vih);
    type->cbFormat = sizeof vih;
  } else {
    WAVEFORMATEX wf{};
    wf.wFormatTag = static_cast<WORD>(par->codec_tag);
    wf.nChannels = static_cast<WORD>(par->ch_layout.nb_channels);
    wf.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
    wf.nAvgBytesPerSec = static_cast<DWORD>(std::clamp<int64_t>(par->bit_rate / 8, 0, UINT32_MAX));
    wf.nBlockAlign = static_cast<WORD>(par->block_align);
    wf.wBitsPerSample = static_cast<WORD>(par->bits_per_coded_sample);
    type->formattype = WMFORMAT_WaveFormatEx;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof wf));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, &wf, sizeof wf);
    type->cbFormat = sizeof wf;
  }
  return S_OK;
}

}  // namespace

IMediaDet* create_media_det() { return new (std::nothrow) MediaDet(); }

}  // namespace wmv
