// zor encode: any input FFmpeg opens into a ZOR file.
//
// Three stages overlap, joined by bounded queues: the reader thread demuxes
// and decodes (audio is resampled there to 16-bit PCM), the converter thread
// turns pictures into ZOR frames, and the calling thread codes and writes.
// With -j N the coding is spread over N threads in runs of frames (a frame
// is coded from its own pixels and those of the source frame before it,
// nothing else), and the calling thread appends the coded frames in their
// order with the audio between them where it came; the file is byte for
// byte the one -j 1 writes.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <condition_variable>
#include <csignal>

#include "commands.h"
#include "common.h"
#include "layout.h"
#include "queue.h"
#include "zormedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

namespace zorcli {

// Runs an encode from option checks to the closing summary. run_encode opens the input and
// decoders, starts a reader and a converter thread, and does the writing itself; each picture or
// block of sound travels as one Event through the decoded queue and then the converted one. A
// closed queue is how a stage learns that its input has ended. Shared carries the first failure,
// and the threads are joined before that failure is thrown. With several jobs, Coder's workers
// finish runs in any order and a pending list restores the file order.
const char* zor_status_text(int32_t status) {
  switch (status) {
    case ZOR_OK:
      return "ok";
    case ZOR_ERROR_CREATE:
      return "cannot be created";
    case ZOR_ERROR_WRITE:
      return "could not be written whole (disk full?)";
    case ZOR_ERROR_MEMORY:
      return "out of memory";
    case ZOR_ERROR_ARGUMENT:
      return "format not usable";
    case ZOR_ERROR_NOT_ZOR:
      return "not a ZOR file";
    case ZOR_ERROR_VERSION:
      return "needs a newer reader";
    case ZOR_ERROR_OPEN:
      return "cannot be opened";
    case ZOR_ERROR_READ:
      return "damaged or cut short";
    default:
      return "unknown failure";
  }
}

namespace {

// av_frame_free wants the address of the pointer and nulls it; here that is the local copy, which
// is enough because unique_ptr drops its own.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The one item type of both queues. The video flag says which fields count: a picture arrives with
// frame set, and the converter fills picture and releases frame, while sound passes through the
// converter unchanged.
struct Event {
  bool video = false;
  FramePtr frame;           // video, as decoded
  Picture picture;          // video, in ZOR layout
  std::vector<uint8_t> pcm; // audio: interleaved s16
  // Counted per channel, so pcm holds samples * channels * 2 bytes: 1024 samples in stereo are
  // 4096 bytes.
  int32_t samples = 0;
};

// Everything the stages share. The first failure is kept and every queue
// is closed, so that each stage ends.
struct Shared {
  // Guards error and error_status. The failed flag is atomic because the reader loop and the
  // interrupt callback poll it without the lock.
  std::mutex mutex;
  std::string error;
  int error_status = 0;
  std::atomic<bool> failed{false};
  BoundedQueue<Event> decoded{8}, converted{8};

