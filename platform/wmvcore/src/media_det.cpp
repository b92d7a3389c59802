// The media detector: stream types, frame rates and stream lengths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com_base.h"
#include "factories.h"
#include "ffmpeg_util.h"
#include "media_type.h"
#include "utf.h"

namespace wmv {
namespace {

struct DetStream {
  AVStream* st;
  bool video;
  double length = 0; // seconds
  double rate = 0;   // video: average frames per second, 0 when unknown
};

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
    *rate = s->rate;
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
// stream's first timestamp; only the tail of the file is read, or the whole
// file when a stream has no packet there.
//
// A video stream's length is its frame count over its average rate, the
// last frame lasting one average period whatever its stored duration:
// - with the average rate FFmpeg took from the header, the last packet's
//   time is put back on the frame grid (ASF stores whole milliseconds);
// - without one, the average is measured over the packets read, one
//   packet a frame: (packets - 1) / (last time - first time). Then
//   length x rate is the number of packets read from the stream's start,
//   however irregular the frame times are; a measured rate that is FFmpeg's
//   base rate up to the rounding of the times is that rate, on its grid.
void MediaDet::measure_lengths() {
  struct Span {
    double first = -1, last = -1; // seconds from the stream's first timestamp
    double end = -1;              // last time plus its duration (audio)
    int64_t packets = 0;
  };
  std::vector<Span> span(streams_.size());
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
        const double tb = av_q2d(st->time_base);
        const double t = static_cast<double>(pts - first) * tb;
        const double d = static_cast<double>(std::max<int64_t>(pkt->duration, 0)) * tb;
        Span& sp = span[i];
        if (sp.packets == 0 || t < sp.first) sp.first = t;
        sp.last = std::max(sp.last, t);
        sp.end = std::max(sp.end, t + d);
        ++sp.packets;
      }
      av_packet_unref(pkt);
    }
  };
  const int64_t start = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
  const int64_t tail = 5 * int64_t{AV_TIME_BASE};
  if (ic_->duration != AV_NOPTS_VALUE && ic_->duration > tail &&
      av_seek_frame(ic_, -1, start + ic_->duration - tail, AVSEEK_FLAG_BACKWARD) >= 0)
    scan();
  bool whole = false;
  for (const Span& sp : span)
    if (sp.packets == 0) whole = true;
  if (whole || span.empty()) {
    span.assign(streams_.size(), Span{});
    av_seek_frame(ic_, -1, start, AVSEEK_FLAG_BACKWARD);
    scan();
  }
  av_packet_free(&pkt);
  for (size_t i = 0; i < streams_.size(); ++i) {
    DetStream& s = streams_[i];
    const Span& sp = span[i];
    const AVRational avg = s.st->avg_frame_rate;
    if (s.video && avg.num > 0 && avg.den > 0) {
      s.rate = av_q2d(avg);
    } else if (s.video && sp.packets >= 2 && sp.last > sp.first) {
      s.rate = static_cast<double>(sp.packets - 1) / (sp.last - sp.first);
      // Millisecond times make the measured rate a little off. When FFmpeg's
      // guess of the base rate spans the same packets to within that
      // rounding, it is the same rate, exactly.
      const AVRational r = s.st->r_frame_rate;
      if (r.num > 0 && r.den > 0 &&
          std::fabs(static_cast<double>(sp.packets - 1) / av_q2d(r) - (sp.last - sp.first)) <= 0.002)
        s.rate = av_q2d(r);
    } else if (s.video) {
      const AVRational r = s.st->r_frame_rate;
      s.rate = (r.num > 0 && r.den > 0) ? av_q2d(r) : 0.0;
    }
    if (s.video && s.rate > 0 && sp.packets > 0) {
      double last = sp.last;
      if ((avg.num > 0 && avg.den > 0) || s.rate == av_q2d(s.st->r_frame_rate)) {
        const double g = std::round(last * s.rate) / s.rate;
        if (std::fabs(last - g) <= 0.001) last = g;
      }
      s.length = last + 1.0 / s.rate;
    } else if (sp.end > 0) {
      s.length = sp.end;
    } else if (s.st->duration != AV_NOPTS_VALUE && s.st->duration > 0) {
      s.length = static_cast<double>(s.st->duration) * av_q2d(s.st->time_base);
    }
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
    if (s->rate > 0) vih.AvgTimePerFrame = std::llround(1e7 / s->rate);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = par->width;
    vih.bmiHeader.biHeight = par->height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount =
        static_cast<WORD>(par->bits_per_coded_sample ? par->bits_per_coded_sample : 24);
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

} // namespace

IMediaDet* create_media_det() {
  return new (std::nothrow) MediaDet();
}

} // namespace wmv
