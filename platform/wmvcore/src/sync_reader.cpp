// The synchronous reader: ASF demuxing and decoding through FFmpeg.
//
// One demuxer serves every selected stream. Packets read for a stream other
// than the one asked for wait in that stream's queue, so streams can be read
// in any order. Decoded video is converted to bottom-up BGR24 only when it is
// handed out, so that frames skipped while positioning cost no conversion.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "asf_header.h"
#include "factories.h"
#include "profile_reading.h"
#include "ffmpeg_util.h"
#include "sample_buffer.h"
#include "stream_config.h"
#include "utf.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace wmv {
namespace {

// Packets waiting for a stream that is not being read are kept up to this
// many bytes; beyond it the oldest go, so that a caller reading one stream
// of a long file for hours cannot exhaust memory.
constexpr size_t kMaxQueuedBytes = 256u << 20;
// Millisecond timestamps are within half a millisecond of the frame grid.
constexpr int64_t kGridSnap = 10000;
constexpr int kMaxSeekAttempts = 8;

struct Pending {
  AVFrame* frame = nullptr;     // video: decoded picture
  std::vector<uint8_t> data;    // audio: s16 PCM; compressed: packet bytes
  size_t offset = 0;            // audio: bytes already handed out
  int64_t time = 0;             // 100 ns from the start of the presentation
  int64_t duration = 0;
  bool key = false;

  Pending() = default;
  Pending(Pending&& o) noexcept
      : frame(o.frame), data(std::move(o.data)), offset(o.offset), time(o.time),
        duration(o.duration), key(o.key) {
    o.frame = nullptr;
  }
  Pending& operator=(Pending&&) = delete;
  ~Pending() { av_frame_free(&frame); }
};

struct Stream {
  int index = 0;
  AVStream* st = nullptr;
  WORD number = 0;
  bool video = false;
  AVCodecContext* dec = nullptr;
  WMT_STREAM_SELECTION selection = WMT_ON;
  bool compressed = false;
  std::shared_ptr<const MediaType> output;  // null: no usable decoded output
  DWORD max_sample = 0;

  int64_t start_pts = 0;  // stream time base
  // video
  int width = 0, height = 0;
  double frame_dur = 0;  // 100 ns, 0 when the rate is unknown
  SwsContext* sws = nullptr;
  int sws_width = 0, sws_height = 0;  // the picture `sws` converts from
  AVPixelFormat sws_format = AV_PIX_FMT_NONE;
  AVFrame* rgb = nullptr;  // conversion target, padded and aligned by FFmpeg
  std::shared_ptr<BufferPool> pictures;
  // audio
  int rate = 0, channels = 0, block = 0;
  int grid = 0;  // samples per codec frame; frame starts lie on this grid
  // Decoders with a delay hand out a frame with the timestamp of a later
  // packet (audio codecs with an overlap, video codecs that reorder
  // frames). The first frame of a decode from the start is the stream's
  // start, so its timestamp gives the delay once per file: in samples for
  // audio, in 100 ns units for video.
  bool calibrated = false;
  int64_t delay = 0;
  SwrContext* swr = nullptr;

  std::deque<AVPacket*> packets;
  size_t queued = 0;
  std::deque<Pending> out;
  bool flushed = false;  // null packet sent to the decoder
  bool done = false;
  bool have_pos = false;
  int64_t next_sample = 0;
  int64_t last_time = -1;
  // positioning
  bool trimming = false;
  int64_t target = 0;  // 100 ns
  bool seen_first = false;
  bool late = false;  // the first decoded sample came after the target

