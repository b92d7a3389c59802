// Per-stream decoding of the reader: decoders, the output formats, trimming
// to a position, sample times, the conversion to the output layouts.
#include "reader_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ffmpeg_util.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace wmv {
namespace {

// Millisecond timestamps are within half a millisecond of the frame grid.
constexpr int64_t kGridSnap = 10000;

// Frame length of the WMA v1/v2 decoders: every decoded frame is a multiple
// of it and starts on a multiple of it.
int wma_frame_length(AVCodecID id, int rate) {
  if (rate <= 16000) return 512;
  if (rate <= 22050 || (id == AV_CODEC_ID_WMAV1 && rate <= 32000)) return 1024;
  return 2048;
}

void on_video_frame(Stream& s, AVFrame* frame, const Limits& limits);
void on_audio_frame(Stream& s, AVFrame* frame, const Limits& limits);

void on_frame(Stream& s, AVFrame* frame, const Limits& limits) {
  if (s.video)
    on_video_frame(s, frame, limits);
  else
    on_audio_frame(s, frame, limits);
}

void on_video_frame(Stream& s, AVFrame* frame, const Limits& limits) {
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
    if (static_cast<double>(t) <= static_cast<double>(s.target) - half || (half == 0 && t < s.target)) return;
    s.trimming = false;
  }
  if (limits.range_end && t >= limits.range_end) {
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

void on_audio_frame(Stream& s, AVFrame* frame, const Limits& limits) {
  const int n = frame->nb_samples;
  // Frames that disagree with the announced format (a damaged stream) are
  // dropped rather than resampled.
  if (n <= 0 || frame->sample_rate != s.rate || frame->ch_layout.nb_channels != s.channels) return;
  int64_t pos;
  if (!s.have_pos) {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    pos = pts != AV_NOPTS_VALUE ? av_rescale_q(pts - s.start_pts, s.st->time_base, AVRational{1, s.rate}) : 0;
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
  int64_t end_time = limits.file_end;
  if (limits.range_end && (end_time == 0 || limits.range_end < end_time)) end_time = limits.range_end;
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
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, kLogLevelOffset,
                            nullptr) < 0 ||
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
    case AV_PIX_FMT_YUVJ420P:
      format = AV_PIX_FMT_YUV420P;
      break;
    case AV_PIX_FMT_YUVJ422P:
      format = AV_PIX_FMT_YUV422P;
      break;
    case AV_PIX_FMT_YUVJ444P:
      format = AV_PIX_FMT_YUV444P;
      break;
    case AV_PIX_FMT_YUVJ440P:
      format = AV_PIX_FMT_YUV440P;
      break;
    case AV_PIX_FMT_YUVJ411P:
      format = AV_PIX_FMT_YUV411P;
      break;
    default:
      full_range = false;
      break;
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
  if (sws_scale(s.sws, f->data, f->linesize, 0, f->height, s.rgb->data, s.rgb->linesize) != s.height)
    return false;
  const size_t row = static_cast<size_t>(s.width) * 3;
  for (int y = 0; y < s.height; ++y)
    std::memcpy(out + row * static_cast<size_t>(s.height - 1 - y),
                s.rgb->data[0] + static_cast<ptrdiff_t>(y) * s.rgb->linesize[0], row);
  return true;
}

} // namespace

Stream::~Stream() {
  clear_queues();
  avcodec_free_context(&dec);
  sws_freeContext(sws);
  av_frame_free(&rgb);
  swr_free(&swr);
}

void Stream::clear_queues() {
  for (AVPacket* p : packets) av_packet_free(&p);
  packets.clear();
  queued = 0;
  out.clear();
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

bool setup_stream(Stream& s) {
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
    s.output = std::make_shared<MediaType>(MEDIATYPE_Video, WMMEDIASUBTYPE_RGB24, WMFORMAT_VideoInfo, &vih,
                                           sizeof vih, true, false, image);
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
    s.output = std::make_shared<MediaType>(MEDIATYPE_Audio, WMMEDIASUBTYPE_PCM, WMFORMAT_WaveFormatEx, &wf,
                                           sizeof wf, true, false, static_cast<ULONG>(s.block));
  }
  return true;
}

void decode_packet(Stream& s, AVPacket* p, AVFrame* frame, const Limits& limits) {
  if (s.compressed) {
    if (!p) {
      s.done = true;
      return;
    }
    Pending out;
    const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    out.time = pts != AV_NOPTS_VALUE ? av_rescale_q(pts - s.start_pts, s.st->time_base, kHns) : 0;
    out.duration = av_rescale_q(p->duration, s.st->time_base, kHns);
    out.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    out.data.assign(p->data, p->data + p->size);
    av_packet_free(&p);
    if (s.trimming) {
      if (out.time < s.target || (s.video && !out.key)) return;
      s.trimming = false;
    }
    if (limits.range_end && out.time >= limits.range_end) {
      s.done = true;
      return;
    }
    s.out.push_back(std::move(out));
    return;
  }
  if (!s.dec || !s.output) {
    if (p) {
      av_packet_free(&p);
    } else {
      s.done = true;
    }
    return;
  }
  if (p) {
    avcodec_send_packet(s.dec, p); // a damaged packet is skipped
    av_packet_free(&p);
  } else if (!s.flushed) {
    avcodec_send_packet(s.dec, nullptr);
    s.flushed = true;
  }
  int r;
  while ((r = avcodec_receive_frame(s.dec, frame)) >= 0) {
    on_frame(s, frame, limits);
    av_frame_unref(frame);
  }
  if (s.flushed && r != AVERROR(EAGAIN)) s.done = true;
}

void reset_stream(Stream& s) {
  s.clear_queues();
  if (s.dec && s.video) {
    avcodec_flush_buffers(s.dec);
  } else if (s.dec) {
    open_decoder(s);
    swr_free(&s.swr);
  }
  s.flushed = false;
  s.done = false;
  s.have_pos = false;
  s.next_sample = 0;
  s.last_time = -1;
  s.trimming = false;
  s.seen_first = false;
  s.late = false;
}

void start_trimming(Stream& s, int64_t target) {
  s.trimming = true;
  s.target = target;
}

HRESULT deliver(Stream& s, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags) {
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

} // namespace wmv
