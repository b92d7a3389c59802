// The synchronous reader's COM front end: IWMSyncReader, IWMHeaderInfo and
// the read-only IWMProfile over one ASF file, its demuxing and positioning.
//
// One demuxer serves every selected stream. Packets read for a stream other
// than the one asked for wait in that stream's queue, so streams can be read
// in any order. Each stream decodes, trims and converts its own samples
// (reader_stream.cpp); video is converted to bottom-up BGR24 only when it is
// handed out, so that frames skipped while positioning cost no conversion.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "asf_header.h"
#include "factories.h"
#include "ffmpeg_util.h"
#include "profile_reading.h"
#include "reader_stream.h"
#include "stream_config.h"
#include "utf.h"

namespace wmv {
namespace {

// Packets waiting for a stream that is not being read are kept up to this
// many bytes; beyond it the oldest go, so that a caller reading one stream
// of a long file for hours cannot exhaust memory.
constexpr size_t kMaxQueuedBytes = 256u << 20;
constexpr int kMaxSeekAttempts = 8;

struct Attribute {
  std::u16string name;
  WMT_ATTR_DATATYPE type;
  std::vector<uint8_t> value;
};

class SyncReader final : public IWMSyncReader, public IWMHeaderInfo, public ProfileReading<SyncReader> {
 public:
  SyncReader() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMSyncReader) return hand_out<IWMSyncReader>(this, object);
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
  HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                        DWORD* output, WORD* stream_out) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    return guard([&] { return next_sample(stream, sample, time, duration, flags, output, stream_out); });
  }
  HRESULT SetStreamsSelected(WORD count, WORD* streams, WMT_STREAM_SELECTION* selections) override;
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
    if (!s.output) return NS_E_INVALID_DATA; // no decoder or no usable format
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
    return NS_E_INVALID_REQUEST; // a reader's header is read-only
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
  HRESULT next_sample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                      DWORD* output, WORD* stream_out);
  HRESULT get_attribute(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length);
  void add_attributes(const AsfFileInfo& info);
  bool read_one();
  bool fill(Stream& s);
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
  int64_t range_end_ = 0; // 100 ns; 0 means to the end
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
    s->number = (id >= 1 && id <= 127 && !by_number(static_cast<WORD>(id))) ? static_cast<WORD>(id) : 0;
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

HRESULT SyncReader::get_attribute(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                  WORD* length) {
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

HRESULT SyncReader::SetStreamsSelected(WORD count, WORD* streams, WMT_STREAM_SELECTION* selections) {
  if (!streams || !selections) return E_POINTER;
  if (!ic_) return NS_E_INVALID_REQUEST;
  for (WORD i = 0; i < count; ++i)
    if (!by_number(streams[i]) || selections[i] < WMT_OFF || selections[i] > WMT_ON) return E_INVALIDARG;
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
    decode_packet(s, p, frame_, Limits{range_end_, file_end_});
  }
  return true;
}

HRESULT SyncReader::next_sample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                                DWORD* output, WORD* stream_out) {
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
  for (auto& s : streams_) reset_stream(*s);
}

void SyncReader::start_trimming(int64_t target) {
  for (auto& s : streams_) wmv::start_trimming(*s, target);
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
  const int64_t ts = ref->start_pts + av_rescale_q(std::max<int64_t>(time, 0), kHns, ref->st->time_base);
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
      margin = std::max<int64_t>(margin, av_rescale(3 * std::max(s->grid, 1024), 10000000, s->rate) + 10000);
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

} // namespace

IWMSyncReader* create_sync_reader() {
  return static_cast<IWMSyncReader*>(new (std::nothrow) SyncReader());
}

} // namespace wmv