  void clear_queues() {
    for (AVPacket* p : packets) av_packet_free(&p);
    packets.clear();
    queued = 0;
    out.clear();
  }
  ~Stream() {
    clear_queues();
    avcodec_free_context(&dec);
    sws_freeContext(sws);
    av_frame_free(&rgb);
    swr_free(&swr);
  }
};

// Frame length of the WMA v1/v2 decoders: every decoded frame is a multiple
// of it and starts on a multiple of it.
int wma_frame_length(AVCodecID id, int rate) {
  if (rate <= 16000) return 512;
  if (rate <= 22050 || (id == AV_CODEC_ID_WMAV1 && rate <= 32000)) return 1024;
  return 2048;
}

struct Attribute {
  std::u16string name;
  WMT_ATTR_DATATYPE type;
  std::vector<uint8_t> value;
};

class SyncReader final : public IWMSyncReader,
                         public IWMHeaderInfo,
                         public ProfileReading<SyncReader> {
 public:
  SyncReader() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMSyncReader)
      return hand_out<IWMSyncReader>(this, object);
    if (iid == IID_IWMHeaderInfo) return hand_out<IWMHeaderInfo>(this, object);
    if (iid == IID_IWMProfile) return hand_out<IWMProfile>(this, object);
    return E_NOINTERFACE;
  }
  WMV_REFCOUNT_IMPL

  // ---- IWMSyncReader ----
  // Methods that allocate run their bodies inside guard().
  HRESULT Open(LPCWSTR filename) override {
    if (!filename) return E_POINTER;
    if (ic_) return NS_E_INVALID_REQUEST;
    const HRESULT hr = guard([&] { return open(filename); });
    if (FAILED(hr)) Close();
    return hr;
  }
  HRESULT Close() override;
  HRESULT SetRange(QWORD start, LONGLONG duration) override {
    return guard([&] { return set_range(start, duration); });
  }
  HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration,
                        DWORD* flags, DWORD* output, WORD* stream_out) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    return guard(
        [&] { return next_sample(stream, sample, time, duration, flags, output, stream_out); });
  }
  HRESULT SetStreamsSelected(WORD count, WORD* streams,
                             WMT_STREAM_SELECTION* selections) override;
  HRESULT GetStreamSelected(WORD stream, WMT_STREAM_SELECTION* selection) override {
    Stream* s = by_number(stream);
    if (!selection) return E_POINTER;
    if (!s) return E_INVALIDARG;
    *selection = s->selection;
    return S_OK;
  }
  HRESULT SetReadStreamSamples(WORD stream, BOOL compressed) override {
    Stream* s = by_number(stream);
    if (!s) return E_INVALIDARG;
    if (s->compressed != (compressed != 0)) {
      s->compressed = compressed != 0;
      s->out.clear();
    }
    return S_OK;
  }
  HRESULT GetReadStreamSamples(WORD stream, BOOL* compressed) override {
    Stream* s = by_number(stream);
    if (!compressed) return E_POINTER;
    if (!s) return E_INVALIDARG;
    *compressed = s->compressed;
    return S_OK;
  }
  HRESULT GetOutputCount(DWORD* count) override {
    if (!count) return E_POINTER;
    if (!ic_) return NS_E_INVALID_REQUEST;
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) override {
    if (!props) return E_POINTER;
    *props = nullptr;
    if (output >= streams_.size()) return E_INVALIDARG;
    const Stream& s = *streams_[output];
    if (!s.output) return NS_E_INVALID_DATA;  // no decoder or no usable format
    *props = new (std::nothrow) OutputProps(s.output);
    return *props ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetOutputNumberForStream(WORD stream, DWORD* output) override {
    if (!output) return E_POINTER;
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i]->number == stream) {
        *output = static_cast<DWORD>(i);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT GetStreamNumberForOutput(DWORD output, WORD* stream) override {
    if (!stream) return E_POINTER;
    if (output >= streams_.size()) return E_INVALIDARG;
    *stream = streams_[output]->number;
    return S_OK;
  }
  HRESULT GetMaxOutputSampleSize(DWORD output, DWORD* size) override {
    if (!size) return E_POINTER;
    if (output >= streams_.size() || !streams_[output]->output) return E_INVALIDARG;
    *size = streams_[output]->max_sample;
    return S_OK;
  }

  // ---- IWMHeaderInfo ----
  HRESULT GetAttributeCount(WORD stream, WORD* count) override {
    if (!count) return E_POINTER;
    if (!ic_) return NS_E_INVALID_REQUEST;
    *count = stream == 0 ? static_cast<WORD>(attributes_.size()) : 0;
    return S_OK;
  }
  HRESULT GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    return guard([&] { return get_attribute(stream, name, type, value, length); });
  }
  HRESULT SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
    return NS_E_INVALID_REQUEST;  // a reader's header is read-only
  }

  // ---- IWMProfile (read-only view of the file's streams) ----
  HRESULT RemoveStream(IWMStreamConfig*) override { return NS_E_INVALID_REQUEST; }
  HRESULT RemoveStreamByNumber(WORD) override { return NS_E_INVALID_REQUEST; }
  HRESULT AddStream(IWMStreamConfig*) override { return NS_E_INVALID_REQUEST; }
  HRESULT ReconfigStream(IWMStreamConfig*) override { return NS_E_INVALID_REQUEST; }
  HRESULT CreateNewStream(REFGUID, IWMStreamConfig**) override { return NS_E_INVALID_REQUEST; }

 private:
  friend class ProfileReading<SyncReader>;
  ~SyncReader() { Close(); }

  WMT_VERSION profile_version() const { return WMT_VER_9_0; }
  HRESULT profile_stream_count(DWORD* count) const {
    if (!ic_) return NS_E_INVALID_REQUEST;
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  int profile_stream_index(WORD number) const {
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i]->number == number) return static_cast<int>(i);
    return -1;
  }
  StreamConfig* profile_stream_copy(size_t index) { return make_config(*streams_[index]); }

  Stream* by_number(WORD number) {
    for (auto& s : streams_)
      if (s->number == number) return s.get();
    return nullptr;
  }
  Stream* by_index(int index) {
    for (auto& s : streams_)
      if (s->index == index) return s.get();
    return nullptr;
  }
  StreamConfig* make_config(const Stream& s) {
    const GUID& type = s.video ? MEDIATYPE_Video : MEDIATYPE_Audio;
    ComPtr<StreamConfig> c(new (std::nothrow) StreamConfig(type));
    if (!c) return nullptr;
    c->number_ = s.number;
    c->name_ = s.video ? u"Video Stream" : u"Audio Stream";
    c->bitrate_ = static_cast<DWORD>(std::clamp<int64_t>(s.st->codecpar->bit_rate, 0, UINT32_MAX));
    c->media_ = s.output;
    return c.release();
  }

  HRESULT open(LPCWSTR filename);
  HRESULT set_range(QWORD start, LONGLONG duration);
  HRESULT next_sample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration,
                      DWORD* flags, DWORD* output, WORD* stream_out);
  HRESULT get_attribute(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                        WORD* length);
  bool setup_stream(Stream& s);
  void add_attributes(const AsfFileInfo& info);
  bool read_one();
  bool fill(Stream& s);
  void on_frame(Stream& s, AVFrame* frame);
  void on_video_frame(Stream& s, AVFrame* frame);
  void on_audio_frame(Stream& s, AVFrame* frame);
  HRESULT deliver(Stream& s, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags);
  void reset_streams();
  bool seek_to(int64_t time);
  bool reopen();
  void start_trimming(int64_t target);

  std::string path_;
  AVFormatContext* ic_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<Attribute> attributes_;
  bool demux_eof_ = false;
  int64_t range_end_ = 0;  // 100 ns; 0 means to the end
  // Where the presentation ends by the header (100 ns), 0 when unknown.
  // Decoders hand out whole frames; audio past this point is padding.
  int64_t file_end_ = 0;
};

