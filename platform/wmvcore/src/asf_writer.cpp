// The writer: FFmpeg's WMV1/WMV2 and WMA v1/v2 encoders and ASF muxer.
//
// Inputs take the runtime's default formats (24-bit BGR rows bottom-up,
// interleaved 16-bit PCM) and are converted here. Audio is gathered into
// whole encoder frames. The WMA encoders lose the first frame and garble
// the last unless they get one silent frame before the PCM and one after
// it, so the writer sends those itself; the file's play duration is then
// set to the exact end of what the caller wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "asf_header.h"
#include "codec_table.h"
#include "factories.h"
#include "ffmpeg_util.h"
#include "sample_buffer.h"
#include "stream_config.h"
#include "utf.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace wmv {

StreamConfig* copy_config(IWMStreamConfig* in);

namespace {

// Bit rates beyond these never reach the encoders: the muxer stores the sum
// of the streams' rates in 32 bits, and WMA refuses absurd rates.
constexpr int64_t kMaxVideoBitrate = 100000000;
constexpr int64_t kMinVideoBitrate = 16000;
constexpr int64_t kMinAudioBitrate = 24000;
constexpr int64_t kMaxAudioBitrate = 320000;

constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

struct Output {
  bool video = false;
  ComPtr<StreamConfig> config;
  AVCodecContext* enc = nullptr;
  AVStream* st = nullptr;
  AVFrame* frame = nullptr;
  // video
  int width = 0, height = 0;
  SwsContext* sws = nullptr;
  int64_t last_pts = INT64_MIN;
  // audio
  int rate = 0, channels = 0, frame_size = 0;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr; // interleaved s16 not yet encoded
  int64_t next_pts = 0;
  int64_t samples_in = 0;

  ~Output() {
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    sws_freeContext(sws);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
  }
};

struct TextAttribute {
  std::u16string name;
  std::string value; // UTF-8
};

class Writer final : public IWMWriter, public IWMHeaderInfo3 {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMWriter) return hand_out<IWMWriter>(this, object);
    if (iid == IID_IWMHeaderInfo) return hand_out<IWMHeaderInfo>(this, object);
    if (iid == IID_IWMHeaderInfo2) return hand_out<IWMHeaderInfo2>(this, object);
    if (iid == IID_IWMHeaderInfo3) return hand_out<IWMHeaderInfo3>(this, object);
    return E_NOINTERFACE;
  }
  WMV_REFCOUNT_IMPL

  // Methods that allocate run their bodies inside guard().
  HRESULT SetProfile(IWMProfile* profile) override {
    return guard([&] { return set_profile(profile); });
  }
  HRESULT SetOutputFilename(LPCWSTR filename) override {
    return guard([&] { return set_output_filename(filename); });
  }
  HRESULT GetInputCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(outs_.size());
    return S_OK;
  }
  HRESULT BeginWriting() override {
    const HRESULT hr = guard([&] { return begin_writing(); });
    // An exception before the file was made leaves the muxer half set up.
    if (FAILED(hr) && !writing_) teardown();
    return hr;
  }
  HRESULT EndWriting() override {
    return guard([&] { return end_writing(); });
  }
  HRESULT AllocateSample(DWORD size, INSSBuffer** sample) override {
    if (!sample) return E_POINTER;
    *sample = SampleBuffer::create(size);
    return *sample ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) override {
    return guard([&] { return write_sample(input, time, flags, sample); });
  }
  HRESULT Flush() override { return writing_ ? S_OK : NS_E_INVALID_REQUEST; }

  // ---- header attributes (strings of the whole file, before writing) ----
  HRESULT GetAttributeCount(WORD stream, WORD* count) override {
    if (!count) return E_POINTER;
    *count = stream == 0 ? static_cast<WORD>(attributes_.size()) : 0;
    return S_OK;
  }
  HRESULT GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    return guard([&] { return get_attribute(stream, name, type, value, length); });
  }
  HRESULT SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override {
    WORD index = 0;
    return AddAttribute(stream, name, &index, type, 0, value, length);
  }
  HRESULT GetCodecInfoCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT AddAttribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type, WORD language,
                       const BYTE* value, DWORD length) override {
    return guard([&] { return add_attribute(stream, name, index, type, language, value, length); });
  }

 private:
  HRESULT set_profile(IWMProfile* profile);
  HRESULT set_output_filename(LPCWSTR filename);
  HRESULT begin_writing();
  HRESULT end_writing();
  HRESULT write_sample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample);
  HRESULT get_attribute(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length);
  HRESULT add_attribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type, WORD language,
                        const BYTE* value, DWORD length);
  ~Writer() {
    if (writing_) EndWriting();
    teardown();
  }
  HRESULT open_encoder(Output& o);
  HRESULT encode(Output& o, AVFrame* frame);
  HRESULT encode_audio(Output& o, int samples, bool silent);
  void teardown();

  std::string path_;
  std::vector<std::unique_ptr<Output>> outs_;
  std::vector<TextAttribute> attributes_;
  AVFormatContext* oc_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool writing_ = false;
};