  // Can be called from any stage. Later failures, often just consequences of the first, do not
  // replace its text; this relies on a non-empty text, since an empty one leaves the slot open.
  // Closing both queues wakes stages blocked on either side.
  void fail(int status, const std::string& text) {
    {
      std::lock_guard lock(mutex);
      if (error.empty()) {
        error = text;
        error_status = status;
      }
    }
    failed = true;
    decoded.close();
    converted.close();
  }
};

// FFmpeg polls this while it blocks on input, and a non-zero result makes the call give up.
// Without it a stalled source could hold the reader in av_read_frame, and the join at the end of
// run_encode would hang.
int interrupt_cb(void* opaque) {
  const auto* shared = static_cast<const Shared*>(opaque);
  return stop_requested() || shared->failed.load();
}

// The answer changes three things in run_encode: a capture gets no estimated frame total, has its
// dropped frames counted, and ends with status 0 when a signal stops it.
bool is_capture(const AVInputFormat* f) {
  if (!f) return false;
  if (std::strcmp(f->name, "lavfi") == 0) return true;
  if (!f->priv_class) return false;
  const AVClassCategory c = f->priv_class->category;
  return c == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT || c == AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT ||
         c == AV_CLASS_CATEGORY_DEVICE_INPUT;
}

// Owns the FFmpeg objects, so an exception during setup still releases what was opened. The free
// functions accept pointers that are still null, as for a file without sound.
struct Input {
  AVFormatContext* fmt = nullptr;
  AVCodecContext *vdec = nullptr, *adec = nullptr;
  SwrContext* swr = nullptr;
  int vstream = -1, astream = -1;
  ~Input() {
    swr_free(&swr);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&fmt);
  }
};

// Relies on fail_input not returning, since the code after each check uses the result. The caller
// owns the returned context.
AVCodecContext* open_decoder(AVStream* st, const std::string& input) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) fail_input(input + ": no decoder for " + avcodec_get_name(st->codecpar->codec_id));
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) fail_input("out of memory");
  avcodec_parameters_to_context(c, st->codecpar);
  c->pkt_timebase = st->time_base;
  // 0 lets FFmpeg choose the number of decoding threads.
  c->thread_count = 0;
  const int r = avcodec_open2(c, codec, nullptr);
  if (r < 0) {
    // Nobody else owns the context yet, so it is freed before fail_input leaves the function.
    avcodec_free_context(&c);
    fail_input(input + ": cannot open the decoder: " + av_error_text(r));
  }
  return c;
}

// The settings that the first decoded picture fixes.
struct VideoFormat {
  // Written by the converter before it pushes the first picture and read by the calling thread
  // after it has popped one, so the queue orders the accesses and no lock is needed.
  uint32_t width = 0, height = 0, bpp = 0;
  bool alpha = false;
};

// A run of consecutive frames coded by one worker thread. The coder keeps
// no state from frame to frame and codes each frame against the previous
// source frame, so a run only needs the frame before it (none when it
// starts on a key frame): runs shorter than a key-frame group spread the
// work evenly over the threads and give the same bytes.
struct Group {
  // Null makes the worker code the first frame without a reference, which is how a key frame comes
  // about.
  std::shared_ptr<Picture> before;
  // Shared pointers because the last picture of one run is also the reference of the next, which
  // another worker may be coding at the same time.
  std::vector<std::shared_ptr<Picture>> frames;
  // Kept apart from frames.size() because the worker clears frames, while the writer still needs
  // the count to recognise the last frame of the run.
  size_t count = 0;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint32_t> codings;
  // Guarded by the Coder's mutex. Once it is seen set, the worker no longer touches the group and
  // the payloads can be read without a lock.
  bool done = false;
};
// With a key interval of 30 the runs hold 8, 8, 8 and 6 frames, as a key frame also ends the run
// before it.
constexpr size_t kRunFrames = 8;