// Every failure leaves the reader closed: Open() closes it.
HRESULT SyncReader::open(LPCWSTR filename) {
  path_ = to_utf8(filename);
  AsfFileInfo info;
  if (!read_asf_file_info(path_, &info)) return NS_E_INVALID_DATA;
  if (open_local_input(path_, "asf", &ic_) < 0) return NS_E_INVALID_DATA;
  // A broadcast file's play duration is not valid.
  file_end_ = (info.flags & 1) ? 0 : static_cast<int64_t>(std::min<uint64_t>(info.duration(), INT64_MAX / 4));
  pkt_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!pkt_ || !frame_) return E_OUTOFMEMORY;
  // The ASF header carries no frame rate and no start times: both come from
  // the first packets.
  if (find_stream_info(ic_) < 0) return NS_E_INVALID_DATA;
  for (unsigned i = 0; i < ic_->nb_streams; ++i) {
    const AVMediaType t = ic_->streams[i]->codecpar->codec_type;
    if (t != AVMEDIA_TYPE_VIDEO && t != AVMEDIA_TYPE_AUDIO) continue;
    auto s = std::make_unique<Stream>();
    s->index = static_cast<int>(i);
    s->st = ic_->streams[i];
    s->video = t == AVMEDIA_TYPE_VIDEO;
    const int id = s->st->id;
    s->number = (id >= 1 && id <= 127 && !by_number(static_cast<WORD>(id)))
                    ? static_cast<WORD>(id)
                    : 0;
    if (!s->number)
      for (WORD n = 1; n <= 127 && !s->number; ++n)
        if (!by_number(n)) s->number = n;
    if (!s->number) continue;
    setup_stream(*s);
    streams_.push_back(std::move(s));
  }
  add_attributes(info);
  // Right after opening, the demuxer stands at the start: the first
  // decoded frame of each stream tells that stream's decoder delay.
  // A stream that gave no frame here keeps a delay of 0: a first frame
  // decoded after a seek would take the seek's position for the delay.
  for (auto& s : streams_) {
    if (s->dec && s->output) fill(*s);
    s->calibrated = true;
  }
  return streams_.empty() ? NS_E_INVALID_DATA : S_OK;
}

// A fresh decoder. Some decoders keep state that a flush does not reset
// (WMA's noise generator), so audio gets a new one at every positioning:
// a read from the start is then the same as a first decode of the file.
void open_decoder(Stream& s) {
  avcodec_free_context(&s.dec);
  const AVCodecParameters* par = s.st->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return;
  s.dec = avcodec_alloc_context3(codec);
  if (!s.dec) return;
  if (avcodec_parameters_to_context(s.dec, par) < 0) {
    avcodec_free_context(&s.dec);
    return;
  }
  s.dec->thread_count = 1;
  s.dec->pkt_timebase = s.st->time_base;
  s.dec->log_level_offset = kLogLevelOffset;
  if (avcodec_open2(s.dec, codec, nullptr) < 0) avcodec_free_context(&s.dec);
}