bool valid_output_config(const StreamConfig& c) {
  if (!c.media_) return false;
  const WM_MEDIA_TYPE& mt = c.media_->record();
  const auto& block = c.media_->block();
  if (c.type_ == MEDIATYPE_Video) {
    if (mt.formattype != WMFORMAT_VideoInfo || block.size() < sizeof(VIDEOINFOHEADER)) return false;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, block.data(), sizeof vih);
    const LONG w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight;
    return video_codec_by_fourcc(vih.bmiHeader.biCompression) && w > 0 && h > 0 && w % 2 == 0 && w <= 8192 &&
           h <= 8192;
  }
  if (c.type_ == MEDIATYPE_Audio) {
    if (mt.formattype != WMFORMAT_WaveFormatEx || block.size() < sizeof(WAVEFORMATEX)) return false;
    WAVEFORMATEX wf;
    std::memcpy(&wf, block.data(), sizeof wf);
    return audio_codec_by_tag(wf.wFormatTag) && wf.nSamplesPerSec >= 8000 && wf.nSamplesPerSec <= 48000 &&
           (wf.nChannels == 1 || wf.nChannels == 2);
  }
  return false;
}

HRESULT Writer::set_profile(IWMProfile* profile) {
  if (!profile) return E_POINTER;
  if (writing_) return NS_E_INVALID_REQUEST;
  DWORD count = 0;
  HRESULT hr = profile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return E_INVALIDARG;
  std::vector<std::unique_ptr<Output>> outs;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMStreamConfig> in;
    hr = profile->GetStream(i, in.put());
    if (FAILED(hr)) return hr;
    auto o = std::make_unique<Output>();
    o->config.reset(copy_config(in.get()));
    if (!o->config) return E_OUTOFMEMORY;
    o->video = o->config->type_ == MEDIATYPE_Video;
    if (!valid_output_config(*o->config)) return E_INVALIDARG;
    outs.push_back(std::move(o));
  }
  outs_ = std::move(outs);
  return S_OK;
}

HRESULT Writer::set_output_filename(LPCWSTR filename) {
  if (!filename) return E_POINTER;
  if (writing_) return NS_E_INVALID_REQUEST;
  std::string path = to_utf8(filename);
  if (path.empty()) return E_INVALIDARG;
  // The file itself is made only when writing begins; its folder must be
  // there and writable now, so that the caller learns of a bad name early.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  if (access(dir.c_str(), W_OK) != 0) return kAccessDenied;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kAccessDenied;
  path_ = std::move(path);
  return S_OK;
}

HRESULT Writer::add_attribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type, WORD,
                              const BYTE* value, DWORD length) {
  if (!name || (!value && length)) return E_POINTER;
  if (writing_) return NS_E_INVALID_REQUEST; // the header is already written
  if (stream != 0 || type != WMT_TYPE_STRING) return E_INVALIDARG;
  // The value is UTF-16 up to its first zero unit, within `length` bytes.
  std::u16string text;
  for (DWORD i = 0; i + 1 < length; i += 2) {
    char16_t u;
    std::memcpy(&u, value + i, 2);
    if (u == 0) break;
    text.push_back(u);
  }
  attributes_.push_back({std::u16string(name, utf16_length(name)), to_utf8(text)});
  if (index) *index = static_cast<WORD>(attributes_.size() - 1);
  return S_OK;
}