// A pool of workers that take whole runs from a queue. Runs may finish out of order; the caller
// asks about each one through wait or is_done and puts them in order itself.
class Coder {
 public:
  Coder(int jobs, uint32_t w, uint32_t h, uint32_t bpp, int method)
      : w_(w), h_(h), bpp_(bpp), method_(method) {
    // Started in the body, when the queue, mutex and condition variable declared below are already
    // constructed; the workers use them at once.
    for (int i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
  }
  // Closing the queue ends the workers' pop loops. Destroying a thread that has not been joined
  // would terminate the program.
  ~Coder() {
    queue_.close();
    for (auto& t : threads_) t.join();
  }
  // After this call the group belongs to a worker, so the caller must add no more frames to it.
  void submit(std::shared_ptr<Group> g) { queue_.push(std::move(g)); }
  // Blocks forever on a group that was never submitted, so the run being filled must be submitted
  // before anyone waits for it.
  void wait(Group& g) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return g.done; });
  }
  bool is_done(Group& g) {
    std::lock_guard lock(mutex_);
    return g.done;
  }

 private:
  void work() {
    const size_t fs = size_t(w_) * h_ * bytes_per_pixel(bpp_);
    std::vector<uint8_t> out(fs);
    std::shared_ptr<Group> g;
    while (queue_.pop(g)) {
      const size_t n = g->frames.size();
      g->payloads.resize(n);
      g->codings.resize(n);
      for (size_t i = 0; i < n; ++i) {
        // Inside a run the reference is the source picture before, not a decoded result, so a
        // worker needs nothing from the other workers.
        const Picture* ref = i == 0 ? g->before.get() : g->frames[i - 1].get();
        int32_t coding = 0;
        const uint32_t len = zor_encode(out.data(), g->frames[i]->pixels.data(),
                                        ref ? ref->pixels.data() : nullptr, w_, h_, bpp_, method_, &coding);
        g->payloads[i].assign(out.data(), out.data() + len);
        g->codings[i] = uint32_t(coding);
      }
      // The pictures go before done is set, since only the much awaited payloads are needed from
      // here on. One that the next run uses as its reference lives on through its shared pointer.
      g->before.reset();
      g->frames.clear();
      {
        // Set under the mutex that wait holds while testing it; otherwise a waiter could miss the
        // notification between its test and its sleep.
        std::lock_guard lock(mutex_);
        g->done = true;
      }
      done_.notify_all();
    }
  }

  uint32_t w_, h_, bpp_;
  int method_;
  // Larger than the number of runs that can be open: with the maximum of 256 jobs the caller holds
  // back beyond 2 * 256 + 1 = 513.
  BoundedQueue<std::shared_ptr<Group>> queue_{1024};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable done_;
};

} // namespace