bool SyncReader::setup_stream(Stream& s) {
  const AVCodecParameters* par = s.st->codecpar;
  s.start_pts = s.st->start_time != AV_NOPTS_VALUE ? s.st->start_time : 0;
  open_decoder(s);
  if (!s.dec) return false;
  if (s.video) {
    s.width = par->width;
    s.height = par->height;
    // Pictures above 16384 pixels a side or 256 MiB are not decoded: a
    // hostile header must not make every sample a huge allocation.
    if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384 ||
        int64_t{s.width} * s.height * 3 > (int64_t{1} << 28))
      return false;
    AVRational fr = s.st->avg_frame_rate;
    if (fr.num <= 0 || fr.den <= 0) fr = s.st->r_frame_rate;
    if (fr.num > 0 && fr.den > 0) s.frame_dur = 1e7 * fr.den / fr.num;
    VIDEOINFOHEADER vih{};
    vih.rcSource = vih.rcTarget = RECT{0, 0, s.width, s.height};
    const DWORD image = static_cast<DWORD>(s.width * 3 * s.height);
    vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(std::llround(s.frame_dur));
    const double fps = s.frame_dur > 0 ? 1e7 / s.frame_dur : 0;
    vih.dwBitRate = static_cast<DWORD>(std::min(image * 8.0 * fps, 4294967295.0));
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = s.width;
    vih.bmiHeader.biHeight = s.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = image;
    s.output = std::make_shared<MediaType>(MEDIATYPE_Video, WMMEDIASUBTYPE_RGB24,
                                           WMFORMAT_VideoInfo, &vih, sizeof vih, true, false,
                                           image);
    s.max_sample = image;
    s.pictures = std::make_shared<BufferPool>(image);
  } else {
    s.rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    if (s.rate <= 0 || s.rate > 1000000 || s.channels <= 0 || s.channels > 32) return false;
    s.block = 2 * s.channels;
    if (par->codec_id == AV_CODEC_ID_WMAV1 || par->codec_id == AV_CODEC_ID_WMAV2)
      s.grid = wma_frame_length(par->codec_id, s.rate);
    else if (s.dec->frame_size > 0)
      s.grid = s.dec->frame_size;
    const int frames = std::max({s.grid, s.dec->frame_size, 4096});
    s.max_sample = static_cast<DWORD>(frames * s.block);
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = static_cast<WORD>(s.channels);
    wf.nSamplesPerSec = static_cast<DWORD>(s.rate);
    wf.nAvgBytesPerSec = static_cast<DWORD>(s.rate * s.block);
    wf.nBlockAlign = static_cast<WORD>(s.block);
    wf.wBitsPerSample = 16;
    wf.cbSize = 0;
    s.output = std::make_shared<MediaType>(MEDIATYPE_Audio, WMMEDIASUBTYPE_PCM,
                                           WMFORMAT_WaveFormatEx, &wf, sizeof wf, true, false,
                                           static_cast<ULONG>(s.block));
  }
  return true;
}