HRESULT Writer::get_attribute(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                              WORD* length) {
  if (!stream || !name || !length) return E_POINTER;
  if (*stream != 0) return ASF_E_NOTFOUND;
  const std::u16string wanted(name, utf16_length(name));
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it) {
    if (it->name != wanted) continue;
    std::u16string text = to_utf16(it->value);
    text.push_back(u'\0');
    const size_t bytes = text.size() * 2;
    if (bytes > 0xFFFF) return E_FAIL;
    if (type) *type = WMT_TYPE_STRING;
    if (!value) {
      *length = static_cast<WORD>(bytes);
      return S_OK;
    }
    if (*length < bytes) {
      *length = static_cast<WORD>(bytes);
      return ASF_E_BUFFERTOOSMALL;
    }
    std::memcpy(value, text.data(), bytes);
    *length = static_cast<WORD>(bytes);
    return S_OK;
  }
  return ASF_E_NOTFOUND;
}

HRESULT Writer::open_encoder(Output& o) {
  const auto& block = o.config->media_->block();
  if (o.video) {
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, block.data(), sizeof vih);
    const VideoCodec* vc = video_codec_by_fourcc(vih.bmiHeader.biCompression);
    const AVCodec* codec = avcodec_find_encoder(vc->id);
    if (!codec || !(o.enc = avcodec_alloc_context3(codec))) return E_FAIL;
    o.width = vih.bmiHeader.biWidth;
    o.height = vih.bmiHeader.biHeight;
    const double fps = vih.AvgTimePerFrame > 0 ? 1e7 / double(vih.AvgTimePerFrame) : 25.0;
    // Rate control takes its frame rate from the time base: one tick per
    // frame (100/2997 for 29.97), never milliseconds.
    o.enc->time_base = av_inv_q(av_d2q(fps, 100000));
    o.enc->framerate = av_inv_q(o.enc->time_base);
    o.enc->width = o.width;
    o.enc->height = o.height;
    o.enc->pix_fmt = AV_PIX_FMT_YUV420P;
    const int64_t rate = vih.dwBitRate ? vih.dwBitRate : o.config->bitrate_;
    o.enc->bit_rate = std::clamp<int64_t>(rate ? rate : 1000000, kMinVideoBitrate, kMaxVideoBitrate);
    o.enc->gop_size = o.config->key_spacing_ > 0
                          ? std::max(1, int(std::lround(double(o.config->key_spacing_) / 1e7 * fps)))
                          : std::max(1, int(std::lround(5 * fps)));
    o.enc->max_b_frames = 0;
    o.enc->thread_count = 1;
    o.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  } else {
    WAVEFORMATEX wf;
    std::memcpy(&wf, block.data(), sizeof wf);
    const AudioCodec* ac = audio_codec_by_tag(wf.wFormatTag);
    const AVCodec* codec = avcodec_find_encoder(ac->id);
    if (!codec || !(o.enc = avcodec_alloc_context3(codec))) return E_FAIL;
    o.rate = int(wf.nSamplesPerSec);
    o.channels = wf.nChannels;
    o.enc->sample_rate = o.rate;
    av_channel_layout_default(&o.enc->ch_layout, o.channels);
    o.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    o.enc->bit_rate =
        std::clamp<int64_t>(int64_t{wf.nAvgBytesPerSec} * 8, kMinAudioBitrate, kMaxAudioBitrate);
    o.enc->time_base = AVRational{1, o.rate};
    o.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  o.enc->log_level_offset = kLogLevelOffset;
  if (avcodec_open2(o.enc, o.enc->codec, nullptr) < 0) return E_FAIL;
  // Only after opening: before it the encoder has not made its extradata.
  if (!(o.st = avformat_new_stream(oc_, nullptr))) return E_OUTOFMEMORY;
  if (avcodec_parameters_from_context(o.st->codecpar, o.enc) < 0) return E_FAIL;
  o.st->time_base = o.enc->time_base;
  if (!(o.frame = av_frame_alloc())) return E_OUTOFMEMORY;
  if (o.video) {
    o.frame->format = AV_PIX_FMT_YUV420P;
    o.frame->width = o.width;
    o.frame->height = o.height;
    if (av_frame_get_buffer(o.frame, 0) < 0) return E_OUTOFMEMORY;
    o.sws = sws_getContext(o.width, o.height, AV_PIX_FMT_BGR24, o.width, o.height, AV_PIX_FMT_YUV420P,
                           SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!o.sws) return E_FAIL;
  } else {
    o.frame_size = o.enc->frame_size > 0 ? o.enc->frame_size : 2048;
    o.frame->format = AV_SAMPLE_FMT_FLTP;
    o.frame->nb_samples = o.frame_size;
    o.frame->sample_rate = o.rate;
    if (av_channel_layout_copy(&o.frame->ch_layout, &o.enc->ch_layout) < 0 ||
        av_frame_get_buffer(o.frame, 0) < 0)
      return E_OUTOFMEMORY;
    if (!(o.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, o.channels, o.frame_size * 2)))
      return E_OUTOFMEMORY;
    if (swr_alloc_set_opts2(&o.swr, &o.enc->ch_layout, AV_SAMPLE_FMT_FLTP, o.rate, &o.enc->ch_layout,
                            AV_SAMPLE_FMT_S16, o.rate, kLogLevelOffset, nullptr) < 0 ||
        swr_init(o.swr) < 0)
      return E_FAIL;
  }
  return S_OK;
}