// Returns 0, or 128 plus the signal number when a signal stopped a non-capture input. Failures
// leave as exceptions, after the output has been discarded if the stages had started.
int run_encode(const EncodeOptions& o) {
  if (o.method < 1 || o.method > 4) fail_usage("--method must be 1 to 4");
  if (o.jobs < 1 || o.jobs > 256) fail_usage("--jobs must be 1 to 256");
  // 0 gets through and means that no interval was given; one is then derived from the frame rate.
  if (o.key_interval < 0) fail_usage("--key-interval must be at least 1");
  if (o.bpp != 0 && !depth_supported(o.bpp)) fail_usage("--bpp must be 8, 15, 16, 24 or 32");
  // 0 means no limit. The isfinite test is needed for NaN, which is not below 0 and would pass the
  // first test.
  if (o.duration < 0 || !std::isfinite(o.duration))
    fail_usage("--duration must be a number of seconds above 0");

  avdevice_register_all();
  av_log_set_level(AV_LOG_ERROR);
  install_stop_handlers();

  // Declared before the input so that it is destroyed after it: the format context keeps a pointer
  // to it for the interrupt callback.
  Shared shared;
  Input in;
  const AVInputFormat* iformat = nullptr;
  if (!o.format.empty()) {
    iformat = av_find_input_format(o.format.c_str());
    if (!iformat) fail_usage("unknown input format '" + o.format + "'");
  }
  AVDictionary* opts = nullptr;
  for (const auto& kv : o.input_options) {
    // Splits at the first '=', so the value may contain more of them: a=b=c gives the key a and
    // the value b=c.
    const auto eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) fail_usage("--input-option takes KEY=VALUE, not '" + kv + "'");
    av_dict_set(&opts, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 0);
  }
  // Set after the general input options, so these two replace an entry of the same name given
  // there.
  if (!o.framerate.empty()) av_dict_set(&opts, "framerate", o.framerate.c_str(), 0);
  if (!o.video_size.empty()) av_dict_set(&opts, "video_size", o.video_size.c_str(), 0);
  // Allocated by hand so that the interrupt callback is in place before avformat_open_input, which
  // can already block.
  in.fmt = avformat_alloc_context();
  in.fmt->interrupt_callback.callback = interrupt_cb;
  in.fmt->interrupt_callback.opaque = &shared;
  int r = avformat_open_input(&in.fmt, o.input.c_str(), iformat, &opts);
  av_dict_free(&opts);
  if (r < 0) fail_input(o.input + ": " + av_error_text(r));
  r = avformat_find_stream_info(in.fmt, nullptr);
  if (r < 0) fail_input(o.input + ": " + av_error_text(r));
  const bool capture = is_capture(in.fmt->iformat);

  in.vstream = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (!o.no_audio) in.astream = av_find_best_stream(in.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // The search reports a missing stream as a negative error code. Folding those into -1 gives one
  // value for "no such stream".
  if (in.vstream < 0) in.vstream = -1;
  if (in.astream < 0) in.astream = -1;
  if (in.vstream < 0 && in.astream < 0) fail_input(o.input + ": no video or audio stream");

  double rate = 0;
  if (in.vstream >= 0) {
    AVStream* st = in.fmt->streams[in.vstream];
    // The average rate is preferred; r_frame_rate serves when the container gives no average.
    AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (fr.num > 0 && fr.den > 0) rate = av_q2d(fr);
    in.vdec = open_decoder(st, o.input);
  }
  const bool rate_known = rate > 0 && rate < 1e6;
  if (!rate_known) rate = 30.0;
  // Without an option this is about one key frame per second: 29.97 fps gives 30. The max keeps
  // slow sources valid, as 0.4 fps would round to 0 and the interval is later used as a divisor.
  const int key =
      o.key_interval > 0 ? o.key_interval : (rate_known ? std::max(1, int(std::lround(rate))) : 30);

  uint32_t sample_rate = 0, channels = 0;
  if (in.astream >= 0) {
    AVStream* st = in.fmt->streams[in.astream];
    in.adec = open_decoder(st, o.input);
    AVChannelLayout layout;
    // Some decoders know only a channel count. The converter needs a real layout, so the default
    // one for that count stands in.
    if (in.adec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || in.adec->ch_layout.nb_channels == 0)
      av_channel_layout_default(&layout, std::max(1, in.adec->ch_layout.nb_channels));
    else
      av_channel_layout_copy(&layout, &in.adec->ch_layout);
    sample_rate = uint32_t(in.adec->sample_rate);
    channels = uint32_t(layout.nb_channels);
    if (sample_rate == 0 || channels == 0 || channels > 64)
      fail_input(o.input + ": the audio stream has no usable format");
    // Layout and rate are the same on both sides, so only the sample format changes and the sample
    // count is kept.
    r = swr_alloc_set_opts2(&in.swr, &layout, AV_SAMPLE_FMT_S16, int(sample_rate), &layout,
                            in.adec->sample_fmt, int(sample_rate), 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (r < 0 || swr_init(in.swr) < 0) fail_input(o.input + ": cannot convert its audio to 16-bit PCM");
  }

  // The limits are counted in frames and samples, not in timestamps: 2.5 s at 30 fps is 75 frames.
  // 0 leaves the stream unlimited.
  const uint64_t max_frames = o.duration > 0 ? uint64_t(std::llround(o.duration * rate)) : 0;
  const uint64_t max_samples = o.duration > 0 ? uint64_t(std::llround(o.duration * sample_rate)) : 0;
  uint64_t total_frames = max_frames;
  // An estimate for the progress display only; it does not limit the encode. A container duration
  // of 10 s at 25 fps gives 250 frames.
  if (!total_frames && !capture && in.vstream >= 0) {
    AVStream* st = in.fmt->streams[in.vstream];
    if (st->nb_frames > 0)
      total_frames = uint64_t(st->nb_frames);
    else if (in.fmt->duration > 0)
      total_frames = uint64_t(double(in.fmt->duration) / AV_TIME_BASE * rate + 0.5);
  }

  // Atomic because the reader thread updates it while the calling thread shows it.
  std::atomic<uint64_t> dropped{0};

  // The output exists before any stage starts.
  OutputFile out(o.output);
  // Declared after the output file, so on any exit the handle is freed before the file object is
  // destroyed.
  struct HandleOwner {
    zor_handle* h = zor_handle_alloc();
    ~HandleOwner() { zor_handle_free(h); }
  } owner;
  zor_handle* h = owner.h;
  if (!h) fail_input("out of memory");
  if (const int32_t st = zor_create(h, out.temp_name().c_str()); st != ZOR_OK)
    fail_input(o.output + ": " + zor_status_text(st));

  // Stage 1: demux and decode.
  auto read_all = [&] {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    uint64_t frames_out = 0, samples_out = 0;
    int64_t first_pts = AV_NOPTS_VALUE;
    // A stream that does not exist counts as full from the start, so the read loop ends as soon as
    // the other one has reached its limit.
    bool video_full = in.vstream < 0, audio_full = in.astream < 0;
    const double tb = in.vstream >= 0 ? av_q2d(in.fmt->streams[in.vstream]->time_base) : 0;

    // Takes out each picture the decoder has ready, since one packet may yield none or several.
    // Returns false when reading must stop: a decoding error, no memory, or a queue closed by
    // another stage.
    auto drain_video = [&]() -> bool {
      while (!video_full) {
        const int rr = avcodec_receive_frame(in.vdec, frame);
        if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF) return true;
        if (rr < 0) {
          shared.fail(kExitInput, o.input + ": cannot decode its video: " + av_error_text(rr));
          return false;
        }
        // Compares the picture's time slot with the number of pictures so far. At 30 fps, a
        // picture 0.2 s after the first belongs in slot 6; if 3 were passed on before it and none
        // counted as dropped, dropped becomes 3. The count never goes down, so a jittering
        // timestamp cannot take drops back.
        if (capture && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
          if (first_pts == AV_NOPTS_VALUE) first_pts = frame->best_effort_timestamp;
          const double slot = double(frame->best_effort_timestamp - first_pts) * tb * rate;
          const auto expected = uint64_t(std::max(0.0, std::floor(slot + 0.5)));
          if (expected > frames_out + dropped.load()) dropped = expected - frames_out;
        }
        Event e;
        e.video = true;
        // A clone is a new reference to the same buffers, so no pixels are copied and the shared
        // frame is free for the next receive.
        e.frame.reset(av_frame_clone(frame));
        av_frame_unref(frame);
        if (!e.frame || !shared.decoded.push(std::move(e))) return false;
        // Counted from 1, so the comparison never holds when max_frames is 0, meaning unlimited.
        if (++frames_out == max_frames) video_full = true;
      }
      return true;
    };
    auto drain_audio = [&]() -> bool {
      while (!audio_full) {
        const int rr = avcodec_receive_frame(in.adec, frame);
        if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF) return true;
        if (rr < 0) {
          shared.fail(kExitInput, o.input + ": cannot decode its audio: " + av_error_text(rr));
          return false;
        }
        // An upper bound for the output. The buffer is sized for it and cut to the real count
        // after the conversion.
        const int room = swr_get_out_samples(in.swr, frame->nb_samples);
        Event e;
        e.pcm.resize(size_t(std::max(room, 0)) * channels * 2);
        uint8_t* outp = e.pcm.data();
        const int got =
            swr_convert(in.swr, &outp, room, (const uint8_t**)frame->extended_data, frame->nb_samples);
        av_frame_unref(frame);
        if (got < 0) {
          shared.fail(kExitInput, o.input + ": cannot convert its audio");
          return false;
        }
        uint64_t n = uint64_t(got);
        // Cuts the last block exactly at the limit. With 44100 samples wanted and blocks of 1024,
        // 43 blocks give 44032 and the next one keeps 68.
        if (max_samples && samples_out + n >= max_samples) {
          n = max_samples - samples_out;
          audio_full = true;
        }
        // The total is kept within 32 bits; sound beyond that is left out while video goes on.
        if (samples_out + n > UINT32_MAX) {
          n = UINT32_MAX - samples_out;
          audio_full = true;
        }
        samples_out += n;
        if (n == 0) continue;
        e.samples = int32_t(n);
        e.pcm.resize(n * channels * 2);
        if (!shared.decoded.push(std::move(e))) return false;
      }
      return true;
    };

    bool ok = true;
    while (ok && !(video_full && audio_full) && !shared.failed && !stop_requested()) {
      const int rr = av_read_frame(in.fmt, pkt);
      // A device may have nothing ready yet. The short sleep keeps the loop from spinning on it.
      if (rr == AVERROR(EAGAIN)) {
        av_usleep(2000);
        continue;
      }
      if (rr < 0) {
        // AVERROR_EXIT: a stop request through the interrupt callback.
        if (rr != AVERROR_EOF && rr != AVERROR_EXIT && !stop_requested())
          shared.fail(kExitInput, o.input + ": " + av_error_text(rr));
        break;
      }
      // Packets of other streams, and of a stream that has reached its limit, are dropped
      // undecoded.
      if (pkt->stream_index == in.vstream && !video_full) {
        // Draining after each packet empties the decoder, so it can accept the next one.
        avcodec_send_packet(in.vdec, pkt);
        ok = drain_video();
      } else if (pkt->stream_index == in.astream && !audio_full) {
        avcodec_send_packet(in.adec, pkt);
        ok = drain_audio();
      }
      av_packet_unref(pkt);
    }
    // Everything read is decoded and written, also after a stop request:
    // a capture keeps every frame it grabbed.
    if (ok && !shared.failed) {
      if (in.vdec) {
        // A null packet tells the decoder that the input has ended, and it then hands out the
        // pictures it held back for reordering or threading.
        avcodec_send_packet(in.vdec, nullptr);
        ok = drain_video();
      }
      if (ok && in.adec) {
        avcodec_send_packet(in.adec, nullptr);
        ok = drain_audio();
      }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    // Lets the converter's loop end once it has taken what is queued.
    shared.decoded.close();
  };
  std::thread reader([&] {
    try {
      read_all();
    } catch (const std::exception&) {
      shared.fail(kExitInput, "out of memory");
    }
  });

  // Stage 2: pictures into ZOR frames.
  VideoFormat vf;
  std::thread converter([&] {
    std::unique_ptr<ToZor> to;
    Event e;
    try {
      while (shared.decoded.pop(e)) {
        if (e.video) {
          const AVFrame* f = e.frame.get();
          // Built from the first decoded picture, not from the stream header, because the pixel
          // format is certain only here. Later pictures go through the same converter.
          if (!to) {
            const auto fmt = AVPixelFormat(f->format);
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
            vf.width = uint32_t(f->width);
            vf.height = uint32_t(f->height);
            // Palette and 8-bit gray sources keep 8 bits; anything else becomes 24 unless --bpp
            // says otherwise.
            vf.bpp = o.bpp ? o.bpp : (fmt == AV_PIX_FMT_PAL8 || fmt == AV_PIX_FMT_GRAY8 ? 8 : 24);
            vf.alpha = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
            // Computed in 64 bits so that the check itself cannot overflow: 32768x32768 at 4 bytes
            // per pixel is 2^32, which would wrap to 0 in 32 bits.
            const uint64_t fs = uint64_t(vf.width) * vf.height * bytes_per_pixel(vf.bpp);
            if (vf.width == 0 || vf.height == 0 || fs > 0xFFFFFFFFull - 4096)
              throw Failure(kExitInput, o.input + ": a " + std::to_string(vf.width) + "x" +
                                            std::to_string(vf.height) + " picture at " +
                                            std::to_string(vf.bpp) + " bits does not fit in a ZOR frame");
            to = std::make_unique<ToZor>(vf.width, vf.height, vf.bpp, Layout{}, vf.alpha);
          }
          to->convert(f, e.picture);
          // Gives the decoder's buffers back before the event waits in the next queue.
          e.frame.reset();
        }
        if (!shared.converted.push(std::move(e))) break;
      }
    } catch (const Failure& f) {
      shared.fail(f.status, f.what());
    } catch (const std::exception& ex) {
      shared.fail(kExitInput, ex.what());
    }
    shared.converted.close();
  });

  // Stage 3: code and write (here), in the order of the events.
  uint64_t frames = 0, samples = 0, bytes = 0;
  Progress progress("encode", o.quiet, capture);

  // Stays null with one job, and this is what selects the direct path, where frames and sound are
  // written as they arrive.
  std::unique_ptr<Coder> coder;
  std::shared_ptr<Group> filling;
  // One entry of the file in its final order. A video entry names its payload by group and index;
  // the palette is kept here because the picture itself goes to the worker.
  struct Pending {
    std::shared_ptr<Group> group; // null: audio
    size_t index = 0;
    std::vector<uint8_t> pcm;
    int32_t samples = 0;
    std::vector<uint8_t> palette;
  };
  std::deque<Pending> pending;
  // Moves together with in_flight: both grow when a run is begun and shrink when its last frame is
  // written.
  size_t open_groups = 0;
  std::deque<std::shared_ptr<Group>> in_flight;
  std::shared_ptr<Picture> last_picture;
  uint64_t dispatched = 0;

  // The format is announced just before the first block, so a file whose audio stream delivers
  // nothing never declares sound.
  auto write_audio = [&](const uint8_t* pcm, int32_t n) {
    if (samples == 0) {
      zor_audio_set_format(h, 1, sample_rate, channels, 16, -1);
    }
    uint32_t b = 0;
    const int32_t st = zor_audio_write_ex(h, pcm, n, &b);
    if (st != ZOR_OK) throw Failure(kExitInput, o.output + ": " + zor_status_text(st));
    bytes += b;
    samples += uint64_t(n);
  };
  // Writes from the front and, without wait, stops at the first frame whose run is unfinished.
  // Sound behind that frame waits too, even though it is ready, which keeps the order of the
  // events.
  auto flush_pending = [&](bool wait) {
    while (!pending.empty()) {
      Pending& p = pending.front();
      if (p.group) {
        if (wait)
          coder->wait(*p.group);
        else if (!coder->is_done(*p.group))
          return;
        uint32_t b = 0;
        const auto& pl = p.group->payloads[p.index];
        const int32_t st = zor_video_write_coded(h, pl.data(), uint32_t(pl.size()), p.group->codings[p.index],
                                                 p.palette.empty() ? nullptr : p.palette.data(), &b);
        if (st != ZOR_OK) throw Failure(kExitInput, o.output + ": " + zor_status_text(st));
        // Swapping with an empty vector releases the memory now; clear would keep the capacity
        // until the whole run is gone.
        std::vector<uint8_t>().swap(p.group->payloads[p.index]);
        bytes += b;
        ++frames;
        // The count is final here, because a run can be done only after it was submitted. Runs are
        // written in the order they were begun, so this one is at the front of in_flight.
        if (p.index + 1 == p.group->count) {
          in_flight.pop_front();
          --open_groups;
        }
      } else {
        write_audio(p.pcm.data(), p.samples);
      }
      pending.pop_front();
    }
  };

  try {
    Event e;
    while (shared.converted.pop(e)) {
      if (e.video) {
        // True for the first picture only. Sound that came earlier is already in the file, as it
        // was written directly while coder was null.
        if (frames == 0 && pending.empty() && !coder && !filling) {
          zor_video_set_format(h, o.method, vf.width, vf.height, vf.bpp, rate, key);
          if (o.jobs > 1) {
            // The library's rule for method 3, decided here on the
            // first frame before any group is coded elsewhere: 4
            // when it codes the key frame strictly smaller.
            int worker_method = o.method;
            if (o.method == 3) {
              std::vector<uint8_t> tmp(e.picture.pixels.size());
              const uint32_t s3 = zor_encode(tmp.data(), e.picture.pixels.data(), nullptr, vf.width,
                                             vf.height, vf.bpp, 3, nullptr);
              const uint32_t s4 = zor_encode(tmp.data(), e.picture.pixels.data(), nullptr, vf.width,
                                             vf.height, vf.bpp, 4, nullptr);
              if (s4 < s3) worker_method = 4;
            }
            coder = std::make_unique<Coder>(o.jobs, vf.width, vf.height, vf.bpp, worker_method);
          }
        }
        if (!coder) {
          uint32_t b = 0;
          const int32_t st = zor_video_write_ex(
              h, e.picture.pixels.data(), e.picture.palette.empty() ? nullptr : e.picture.palette.data(), &b);
          if (st != ZOR_OK) throw Failure(kExitInput, o.output + ": " + zor_status_text(st));
          bytes += b;
          ++frames;
        } else {
          const bool at_key = dispatched % uint64_t(key) == 0;
          // A key frame must begin a run, because only the first frame of a run can be coded
          // without a reference. With a key interval of 1 each frame is a run of its own.
          if (filling && (at_key || filling->count == kRunFrames)) {
            coder->submit(filling);
            filling.reset();
          }
          if (!filling) {
            filling = std::make_shared<Group>();
            if (!at_key) filling->before = last_picture;
            ++open_groups;
            in_flight.push_back(filling);
          }
          Pending p;
          p.group = filling;
          p.index = filling->count++;
          // Copied before the next line moves the picture away.
          p.palette = e.picture.palette;
          last_picture = std::make_shared<Picture>(std::move(e.picture));
          filling->frames.push_back(last_picture);
          ++dispatched;
          pending.push_back(std::move(p));
          flush_pending(false);
          // Bounded memory: a few runs per thread wait for coding.
          while (open_groups > 2 * size_t(o.jobs) + 1) {
            // With 4 jobs this starts at the tenth open run. The front is the oldest, and only the
            // newest can still be unsubmitted, so this wait always ends.
            coder->wait(*in_flight.front());
            flush_pending(false);
          }
        }
      } else if (coder) {
        Pending p;
        p.pcm = std::move(e.pcm);
        p.samples = e.samples;
        pending.push_back(std::move(p));
        flush_pending(false);
      } else {
        write_audio(e.pcm.data(), e.samples);
      }
      progress.update(frames, total_frames, double(frames) / rate, int64_t(bytes) + 104, dropped.load());
    }
    if (coder) {
      // The last run is usually shorter than kRunFrames and must be handed over first, or the
      // waiting flush below would never return.
      if (filling) {
        coder->submit(filling);
        filling.reset();
      }
      flush_pending(true);
    }
  } catch (const Failure& f) {
    shared.fail(f.status, f.what());
  } catch (const std::bad_alloc&) {
    shared.fail(kExitInput, "out of memory");
  }
  // After a failure in this thread the others may be blocked on a full or empty queue; closing
  // both lets them end so that the joins return.
  shared.decoded.close();
  shared.converted.close();
  reader.join();
  converter.join();
  coder.reset();

  // Closing can fail as well, so its status is checked before the output is committed.
  if (!shared.failed) {
    const int32_t st = zor_close(h);
    if (st != ZOR_OK) shared.fail(kExitInput, o.output + ": " + zor_status_text(st));
  }
  if (!shared.failed && frames == 0 && samples == 0)
    shared.fail(kExitInput, o.input + ": nothing was read from it");
  // The error text is read without the lock because the other threads have been joined.
  if (shared.failed) {
    out.discard();
    throw Failure(shared.error_status ? shared.error_status : kExitInput, shared.error);
  }
  out.commit();

  const double t = progress.elapsed();
  char text[512];
  std::string what;
  if (frames > 0) {
    std::snprintf(text, sizeof text, "%llu frames %ux%u at %u bits, %.6g fps, key interval %d, ",
                  (unsigned long long)frames, vf.width, vf.height, vf.bpp, rate, key);
    what = text;
  }
  std::string speed;
  if (frames > 0) {
    std::snprintf(text, sizeof text, " (%.1f fps%s)", t > 0 ? double(frames) / t : 0.0,
                  capture ? (", " + std::to_string(dropped.load()) + " dropped").c_str() : "");
    speed = text;
  }
  // The size is taken under the final name, which is why this comes after the commit; until then
  // the data was written under the temporary one.
  std::snprintf(text, sizeof text, "%s: %s%llu audio sample frames, %s in %.2f s%s", o.output.c_str(),
                what.c_str(), (unsigned long long)samples, human_bytes(double(file_size(o.output))).c_str(),
                t, speed.c_str());
  progress.finish(text);
  // A signal is the normal way to end a capture, so that counts as success. For other inputs
  // SIGINT gives 128 + 2 = 130, though the part encoded so far has been kept.
  const int sig = g_stop_signal.load();
  if (sig && !capture) return 128 + sig;
  return 0;
}

} // namespace zorcli