void SyncReader::add_attributes(const AsfFileInfo& info) {
  auto add = [this](std::u16string name, WMT_ATTR_DATATYPE type, const void* v, size_t n) {
    const auto* p = static_cast<const uint8_t*>(v);
    attributes_.push_back({std::move(name), type, std::vector<uint8_t>(p, p + n)});
  };
  const QWORD duration = info.duration();
  const BOOL seekable = info.seekable() ? TRUE : FALSE;
  const BOOL broadcast = (info.flags & 1) ? TRUE : FALSE;
  add(u"Duration", WMT_TYPE_QWORD, &duration, sizeof duration);
  add(u"Seekable", WMT_TYPE_BOOL, &seekable, sizeof seekable);
  add(u"Broadcast", WMT_TYPE_BOOL, &broadcast, sizeof broadcast);
  // FFmpeg's names for the ASF description fields; the first key found wins.
  static const struct {
    const char16_t* name;
    const char* keys[2];
  } kTexts[] = {
      {u"Title", {"title", nullptr}},         {u"Author", {"artist", "author"}},
      {u"Copyright", {"copyright", nullptr}}, {u"Description", {"comment", "description"}},
      {u"WM/Genre", {"genre", nullptr}},      {u"WM/Year", {"WM/Year", nullptr}},
  };
  for (const auto& t : kTexts) {
    const AVDictionaryEntry* e = nullptr;
    for (const char* key : t.keys)
      if (key && !e) e = av_dict_get(ic_->metadata, key, nullptr, 0);
    if (!e || !e->value) continue;
    std::u16string text = to_utf16(e->value);
    // Attribute lengths are 16-bit byte counts: cut long texts, never inside
    // a surrogate pair.
    const size_t max_units = 0xFFFF / 2 - 1;
    if (text.size() > max_units) {
      size_t n = max_units;
      if (text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
      text.resize(n);
    }
    text.push_back(u'\0');
    add(t.name, WMT_TYPE_STRING, text.data(), text.size() * 2);
  }
}

HRESULT SyncReader::Close() {
  streams_.clear();
  attributes_.clear();
  av_packet_free(&pkt_);
  av_frame_free(&frame_);
  avformat_close_input(&ic_);
  demux_eof_ = false;
  range_end_ = 0;
  file_end_ = 0;
  return S_OK;
}

HRESULT SyncReader::get_attribute(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type,
                                  BYTE* value, WORD* length) {
  if (!stream || !name || !length) return E_POINTER;
  if (!ic_) return NS_E_INVALID_REQUEST;
  if (*stream != 0) return ASF_E_NOTFOUND;
  const std::u16string wanted(name, utf16_length(name));
  for (const Attribute& a : attributes_) {
    if (a.name != wanted) continue;
    if (type) *type = a.type;
    const auto size = static_cast<WORD>(a.value.size());
    if (!value) {
      *length = size;
      return S_OK;
    }
    if (*length < size) {
      *length = size;
      return ASF_E_BUFFERTOOSMALL;
    }
    std::memcpy(value, a.value.data(), size);
    *length = size;
    return S_OK;
  }
  return ASF_E_NOTFOUND;
}

HRESULT SyncReader::SetStreamsSelected(WORD count, WORD* streams,
                                       WMT_STREAM_SELECTION* selections) {
  if (!streams || !selections) return E_POINTER;
  if (!ic_) return NS_E_INVALID_REQUEST;
  for (WORD i = 0; i < count; ++i)
    if (!by_number(streams[i]) || selections[i] < WMT_OFF || selections[i] > WMT_ON)
      return E_INVALIDARG;
  for (WORD i = 0; i < count; ++i) {
    Stream* s = by_number(streams[i]);
    s->selection = selections[i];
    if (s->selection == WMT_OFF) s->clear_queues();
  }
  return S_OK;
}

bool SyncReader::read_one() {
  if (demux_eof_) return false;
  const int r = av_read_frame(ic_, pkt_);
  if (r < 0) {
    // A damaged file may keep failing without progress: any error ends the
    // data, as the end of the file does.
    demux_eof_ = true;
    return false;
  }
  Stream* s = by_index(pkt_->stream_index);
  if (!s || s->selection == WMT_OFF) {
    av_packet_unref(pkt_);
    return true;
  }
  AVPacket* p = av_packet_alloc();
  if (!p) {
    av_packet_unref(pkt_);
    return true;
  }
  av_packet_move_ref(p, pkt_);
  s->queued += static_cast<size_t>(p->size);
  s->packets.push_back(p);
  while (s->queued > kMaxQueuedBytes && s->packets.size() > 1) {
    AVPacket* old = s->packets.front();
    s->packets.pop_front();
    s->queued -= static_cast<size_t>(old->size);
    av_packet_free(&old);
  }
  return true;
}

bool SyncReader::fill(Stream& s) {
  while (s.out.empty()) {
    if (s.done) return false;
    AVPacket* p = nullptr;
    if (!s.packets.empty()) {
      p = s.packets.front();
      s.packets.pop_front();
      s.queued -= static_cast<size_t>(p->size);
    } else if (!demux_eof_) {
      read_one();
      continue;
    }
    if (s.compressed) {
      if (!p) {
        s.done = true;
        continue;
      }
      Pending out;
      const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      out.time = pts != AV_NOPTS_VALUE ? av_rescale_q(pts - s.start_pts, s.st->time_base, kHns) : 0;
      out.duration = av_rescale_q(p->duration, s.st->time_base, kHns);
      out.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
      out.data.assign(p->data, p->data + p->size);
      av_packet_free(&p);
      if (s.trimming) {
        if (out.time < s.target || (s.video && !out.key)) continue;
        s.trimming = false;
      }
      if (range_end_ && out.time >= range_end_) {
        s.done = true;
        continue;
      }
      s.out.push_back(std::move(out));
      continue;
    }
    if (!s.dec || !s.output) {
      if (p) {
        av_packet_free(&p);
      } else {
        s.done = true;
      }
      continue;
    }
    if (p) {
      avcodec_send_packet(s.dec, p);  // a damaged packet is skipped
      av_packet_free(&p);
    } else if (!s.flushed) {
      avcodec_send_packet(s.dec, nullptr);
      s.flushed = true;
    }
    int r;
    while ((r = avcodec_receive_frame(s.dec, frame_)) >= 0) {
      on_frame(s, frame_);
      av_frame_unref(frame_);
    }
    if (s.flushed && r != AVERROR(EAGAIN)) s.done = true;
  }
  return true;
}

void SyncReader::on_frame(Stream& s, AVFrame* frame) {
  if (s.video)
    on_video_frame(s, frame);
  else
    on_audio_frame(s, frame);
}

void SyncReader::on_video_frame(Stream& s, AVFrame* frame) {
  int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame->pts;
  int64_t t;
  if (pts != AV_NOPTS_VALUE) {
    t = av_rescale_q(pts - s.start_pts, s.st->time_base, kHns);
    if (s.frame_dur > 0) {
      // Times are stored in milliseconds; put them back on the frame grid.
      const double k = std::round(static_cast<double>(t) / s.frame_dur);
      const auto g = static_cast<int64_t>(std::llround(k * s.frame_dur));
      if (std::llabs(t - g) <= kGridSnap) t = g;
    }
    if (!s.calibrated) {
      s.calibrated = true;
      s.delay = std::max<int64_t>(t, 0);
    }
    t -= s.delay;
  } else {
    t = s.last_time < 0 ? 0 : s.last_time + static_cast<int64_t>(std::llround(s.frame_dur));
  }
  // Frames dropped while positioning count too: a frame without a
  // timestamp follows the last one decoded, not the last one handed out.
  s.last_time = t;
  if (s.trimming) {
    const double half = s.frame_dur / 2;
    if (!s.seen_first) {
      s.seen_first = true;
      s.late = static_cast<double>(t) > static_cast<double>(s.target) + half;
    }
    if (static_cast<double>(t) <= static_cast<double>(s.target) - half ||
        (half == 0 && t < s.target))
      return;
    s.trimming = false;
  }
  if (range_end_ && t >= range_end_) {
    s.done = true;
    return;
  }
  Pending out;
  out.frame = av_frame_clone(frame);
  if (!out.frame) return;
  out.time = t;
  out.duration = static_cast<int64_t>(std::llround(s.frame_dur));
  out.key = frame->key_frame != 0;
  s.out.push_back(std::move(out));
}

void SyncReader::on_audio_frame(Stream& s, AVFrame* frame) {
  const int n = frame->nb_samples;
  // Frames that disagree with the announced format (a damaged stream) are
  // dropped rather than resampled.
  if (n <= 0 || frame->sample_rate != s.rate || frame->ch_layout.nb_channels != s.channels)
    return;
  int64_t pos;
  if (!s.have_pos) {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    pos = pts != AV_NOPTS_VALUE
              ? av_rescale_q(pts - s.start_pts, s.st->time_base, AVRational{1, s.rate})
              : 0;
    // Millisecond timestamps miss the exact sample; codec frames start on
    // their frame grid, so the nearest grid point is the true position.
    if (s.grid > 0) pos = std::llround(static_cast<double>(pos) / s.grid) * s.grid;
    if (!s.calibrated) {
      s.calibrated = true;
      s.delay = pos;
    }
    pos -= s.delay;
    s.have_pos = true;
  } else {
    // After the first frame, positions follow from the sample counts, the
    // way a linear decode counts them.
    pos = s.next_sample;
  }
  s.next_sample = pos + n;
  int64_t skip = 0;
  if (s.trimming) {
    const int64_t target = av_rescale_rnd(s.target, s.rate, 10000000, AV_ROUND_NEAR_INF);
    if (!s.seen_first) {
      s.seen_first = true;
      s.late = pos > target;
    }
    if (pos + n <= target) return;
    skip = std::max<int64_t>(0, target - pos);
    s.trimming = false;
  }
  int64_t take = n - skip;
  int64_t end_time = file_end_;
  if (range_end_ && (end_time == 0 || range_end_ < end_time)) end_time = range_end_;
  if (end_time > 0) {
    const int64_t end = av_rescale_rnd(end_time, s.rate, 10000000, AV_ROUND_NEAR_INF);
    if (pos + skip >= end) {
      s.done = true;
      return;
    }
    take = std::min(take, end - pos - skip);
  }
  if (!s.swr) {
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, s.channels);
    if (swr_alloc_set_opts2(&s.swr, &out_layout, AV_SAMPLE_FMT_S16, s.rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                            kLogLevelOffset, nullptr) < 0 ||
        swr_init(s.swr) < 0) {
      swr_free(&s.swr);
      return;
    }
  }
  Pending out;
  try {
    out.data.resize(static_cast<size_t>(n) * static_cast<size_t>(s.block));
  } catch (const std::bad_alloc&) {
    return;
  }
  uint8_t* dst = out.data.data();
  const int got = swr_convert(s.swr, &dst, n, const_cast<const uint8_t**>(frame->extended_data), n);
  if (got <= 0) return;
  const int64_t have = std::min<int64_t>(got, skip + take);
  if (have <= skip) return;
  out.data.resize(static_cast<size_t>(have) * static_cast<size_t>(s.block));
  out.offset = static_cast<size_t>(skip) * static_cast<size_t>(s.block);
  out.time = av_rescale_rnd(pos, 10000000, s.rate, AV_ROUND_NEAR_INF);
  out.key = true;
  s.out.push_back(std::move(out));
}