HRESULT Writer::begin_writing() {
  if (writing_) return NS_E_INVALID_REQUEST;
  if (outs_.empty() || path_.empty()) return NS_E_INVALID_REQUEST;
  HRESULT hr = S_OK;
  if (avformat_alloc_output_context2(&oc_, nullptr, "asf", nullptr) < 0 || !oc_) {
    oc_ = nullptr;
    return E_FAIL;
  }
  // Negative times stay negative: the leading silent audio frame must keep
  // its place before sample 0.
  oc_->avoid_negative_ts = 0;
  // No tool or time stamps of our own in the file: the header holds only
  // what the caller asked for, and equal input gives equal bytes.
  oc_->flags |= AVFMT_FLAG_BITEXACT;
  // Metadata goes in before the header is written; later changes would
  // corrupt the file at the trailer.
  for (const TextAttribute& a : attributes_) {
    const std::string name = to_utf8(a.name);
    const char* key = name == "Title"         ? "title"
                      : name == "Author"      ? "author"
                      : name == "Copyright"   ? "copyright"
                      : name == "Description" ? "comment"
                      : name == "WM/Genre"    ? "genre"
                                              : name.c_str();
    av_dict_set(&oc_->metadata, key, a.value.c_str(), 0);
  }
  for (auto& o : outs_)
    if (FAILED(hr = open_encoder(*o))) break;
  if (SUCCEEDED(hr) && !(pkt_ = av_packet_alloc())) hr = E_OUTOFMEMORY;
  // A real file, not a pipe: the muxer seeks back for the header and index.
  if (SUCCEEDED(hr) && open_local_output(path_, &oc_->pb) < 0) hr = kAccessDenied;
  if (SUCCEEDED(hr) && avformat_write_header(oc_, nullptr) < 0) hr = E_FAIL;
  if (FAILED(hr)) {
    const bool made_file = oc_ && oc_->pb;
    teardown();
    if (made_file) std::remove(path_.c_str());
    return hr;
  }
  writing_ = true;
  // One silent frame just before sample 0.
  for (auto& o : outs_) {
    if (o->video) continue;
    o->next_pts = -o->frame_size;
    if (FAILED(hr = encode_audio(*o, o->frame_size, true))) break;
  }
  return hr;
}

HRESULT Writer::encode(Output& o, AVFrame* frame) {
  if (avcodec_send_frame(o.enc, frame) < 0) return E_FAIL;
  int r;
  while ((r = avcodec_receive_packet(o.enc, pkt_)) >= 0) {
    pkt_->stream_index = o.st->index;
    // The muxer chose its own stream time base at the header.
    av_packet_rescale_ts(pkt_, o.enc->time_base, o.st->time_base);
    if (av_interleaved_write_frame(oc_, pkt_) < 0) return E_FAIL;
  }
  return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? S_OK : E_FAIL;
}

// Encodes `samples` (at most one frame) from the queue, zero-padded to a
// whole frame; `silent` encodes a frame of silence instead.
HRESULT Writer::encode_audio(Output& o, int samples, bool silent) {
  if (av_frame_make_writable(o.frame) < 0) return E_FAIL;
  for (int c = 0; c < o.channels; ++c)
    std::memset(o.frame->extended_data[c], 0, size_t(o.frame_size) * sizeof(float));
  if (!silent && samples > 0) {
    std::vector<int16_t> pcm(size_t(samples) * size_t(o.channels));
    void* dst[1] = {pcm.data()};
    if (av_audio_fifo_read(o.fifo, dst, samples) != samples) return E_FAIL;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm.data())};
    if (swr_convert(o.swr, o.frame->extended_data, samples, in, samples) != samples) return E_FAIL;
  }
  o.frame->nb_samples = o.frame_size;
  o.frame->pts = o.next_pts;
  o.next_pts += o.frame_size;
  return encode(o, o.frame);
}

