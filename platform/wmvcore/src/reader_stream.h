// One stream of the reader and its decoding: what the COM front end
// (sync_reader.cpp) hands each stream's packets to, and takes samples from.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sample_buffer.h"
#include "stream_config.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct SwsContext;
struct SwrContext;

namespace wmv {

struct Pending {
  AVFrame* frame = nullptr;  // video: decoded picture
  std::vector<uint8_t> data; // audio: s16 PCM; compressed: packet bytes
  size_t offset = 0;         // audio: bytes already handed out
  int64_t time = 0;          // 100 ns from the start of the presentation
  int64_t duration = 0;
  bool key = false;

  Pending() = default;
  Pending(Pending&& o) noexcept
      : frame(o.frame),
        data(std::move(o.data)),
        offset(o.offset),
        time(o.time),
        duration(o.duration),
        key(o.key) {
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
  std::shared_ptr<const MediaType> output; // null: no usable decoded output
  DWORD max_sample = 0;

  int64_t start_pts = 0; // stream time base
  // video
  int width = 0, height = 0;
  double frame_dur = 0; // 100 ns, 0 when the rate is unknown
  SwsContext* sws = nullptr;
  int sws_width = 0, sws_height = 0; // the picture `sws` converts from
  AVPixelFormat sws_format = AV_PIX_FMT_NONE;
  AVFrame* rgb = nullptr; // conversion target, padded and aligned by FFmpeg
  std::shared_ptr<BufferPool> pictures;
  // audio
  int rate = 0, channels = 0, block = 0;
  int grid = 0; // samples per codec frame; frame starts lie on this grid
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
  bool flushed = false; // null packet sent to the decoder
  bool done = false;
  bool have_pos = false;
  int64_t next_sample = 0;
  int64_t last_time = -1;
  // positioning
  bool trimming = false;
  int64_t target = 0; // 100 ns
  bool seen_first = false;
  bool late = false; // the first decoded sample came after the target

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();
  void clear_queues();
};

// Where the samples handed out end, in 100 ns from the start; 0 is no limit.
struct Limits {
  int64_t range_end = 0; // the end of the range SetRange asked for
  // Where the presentation ends by the header: decoders hand out whole
  // frames, and audio past this point is padding.
  int64_t file_end = 0;
};

// Opens a fresh decoder for the stream (none when FFmpeg has no decoder or
// it fails to open).
void open_decoder(Stream& s);

// Opens the decoder and sets the stream's output format; false when the
// stream has no usable decoded output (no decoder, a size or rate out of
// bounds).
bool setup_stream(Stream& s);

// Takes one packet of the stream (owned; null is the end of its data) and
// queues what it gives in `s.out`: the packet itself for compressed
// reading, else the decoded frames, trimmed to `s.target` while trimming
// and cut at the limits. `frame` is scratch space.
void decode_packet(Stream& s, AVPacket* p, AVFrame* frame, const Limits& limits);

// Empties the stream's pipeline for a new position.
void reset_stream(Stream& s);

// The next samples handed out start at `target` (100 ns).
void start_trimming(Stream& s, int64_t target);

// Hands out the first pending sample of the stream (`s.out` not empty) as a
// new buffer: video converted to bottom-up BGR24, audio at most one
// maximum-size sample of PCM.
HRESULT deliver(Stream& s, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags);

} // namespace wmv