// Converts a decoded picture to the stream's output size in BGR24 and
// writes it to `out` as unpadded bottom-up rows. swscale's SIMD paths
// write whole blocks of pixels past the end of a row and need aligned
// rows, so swscale only ever writes into a picture FFmpeg allocated itself
// (rows padded and aligned for this CPU), and the rows are copied out from
// there. Given unpadded rows, the converter also shortens the rows it
// converts, which left the right-hand columns of small pictures unset.
bool convert_picture(Stream& s, const AVFrame* f, uint8_t* out) {
  if (f->width <= 0 || f->height <= 0) return false;
  // The full-range "J" formats of JPEG decoders are the plain YUV formats
  // with a full source range. swscale makes that substitution itself but
  // logs a warning for each new context; doing it here gives the same
  // conversion without the message.
  auto format = static_cast<AVPixelFormat>(f->format);
  bool full_range = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P; break;
    case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P; break;
    case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P; break;
    case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P; break;
    case AV_PIX_FMT_YUVJ411P: format = AV_PIX_FMT_YUV411P; break;
    default: full_range = false; break;
  }
  if (!s.sws || f->width != s.sws_width || f->height != s.sws_height || format != s.sws_format) {
    sws_freeContext(s.sws);
    s.sws = sws_alloc_context();
    if (!s.sws) return false;
    av_opt_set_int(s.sws, "srcw", f->width, 0);
    av_opt_set_int(s.sws, "srch", f->height, 0);
    av_opt_set_int(s.sws, "src_format", format, 0);
    av_opt_set_int(s.sws, "src_range", full_range ? 1 : 0, 0);
    av_opt_set_int(s.sws, "dstw", s.width, 0);
    av_opt_set_int(s.sws, "dsth", s.height, 0);
    av_opt_set_int(s.sws, "dst_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(s.sws, "sws_flags", SWS_BICUBIC, 0);
    if (sws_init_context(s.sws, nullptr, nullptr) < 0) {
      sws_freeContext(s.sws);
      s.sws = nullptr;
      return false;
    }
    s.sws_width = f->width;
    s.sws_height = f->height;
    s.sws_format = format;
  }
  if (!s.rgb) {
    s.rgb = av_frame_alloc();
    if (!s.rgb) return false;
    s.rgb->format = AV_PIX_FMT_BGR24;
    s.rgb->width = s.width;
    s.rgb->height = s.height;
    if (av_frame_get_buffer(s.rgb, 0) < 0) {
      av_frame_free(&s.rgb);
      return false;
    }
  }
  if (sws_scale(s.sws, f->data, f->linesize, 0, f->height, s.rgb->data, s.rgb->linesize) !=
      s.height)
    return false;
  const size_t row = static_cast<size_t>(s.width) * 3;
  for (int y = 0; y < s.height; ++y)
    std::memcpy(out + row * static_cast<size_t>(s.height - 1 - y),
                s.rgb->data[0] + static_cast<ptrdiff_t>(y) * s.rgb->linesize[0], row);
  return true;
}