HRESULT Writer::write_sample(DWORD input, QWORD time, DWORD, INSSBuffer* sample) {
  if (!sample) return E_POINTER;
  if (!writing_) return NS_E_INVALID_REQUEST;
  if (input >= outs_.size()) return E_INVALIDARG;
  Output& o = *outs_[input];
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = sample->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (o.video) {
    const int stride = o.width * 3;
    if (!data || length != DWORD(stride) * DWORD(o.height)) return E_INVALIDARG;
    if (time > QWORD(INT64_MAX)) return E_INVALIDARG;
    const int64_t pts = av_rescale_q_rnd(int64_t(time), kHns, o.enc->time_base, AV_ROUND_NEAR_INF);
    // The encoder refuses a time that does not move forward.
    if (pts <= o.last_pts) return E_INVALIDARG;
    if (av_frame_make_writable(o.frame) < 0) return E_FAIL;
    // Bottom-up rows: start at the last row with a negative stride.
    const uint8_t* src[4] = {data + size_t(stride) * size_t(o.height - 1), nullptr, nullptr, nullptr};
    const int src_stride[4] = {-stride, 0, 0, 0};
    sws_scale(o.sws, src, src_stride, 0, o.height, o.frame->data, o.frame->linesize);
    o.frame->pts = pts;
    hr = encode(o, o.frame);
    if (SUCCEEDED(hr)) o.last_pts = pts;
    return hr;
  }
  const DWORD block = DWORD(2 * o.channels);
  if (length % block != 0 || (length && !data)) return E_INVALIDARG;
  const int n = int(length / block);
  void* in[1] = {data};
  if (n > 0 && av_audio_fifo_write(o.fifo, in, n) != n) return E_OUTOFMEMORY;
  o.samples_in += n;
  while (av_audio_fifo_size(o.fifo) >= o.frame_size)
    if (FAILED(hr = encode_audio(o, o.frame_size, false))) return hr;
  return S_OK;
}

HRESULT Writer::end_writing() {
  if (!writing_) return NS_E_INVALID_REQUEST;
  writing_ = false;
  HRESULT hr = S_OK;
  int64_t end = 0; // 100 ns
  for (auto& o : outs_) {
    if (o->video) {
      if (FAILED(encode(*o, nullptr))) hr = E_FAIL;
      if (o->last_pts != INT64_MIN)
        end = std::max(end, av_rescale_q(o->last_pts + 1, o->enc->time_base, kHns));
    } else {
      // Whole frames may still wait when a write failed half way (out of
      // memory); encode_audio takes at most one frame at a time.
      bool drained = true;
      while (drained && av_audio_fifo_size(o->fifo) >= o->frame_size)
        drained = SUCCEEDED(encode_audio(*o, o->frame_size, false));
      const int left = av_audio_fifo_size(o->fifo);
      if (!drained || (left > 0 && FAILED(encode_audio(*o, left, false)))) hr = E_FAIL;
      if (FAILED(encode_audio(*o, o->frame_size, true)) || FAILED(encode(*o, nullptr))) hr = E_FAIL;
      end = std::max(end, av_rescale(o->samples_in, 10000000, o->rate));
    }
  }
  if (av_write_trailer(oc_) < 0) hr = E_FAIL;
  if (avio_closep(&oc_->pb) < 0) hr = E_FAIL;
  teardown();
  // The decoders deliver whole frames: the play duration tells readers
  // where the caller's data really ends.
  if (SUCCEEDED(hr) && !patch_play_duration(path_, uint64_t(end))) hr = E_FAIL;
  return hr;
}

void Writer::teardown() {
  for (auto& o : outs_) {
    av_frame_free(&o->frame);
    avcodec_free_context(&o->enc);
    sws_freeContext(o->sws);
    o->sws = nullptr;
    swr_free(&o->swr);
    if (o->fifo) av_audio_fifo_free(o->fifo);
    o->fifo = nullptr;
    o->st = nullptr;
    o->last_pts = INT64_MIN;
    o->next_pts = 0;
    o->samples_in = 0;
  }
  av_packet_free(&pkt_);
  if (oc_) {
    if (oc_->pb) avio_closep(&oc_->pb);
    avformat_free_context(oc_);
    oc_ = nullptr;
  }
}

} // namespace

IWMWriter* create_writer() {
  return static_cast<IWMWriter*>(new (std::nothrow) Writer());
}

} // namespace wmv