HRESULT SyncReader::deliver(Stream& s, INSSBuffer** sample, QWORD* time, QWORD* duration,
                            DWORD* flags) {
  Pending& p = s.out.front();
  SampleBuffer* buf = nullptr;
  int64_t t = p.time;
  int64_t d = p.duration;
  if (s.compressed) {
    buf = SampleBuffer::create(static_cast<DWORD>(p.data.size()));
    if (!buf) return E_OUTOFMEMORY;
    if (!p.data.empty()) std::memcpy(buf->data(), p.data.data(), p.data.size());
    buf->SetLength(static_cast<DWORD>(p.data.size()));
    s.out.pop_front();
  } else if (s.video) {
    buf = SampleBuffer::create(s.pictures);
    if (!buf) return E_OUTOFMEMORY;
    if (!convert_picture(s, p.frame, buf->data())) std::memset(buf->data(), 0, s.max_sample);
    buf->SetLength(s.max_sample);
    s.out.pop_front();
  } else {
    const size_t left = p.data.size() - p.offset;
    size_t n = std::min<size_t>(left, s.max_sample);
    n -= n % static_cast<size_t>(s.block);
    if (n == 0) n = left;
    buf = SampleBuffer::create(static_cast<DWORD>(n));
    if (!buf) return E_OUTOFMEMORY;
    std::memcpy(buf->data(), p.data.data() + p.offset, n);
    buf->SetLength(static_cast<DWORD>(n));
    const int64_t first = static_cast<int64_t>(p.offset / static_cast<size_t>(s.block));
    t = p.time + av_rescale_rnd(first, 10000000, s.rate, AV_ROUND_NEAR_INF);
    d = av_rescale_rnd(static_cast<int64_t>(n) / s.block, 10000000, s.rate, AV_ROUND_NEAR_INF);
    p.offset += n;
    if (p.offset >= p.data.size()) s.out.pop_front();
  }
  *sample = buf;
  if (time) *time = static_cast<QWORD>(std::max<int64_t>(t, 0));
  if (duration) *duration = static_cast<QWORD>(std::max<int64_t>(d, 0));
  if (flags) *flags = 0;
  return S_OK;
}

HRESULT SyncReader::next_sample(WORD stream, INSSBuffer** sample, QWORD* time,
                                QWORD* duration, DWORD* flags, DWORD* output,
                                WORD* stream_out) {
  if (!ic_) return NS_E_INVALID_REQUEST;
  Stream* s = nullptr;
  if (stream == 0) {
    // The earliest pending sample of all selected streams.
    for (auto& c : streams_) {
      if (c->selection == WMT_OFF || !fill(*c)) continue;
      if (!s || c->out.front().time < s->out.front().time) s = c.get();
    }
    if (!s) return NS_E_NO_MORE_SAMPLES;
  } else {
    s = by_number(stream);
    if (!s || s->selection == WMT_OFF) return NS_E_INVALID_REQUEST;
    if (!fill(*s)) return NS_E_NO_MORE_SAMPLES;
  }
  const bool key = s->out.front().key;
  HRESULT hr = deliver(*s, sample, time, duration, flags);
  if (FAILED(hr)) return hr;
  if (flags && key) *flags |= WM_SF_CLEANPOINT;
  if (output) {
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i].get() == s) *output = static_cast<DWORD>(i);
  }
  if (stream_out) *stream_out = s->number;
  return S_OK;
}

void SyncReader::reset_streams() {
  demux_eof_ = false;
  for (auto& s : streams_) {
    s->clear_queues();
    if (s->dec && s->video) {
      avcodec_flush_buffers(s->dec);
    } else if (s->dec) {
      open_decoder(*s);
      swr_free(&s->swr);
    }
    s->flushed = false;
    s->done = false;
    s->have_pos = false;
    s->next_sample = 0;
    s->last_time = -1;
    s->trimming = false;
    s->seen_first = false;
    s->late = false;
  }
}

void SyncReader::start_trimming(int64_t target) {
  for (auto& s : streams_) {
    s->trimming = true;
    s->target = target;
  }
}

bool SyncReader::reopen() {
  avformat_close_input(&ic_);
  if (open_local_input(path_, "asf", &ic_) < 0) {
    ic_ = nullptr;
    return false;
  }
  if (ic_->nb_streams == 0) return false;
  for (auto& s : streams_) {
    if (static_cast<unsigned>(s->index) >= ic_->nb_streams) return false;
    s->st = ic_->streams[s->index];
  }
  reset_streams();
  return true;
}

// Positions the demuxer at or before `time` (100 ns from the start) on the
// reference stream (the first selected video stream, else the first
// selected stream) and empties every stream's pipeline.
bool SyncReader::seek_to(int64_t time) {
  Stream* ref = nullptr;
  for (auto& s : streams_)
    if (s->selection != WMT_OFF && (!ref || (s->video && !ref->video))) ref = s.get();
  if (!ref) ref = streams_.front().get();
  const int64_t ts =
      ref->start_pts + av_rescale_q(std::max<int64_t>(time, 0), kHns, ref->st->time_base);
  const int r = av_seek_frame(ic_, ref->index, ts, AVSEEK_FLAG_BACKWARD);
  reset_streams();
  return r >= 0;
}

HRESULT SyncReader::set_range(QWORD start, LONGLONG duration) {
  if (!ic_) return NS_E_INVALID_REQUEST;
  if (duration < 0 || start > static_cast<QWORD>(INT64_MAX / 2)) return E_INVALIDARG;
  const auto target = static_cast<int64_t>(start);
  range_end_ = duration > 0 ? target + duration : 0;
  auto rewind = [&]() -> HRESULT {
    if (!seek_to(0) && !reopen()) return E_FAIL;
    start_trimming(target);
    return S_OK;
  };
  if (target == 0) return rewind();
  // Audio decoders need a few packets before their first output after a
  // seek, and the seek lands by the video key-frame index: start at least
  // three audio frames early and go back further while a stream is late.
  int64_t margin = 0;
  for (auto& s : streams_)
    if (!s->video && s->selection != WMT_OFF && s->rate > 0)
      margin = std::max<int64_t>(
          margin, av_rescale(3 * std::max(s->grid, 1024), 10000000, s->rate) + 10000);
  for (int attempt = 0; attempt < kMaxSeekAttempts; ++attempt) {
    const int64_t at = target - margin;
    if (at <= 0) return rewind();
    if (!seek_to(at)) return rewind();
    start_trimming(target);
    bool late = false;
    for (auto& s : streams_) {
      if (s->selection == WMT_OFF || s->compressed || !s->output) continue;
      fill(*s);
      late = late || (s->seen_first && s->late);
    }
    if (!late) return S_OK;
    margin = margin * 2 + 5000000;
  }
  return rewind();
}

}  // namespace

IWMSyncReader* create_sync_reader() {
  return static_cast<IWMSyncReader*>(new (std::nothrow) SyncReader());
}

}  // namespace wmv
