// QvxConvert: pulls input files from the source callbacks, decodes them,
// lets the caller work on every frame and audio block, and encodes the two
// outputs. Everything runs on the caller's thread.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "audio_encode.h"
#include "converter.h"
#include "error_state.h"
#include "frame_image.h"
#include "media_input.h"
#include "qvx_guard.h"
#include "text_format.h"
#include "trace_log.h"
#include "video_encode.h"

namespace qvx {
namespace {

using Clock = std::chrono::steady_clock;

// A source that keeps naming files that cannot be opened, while the error
// callback keeps answering "continue", would otherwise be asked forever.
constexpr int kMaxFailedOpensInRow = 1000;

// Status 3 comes at least this often in frames (and at least once a
// second); at common rates that is about one line per second of video.
constexpr int64_t kReportEveryFrames = 25;

// Identifies a file by device and inode, so that different spellings of a path, or links to one
// file, compare equal. An id left invalid matches nothing, not even another invalid one.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

FileId file_id(const std::string& name) {
  struct stat st {};
  // Some file systems (and Windows' stat) give no inode numbers; two such
  // files must not count as one.
  if (::stat(name.c_str(), &st) != 0 || st.st_ino == 0) return {};
  return FileId{st.st_dev, st.st_ino, true};
}

bool same_file(const FileId& a, const FileId& b) {
  return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino;
}

// The callbacks take 32-bit counts, so a larger counter stays at INT32_MAX instead of wrapping to
// a negative number.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Holds the state of one QvxConvert run. run() picks the encoders, opens the first inputs and then
// steps whichever track is behind in output time. A step handles one decoded frame or moves on to
// the next input file. The outputs are opened by the first usable frame, because picture size,
// frame rate and audio format are taken from it. A track ends when its active flag drops, the
// whole run when stopping() turns true.
class Conversion {
 public:
  explicit Conversion(QvxConverter conv) : conv_(conv) {}
  ~Conversion();
  int32_t run();

 private:
  struct VideoTrack {
    bool active = false;
    OutputChoice choice;
    int next_index = 0;
    MediaInput input;
    VideoOutput output;
    bool output_failed = false;
    AVFrame* decoded = nullptr;
    // The picture at output size: scaled into, drawn on by the callback and then handed to the
    // encoder.
    AVFrame* bgra = nullptr;
    SwsContext* sws = nullptr;
    // Wraps the pixels of bgra without owning them, so bgra must outlive any use of it.
    QvxImageObj image;
    int width = 0, height = 0;
    AVRational rate{25, 1};
    AVRational time_base{1, 25};
    int64_t frames_out = 0;
    // Frames written from the current file; it stands in for a time stamp where the input has
    // none.
    int64_t file_frames = 0;
    // First time stamp of the current file, in the input stream's time base, unlike offset and
    // last_pts, which use the output's.
    int64_t file_first_pts = AV_NOPTS_VALUE;
    int64_t offset = 0; // pts where the current file starts
    // Starts at -1 so that a first time stamp of 0 already counts as rising.
    int64_t last_pts = -1;
    double position = 0.0; // seconds of output written
  };
  struct AudioTrack {
    bool active = false;
    OutputChoice choice;
    int next_index = 0;
    MediaInput input;
    AudioOutput output;
    bool output_failed = false;
    AVFrame* decoded = nullptr;
    SwrContext* resampler = nullptr;
    // This layout, in_rate and in_format describe the input the current resampler was built for;
    // audio_frame() compares each frame with them.
    AVChannelLayout in_layout{};
    int in_rate = 0;
    int in_format = -1;
    // Resampled interleaved samples on their way to the callback and the encoder. It is sized for
    // the largest possible result, so its tail may hold no valid samples.
    std::vector<int16_t> block;
    int64_t samples_out = 0;
    double position = 0.0;
  };

  // Two separate causes end a run: an abort requested through the API, and an error answered with
  // stop.
  bool stopping() const { return conv_->abort_requested || stop_; }
  void progress(int32_t status, int32_t a, int32_t b, int32_t c);
  void report_progress_if_due(bool frame_written);
  // Records the error and asks the caller what to do; true = go on.
  bool report(int32_t code, const std::string& text);
  bool next_file(bool video);
  bool is_output(const std::string& name) const;
  // Refuses an output name that is one of the inputs read so far.
  bool output_is_input(const std::string& name, bool video);
  void video_step();
  bool video_frame(AVFrame* f);
  void audio_step();
  bool audio_frame(const AVFrame* f);
  bool audio_flush_resampler();
  bool audio_deliver(int frames);
  void finish_outputs();
  int32_t elapsed_ms() const;

  QvxConverter conv_;
  bool stop_ = false;
  bool failed_ = false;
  VideoTrack v_;
  AudioTrack a_;
  // Identities of the files created and the files read so far. Inputs are checked against the
  // first list and outputs against the second, which covers a clash whichever of the two is opened
  // first.
  std::vector<FileId> outputs_;
  std::vector<FileId> inputs_;
  Clock::time_point last_report_;
  int64_t last_report_frames_ = 0;
};

// The QImage in v_ is destroyed after this body and still points into bgra by then. That does no
// harm, because a QImage does not free pixels it was merely given.
Conversion::~Conversion() {
  av_frame_free(&v_.decoded);
  av_frame_free(&v_.bgra);
  sws_freeContext(v_.sws);
  av_frame_free(&a_.decoded);
  swr_free(&a_.resampler);
  av_channel_layout_uninit(&a_.in_layout);
}

int32_t Conversion::elapsed_ms() const {
  return clamp32(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - conv_->started).count());
}

void Conversion::progress(int32_t status, int32_t a, int32_t b, int32_t c) {
  trace(status == QVX_STATUS_PROGRESS ? 1 : 0, "status %d: %d %d %d", status, a, b, c);
  // Both report limits restart here, so an explicit status 3 also postpones the next periodic one.
  if (status == QVX_STATUS_PROGRESS) {
    last_report_ = Clock::now();
    last_report_frames_ = v_.frames_out;
  }
  if (conv_->progress != nullptr) conv_->progress(conv_, status, a, b, c);
}

void Conversion::report_progress_if_due(bool frame_written) {
  // After a report at frame 25 the next one by count comes at frame 50. The time limit is also
  // tested on audio blocks, which gives a run without video its reports. Nothing is sent while no
  // frame or block gets through.
  const bool frames_due = frame_written && v_.frames_out - last_report_frames_ >= kReportEveryFrames;
  const bool time_due = Clock::now() - last_report_ >= std::chrono::seconds(1);
  if (frames_due || time_due) {
    progress(QVX_STATUS_PROGRESS, clamp32(v_.frames_out), clamp32(a_.samples_out), elapsed_ms());
  }
}

bool Conversion::report(int32_t code, const std::string& text) {
  // Not reset during the run, so QvxConvert returns 0 even if the callback chose to continue and
  // the rest went well.
  failed_ = true;
  set_error(code, text);
  // Without an error callback this default stands, and the first error stops the run.
  int32_t answer = QVX_ANSWER_STOP;
  if (conv_->error != nullptr) conv_->error(conv_, code, &answer);
  // The callback may have called library functions that replaced the last
  // error; the caller must still find this one after QvxConvert.
  restore_error(code, text);
  trace(0, "error answer %d", answer);
  if (answer == QVX_ANSWER_STOP) stop_ = true;
  // Tells about the stop answer alone. An abort requested inside the error callback shows up in
  // stopping(), which the loops test themselves.
  return !stop_;
}

bool Conversion::is_output(const std::string& name) const {
  FileId id = file_id(name);
  for (const FileId& o : outputs_) {
    if (same_file(o, id)) return true;
  }
  return false;
}

bool Conversion::output_is_input(const std::string& name, bool video) {
  FileId id = file_id(name);
  for (const FileId& i : inputs_) {
    if (same_file(i, id)) {
      // Creating it would truncate a file that is still being read.
      (video ? v_.output_failed : a_.output_failed) = true;
      report(QVX_ERR_OUTPUT, format("%s output \"%s\" is also an input file of this conversion",
                                    video ? "Video" : "Audio", name.c_str()));
      return true;
    }
  }
  return false;
}

// Asks the source callback for files until one opens; false when the source
// is finished (or the run stops).
bool Conversion::next_file(bool video) {
  QvxSourceFunc source = video ? conv_->video_source : conv_->audio_source;
  MediaInput& input = video ? v_.input : a_.input;
  int& index = video ? v_.next_index : a_.next_index;
  int failures = 0;
  // The bound on index keeps the increment below from overflowing.
  while (!stopping() && source != nullptr && index < INT32_MAX) {
    QvxSourceObj src;
    // The index advances before the file is tried, so a file that fails to open uses up its number
    // and the source is next asked for the following one.
    const int32_t asked = index++;
    source(&src, asked);
    // The callback may have aborted or freed the converter; its answer is then dropped and no file
    // is opened.
    if (stopping()) return false;
    // The file was named but is lost: ending the input here would pass for
    // a whole conversion.
    if (src.out_of_memory) {
      report(QVX_ERR_MEMORY, "Out of memory taking the next input file");
      return false;
    }
    // No answer, an explicit finish and an empty name all end the source without an error.
    if (!src.answered || src.finished || src.file_name.empty()) {
      trace(0, "%s source finished at index %d", video ? "video" : "audio", asked);
      return false;
    }
    std::string error;
    if (is_output(src.file_name)) {
      error = format("Input \"%s\" is also an output file of this conversion", src.file_name.c_str());
    } else if (input.open(src.file_name, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, error)) {
      // Recorded as soon as the file is open, because the output may be created later and must not
      // overwrite it.
      inputs_.push_back(file_id(src.file_name));
      return true;
    }
    // The callback is asked before the count is checked, so the 1000th failure in a row is still
    // reported and then ends the source. The count starts anew with each call of next_file().
    if (!report(QVX_ERR_INPUT, error) || ++failures >= kMaxFailedOpensInRow) return false;
  }
  return false;
}

// Writes one frame or changes to the next file. A result of 0 or less from next() counts as the
// end of the file. The new offset is the last time stamp plus one frame period: at 25 fps in a
// 1/1000 time base, a last stamp of 3960 puts the next file at 4000.
void Conversion::video_step() {
  int r = v_.input.next(v_.decoded);
  if (r > 0) {
    bool ok = video_frame(v_.decoded);
    av_frame_unref(v_.decoded);
    if (!ok) v_.active = false;
    return;
  }
  // End of this file: the next one continues one frame period later.
  if (v_.last_pts >= 0)
    v_.offset = v_.last_pts + std::max<int64_t>(1, av_rescale_q(1, av_inv_q(v_.rate), v_.time_base));
  v_.file_frames = 0;
  // The next file's stamps have their own origin, so its first one must be picked up again.
  v_.file_first_pts = AV_NOPTS_VALUE;
  if (v_.input.skipped_packets() > 0) {
    trace(0, "video input \"%s\": %d damaged packets skipped", v_.input.name().c_str(),
          v_.input.skipped_packets());
  }
  if (!next_file(true)) v_.active = false;
}

// Scales, stamps, shows to the callback and encodes one decoded frame. Returning false ends the
// video track; a frame that cannot be used is skipped with true, so that the rest of the file
// still goes through.
bool Conversion::video_frame(AVFrame* f) {
  if (f->width <= 0 || f->height <= 0) return true;
  if (!v_.output.is_open()) {
    const AVStream* st = v_.input.stream();
    AVRational rate = st->avg_frame_rate;
    // Containers may give no average rate or an absurd one. Anything not positive or above 1000
    // fps is replaced by the stream's base rate, and failing that by 25 fps.
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000.0) rate = st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000.0) rate = AVRational{25, 1};
    v_.rate = rate;
    v_.time_base = VideoOutput::time_base_for(v_.choice, rate, conv_->keep_duration);
    output_size(conv_->preset, f->width, f->height, v_.width, v_.height);
    // Must come before open(), which would already have created the output file.
    if (output_is_input(conv_->video_out, true)) return false;
    std::string error;
    if (!v_.output.open(conv_->video_out, v_.choice, conv_->preset, v_.width, v_.height, rate, v_.time_base,
                        error)) {
      v_.output_failed = true;
      report(v_.output.error_code(), error);
      return false;
    }
    outputs_.push_back(file_id(conv_->video_out));
    v_.bgra = av_frame_alloc();
    // The comma discards the callback's answer: without this buffer the video cannot go on, even
    // if the answer was to continue.
    if (v_.bgra == nullptr) return report(QVX_ERR_MEMORY, "Out of memory for video frames"), false;
    v_.bgra->format = AV_PIX_FMT_BGRA;
    v_.bgra->width = v_.width;
    v_.bgra->height = v_.height;
    if (av_frame_get_buffer(v_.bgra, 0) < 0)
      return report(QVX_ERR_MEMORY, "Out of memory for video frames"), false;
    // The image looks straight into the frame buffer, which spares a copy per frame. The line size
    // is passed along because rows may be padded beyond width * 4 bytes.
    v_.image.image =
        QImage(v_.bgra->data[0], v_.width, v_.height, v_.bgra->linesize[0], QImage::Format_RGB32);
  }
  // The context is rebuilt when the input's size or pixel format changes. Output size stays as the
  // first frame set it, so later files with other dimensions are stretched to it.
  v_.sws = sws_getCachedContext(v_.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), v_.width,
                                v_.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (v_.sws == nullptr) {
    trace(0, "cannot convert a %dx%d frame of \"%s\"; skipped", f->width, f->height, v_.input.name().c_str());
    return true;
  }
  sws_scale(v_.sws, f->data, f->linesize, 0, f->height, v_.bgra->data, v_.bgra->linesize);

  int64_t pts;
  if (conv_->keep_duration) {
    int64_t t = f->best_effort_timestamp;
    const AVRational in_tb = v_.input.stream()->time_base;
    if (t == AV_NOPTS_VALUE) {
      // Without a time stamp the frame is placed by its number: the fourth frame of a file
      // (file_frames 3) at 25 fps in a 1/1000 time base lands at offset + 120.
      pts = v_.offset + av_rescale_q(v_.file_frames, av_inv_q(v_.rate), v_.time_base);
    } else {
      // Files need not start at 0, so stamps are taken relative to the first. With an input time
      // base of 1/90000, a first stamp of 9000 and a current one of 12600, the difference of 3600
      // becomes 40 in a 1/1000 time base.
      if (v_.file_first_pts == AV_NOPTS_VALUE) v_.file_first_pts = t;
      pts = v_.offset + av_rescale_q(t - v_.file_first_pts, in_tb, v_.time_base);
    }
  } else {
    // The count runs on across input files, so no offset is added here.
    pts = v_.frames_out;
  }
  // Muxers need rising time stamps; a repeated or reordered stamp moves to
  // the next tick instead of being dropped.
  if (pts <= v_.last_pts) pts = v_.last_pts + 1;

  const int32_t index = clamp32(v_.frames_out);
  if (conv_->video_func != nullptr) {
    conv_->video_func(conv_, &v_.image, index);
    // Drawing must land in the buffer that gets encoded. Should the image
    // have been detached into a copy, take the copy's pixels back.
    if (v_.image.image.constBits() != v_.bgra->data[0] && v_.image.image.width() == v_.width &&
        v_.image.image.height() == v_.height) {
      QImage drawn = v_.image.image.convertToFormat(QImage::Format_RGB32);
      for (int y = 0; y < v_.height; ++y) {
        // Copied row by row because the two images may pad their rows differently.
        std::memcpy(v_.bgra->data[0] + static_cast<ptrdiff_t>(y) * v_.bgra->linesize[0],
                    drawn.constScanLine(y), static_cast<size_t>(v_.width) * 4);
      }
      // Wraps the buffer again, so that drawing on the next frame goes directly into it.
      v_.image.image =
          QImage(v_.bgra->data[0], v_.width, v_.height, v_.bgra->linesize[0], QImage::Format_RGB32);
    }
  }
  if (trace_enabled(2)) trace(2, "video frame %d pts %lld", index, static_cast<long long>(pts));
  std::string error;
  if (!v_.output.write(v_.bgra, pts, error)) {
    v_.output_failed = true;
    report(v_.output.error_code(), error);
    return false;
  }
  // The counters move only after a successful write, so progress and the next frame index leave
  // out a frame that failed.
  v_.last_pts = pts;
  ++v_.frames_out;
  ++v_.file_frames;
  conv_->frames_done = v_.frames_out;
  // Counts to the end of the frame's tick: pts 99 in a 1/25 time base gives 4.0 seconds. run()
  // compares this with the audio position.
  v_.position = static_cast<double>(pts + 1) * av_q2d(v_.time_base);
  report_progress_if_due(true);
  return true;
}

// Processes one decoded audio frame, or at the end of a file drains the resampler before asking
// for the next file. That order keeps the tail of one file ahead of the start of the next.
void Conversion::audio_step() {
  int r = a_.input.next(a_.decoded);
  if (r > 0) {
    bool ok = audio_frame(a_.decoded);
    av_frame_unref(a_.decoded);
    if (!ok) a_.active = false;
    return;
  }
  // Samples still inside the resampler belong to the file just ended.
  if (!audio_flush_resampler()) {
    a_.active = false;
    return;
  }
  if (!next_file(false)) a_.active = false;
}

bool Conversion::audio_frame(const AVFrame* f) {
  if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return true;
  if (!a_.output.is_open()) {
    if (output_is_input(conv_->audio_out, false)) return false;
    std::string error;
    if (!a_.output.open(conv_->audio_out, a_.choice, conv_->preset, f->sample_rate, f->ch_layout.nb_channels,
                        error)) {
      a_.output_failed = true;
      report(a_.output.error_code(), error);
      return false;
    }
    outputs_.push_back(file_id(conv_->audio_out));
    // Published before the first block is delivered, so that QvxAudioGetFormat already answers
    // inside the first audio callback.
    conv_->audio_rate = a_.output.rate();
    conv_->audio_channels = a_.output.channels();
  }
  // A local copy that this method owns. It is either handed over to in_layout or released on each
  // way out, including the error returns.
  AVChannelLayout layout{};
  // Some inputs state just a channel count. The default layout for that count gives the resampler
  // a definite channel order to mix from.
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&layout, f->ch_layout.nb_channels);
  } else {
    av_channel_layout_copy(&layout, &f->ch_layout);
  }
  // The flush at the end of a file frees the resampler, so a new file gets its own even if its
  // format is the same.
  if (a_.resampler == nullptr || f->sample_rate != a_.in_rate || f->format != a_.in_format ||
      av_channel_layout_compare(&layout, &a_.in_layout) != 0) {
    // Parameters changed inside a file: what the old resampler holds is
    // delivered before it is replaced.
    if (a_.resampler != nullptr && !audio_flush_resampler()) {
      av_channel_layout_uninit(&layout);
      return false;
    }
    int err =
        swr_alloc_set_opts2(&a_.resampler, a_.output.layout(), AV_SAMPLE_FMT_S16, a_.output.rate(), &layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    if (err < 0 || swr_init(a_.resampler) < 0) {
      swr_free(&a_.resampler);
      av_channel_layout_uninit(&layout);
      report(QVX_ERR_CODEC, format("Cannot resample the audio of \"%s\"", a_.input.name().c_str()));
      return false;
    }
    av_channel_layout_uninit(&a_.in_layout);
    // The struct assignment passes ownership on, so layout must not be released after this point.
    a_.in_layout = layout;
    a_.in_rate = f->sample_rate;
    a_.in_format = f->format;
  } else {
    av_channel_layout_uninit(&layout);
  }
  // An upper bound that includes samples the resampler still holds; the count really produced is
  // n.
  const int capacity = swr_get_out_samples(a_.resampler, f->nb_samples);
  if (capacity <= 0) return true;
  a_.block.resize(static_cast<size_t>(capacity) * static_cast<size_t>(a_.output.channels()));
  uint8_t* out[] = {reinterpret_cast<uint8_t*>(a_.block.data())};
  int n =
      swr_convert(a_.resampler, out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (n < 0) {
    report(QVX_ERR_CODEC, format("Cannot resample the audio of \"%s\"", a_.input.name().c_str()));
    return false;
  }
  return audio_deliver(n);
}

// Passing no input makes the resampler give up the samples it has held back. It is freed
// afterwards even if delivery failed, which makes a second call do nothing and the next frame
// build a new one.
bool Conversion::audio_flush_resampler() {
  if (a_.resampler == nullptr) return true;
  const int capacity = swr_get_out_samples(a_.resampler, 0);
  bool ok = true;
  if (capacity > 0 && a_.output.is_open()) {
    a_.block.resize(static_cast<size_t>(capacity) * static_cast<size_t>(a_.output.channels()));
    uint8_t* out[] = {reinterpret_cast<uint8_t*>(a_.block.data())};
    int n = swr_convert(a_.resampler, out, capacity, nullptr, 0);
    if (n > 0) ok = audio_deliver(n);
  }
  swr_free(&a_.resampler);
  return ok;
}

// Both the normal path and the flush end here. The callback may change the samples in place, so it
// has to run before the encoder reads them.
bool Conversion::audio_deliver(int frames) {
  if (frames <= 0) return true;
  if (conv_->audio_func != nullptr) conv_->audio_func(conv_, a_.block.data(), frames);
  if (trace_enabled(2))
    trace(2, "audio block of %d at sample %lld", frames, static_cast<long long>(a_.samples_out));
  std::string error;
  if (!a_.output.write(a_.block.data(), frames, error)) {
    a_.output_failed = true;
    report(a_.output.error_code(), error);
    return false;
  }
  a_.samples_out += frames;
  conv_->samples_done = a_.samples_out;
  // Samples are counted per channel: 96000 of them at 48000 Hz are 2.0 seconds, mono or stereo.
  a_.position = static_cast<double>(a_.samples_out) / a_.output.rate();
  report_progress_if_due(false);
  return true;
}

// Both open states are read before anything is closed, since they decide the percentages: 0, 50,
// 100 with two outputs, 0, 100 with one or none. An error on the video file does not keep the
// audio file from being closed.
void Conversion::finish_outputs() {
  const bool video_open = v_.output.is_open();
  const bool audio_open = a_.output.is_open();
  progress(QVX_STATUS_MUXING, 0, 0, 0);
  std::string error;
  if (video_open) {
    if (!v_.output.close(error)) report(v_.output.error_code(), error);
    progress(QVX_STATUS_MUXING, 0, 0, audio_open ? 50 : 100);
  }
  if (audio_open) {
    if (!a_.output.close(error)) report(a_.output.error_code(), error);
    progress(QVX_STATUS_MUXING, 0, 0, 100);
  }
  if (!video_open && !audio_open) progress(QVX_STATUS_MUXING, 0, 0, 100);
}

int32_t Conversion::run() {
  last_report_ = Clock::now();
  progress(QVX_STATUS_PREPARING, 0, 0, 0);
  trace(0, "conversion: video output \"%s\", audio output \"%s\", preset %d option %d, %s timing",
        conv_->video_out.c_str(), conv_->audio_out.c_str(), conv_->preset.level, conv_->preset.option,
        conv_->keep_duration ? "kept" : "renumbered");

  // Errors found here do not return early. The tracks stay inactive, the main loop is skipped, and
  // the caller still gets the closing reports up to status 0.
  if (conv_->video_out.empty() && conv_->audio_out.empty()) {
    report(QVX_ERR_NO_OUTPUT, "No output file name set");
  } else if (!conv_->video_out.empty() && conv_->video_out == conv_->audio_out) {
    report(QVX_ERR_OUTPUT,
           format("The video and the audio output are the same file \"%s\"", conv_->video_out.c_str()));
  } else {
    for (bool video : {true, false}) {
      const std::string& name = video ? conv_->video_out : conv_->audio_out;
      if (name.empty() || stopping()) continue;
      OutputChoice& choice = video ? v_.choice : a_.choice;
      std::string error;
      bool unknown = false;
      if (!choose_output(video ? MediaKind::video : MediaKind::audio, name, choice, error, unknown)) {
        report(unknown ? QVX_ERR_FORMAT : QVX_ERR_CODEC, error);
        // The other output can still be converted if the error callback chose to continue.
        continue;
      }
      trace(0, "%s output \"%s\": %s encoder in %s", video ? "video" : "audio", name.c_str(),
            choice.codec->name, choice.muxer);
      (video ? v_.active : a_.active) = true;
    }
  }

  v_.decoded = av_frame_alloc();
  a_.decoded = av_frame_alloc();
  if (v_.decoded == nullptr || a_.decoded == nullptr) {
    report(QVX_ERR_MEMORY, "Out of memory");
    v_.active = a_.active = false;
  }
  // A missing source callback or one with no file ends the track here, before any output has been
  // created.
  if (v_.active && !stopping()) v_.active = next_file(true);
  if (a_.active && !stopping()) a_.active = next_file(false);

  while ((v_.active || a_.active) && !stopping()) {
    // Interleaved by output time, so that both files grow together and the
    // progress reports move for both.
    if (v_.active && (!a_.active || v_.position <= a_.position)) {
      video_step();
    } else {
      audio_step();
    }
  }
  // An abort that comes after the last frame (from the closing reports)
  // cut nothing short.
  const bool aborted = conv_->abort_requested;
  if (aborted)
    trace(0, "aborted after %lld frames and %lld samples", static_cast<long long>(v_.frames_out),
          static_cast<long long>(a_.samples_out));

  progress(QVX_STATUS_PROGRESS, clamp32(v_.frames_out), clamp32(a_.samples_out), elapsed_ms());
  finish_outputs();
  conv_->elapsed = std::chrono::duration<double>(Clock::now() - conv_->started).count();
  trace(0, "conversion ended: %lld frames, %lld samples in %.3f s", static_cast<long long>(v_.frames_out),
        static_cast<long long>(a_.samples_out), conv_->elapsed);
  progress(QVX_STATUS_DONE, clamp32(v_.frames_out), clamp32(a_.samples_out), elapsed_ms());
  // Checked after the outputs are closed, so that errors while closing count too. A failure takes
  // precedence over an abort.
  if (failed_) return 0;
  return aborted ? 2 : 1;
}

} // namespace
} // namespace qvx

extern "C" {

QVX_API QvxConverter QvxCreate(void) {
  QvxConverter conv = new (std::nothrow) QvxConverterObj;
  if (conv == nullptr) qvx::set_error_fixed(QVX_ERR_MEMORY, "Out of memory creating a converter");
  return conv;
}

QVX_API void QvxFree(QvxConverter conv) {
  if (conv == nullptr) return;
  // The run still uses the converter, so it is just marked here; QvxConvert deletes it once the
  // run is over.
  if (conv->running) {
    conv->free_pending = true;
    conv->abort_requested = true;
    return;
  }
  delete conv;
}

#define QVX_ASSIGN(fn, field, type)               \
  QVX_API int32_t fn(QvxConverter conv, type f) { \
    if (conv == nullptr) return 0;                \
    conv->field = f;                              \
    return 1;                                     \
  }
// The run reads these fields when it needs them, so a callback replaced from inside another
// callback takes effect during the same conversion.
QVX_ASSIGN(QvxAssignVideoSource, video_source, QvxSourceFunc)
QVX_ASSIGN(QvxAssignVideoFunc, video_func, QvxVideoFunc)
QVX_ASSIGN(QvxAssignAudioSource, audio_source, QvxSourceFunc)
QVX_ASSIGN(QvxAssignAudioFunc, audio_func, QvxAudioFunc)
QVX_ASSIGN(QvxAssignProgress, progress, QvxProgressFunc)
QVX_ASSIGN(QvxAssignError, error, QvxErrorFunc)
#undef QVX_ASSIGN

QVX_API int32_t QvxSetFormatPreset(QvxConverter conv, int32_t preset, int32_t option) {
  if (conv == nullptr) return 0;
  // Both values are checked before either is stored, so a refused call leaves the previous pair
  // intact.
  if (preset < QVX_PRESET_DRAFT || preset > QVX_PRESET_HIGH || option < 0 || option > 2) {
    // Building the message can run out of memory, and that exception must not reach the C caller.
    qvx::guarded_void([&] {
      qvx::set_error(
          QVX_ERR_FORMAT,
          qvx::format("Unknown format preset %d with option %d (presets 1-3, options 0-2)", preset, option));
    });
    return 0;
  }
  conv->preset.level = preset;
  conv->preset.option = option;
  return 1;
}

QVX_API int32_t QvxVideoSetKeepDuration(QvxConverter conv, int32_t flag) {
  if (conv == nullptr) return 0;
  conv->keep_duration = flag != 0;
  return 1;
}

// Shared by both output names; the member pointer selects the field. Changes are refused during a
// run because Conversion keeps reading these strings, and the encoder was already chosen from the
// extension.
static int32_t set_name(QvxConverter conv, std::string QvxConverterObj::*field, const char* name) {
  if (conv == nullptr) return 0;
  if (conv->running) {
    qvx::set_error_fixed(QVX_ERR_BUSY, "Output names cannot change during a conversion");
    return 0;
  }
  return qvx::guarded(0, [&] {
    conv->*field = name != nullptr ? name : "";
    return 1;
  });
}

QVX_API int32_t QvxVideoSetFileName(QvxConverter conv, const char* name) {
  return set_name(conv, &QvxConverterObj::video_out, name);
}

QVX_API int32_t QvxAudioSetFileName(QvxConverter conv, const char* name) {
  return set_name(conv, &QvxConverterObj::audio_out, name);
}

QVX_API int32_t QvxConvert(QvxConverter conv) {
  if (conv == nullptr) {
    qvx::set_error_fixed(QVX_ERR_ARGUMENT, "QvxConvert: no converter");
    return 0;
  }
  // Reached when a callback calls QvxConvert on its own converter; a nested run would reset the
  // state of the outer one.
  if (conv->running) {
    qvx::set_error_fixed(QVX_ERR_BUSY, "QvxConvert: this converter is already converting");
    return 0;
  }
  qvx::clear_error();
  conv->running = true;
  // Cleared at each start, so an abort left over from an earlier run does not stop this one.
  conv->abort_requested = false;
  conv->started = std::chrono::steady_clock::now();
  conv->elapsed = 0;
  conv->frames_done = conv->samples_done = 0;
  conv->audio_rate = conv->audio_channels = 0;
  // Out of memory ends the run: the Conversion's destructor closes the
  // outputs as they are and releases everything it holds.
  const int32_t result = qvx::guarded(
      0,
      [&] {
        qvx::Conversion c(conv);
        return c.run();
      },
      QVX_ERR_CODEC, "Internal error during the conversion");
  conv->running = false;
  // Set again here so that a run ended by an exception also leaves a valid time.
  conv->elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - conv->started).count();
  // Must stay the last use of conv; the result was copied out beforehand.
  if (conv->free_pending) delete conv;
  return result;
}

QVX_API void QvxAbort(QvxConverter conv) {
  if (conv != nullptr && conv->running) {
    // Merely sets a flag. The conversion notices it the next time it tests stopping(), so the
    // frame or block in hand is still finished.
    conv->abort_requested = true;
    qvx::trace(0, "abort requested");
  }
}

QVX_API int32_t QvxAudioGetFormat(QvxConverter conv, int32_t* sample_rate, int32_t* channels) {
  if (sample_rate != nullptr) *sample_rate = conv ? conv->audio_rate : 0;
  if (channels != nullptr) *channels = conv ? conv->audio_channels : 0;
  return conv != nullptr && conv->audio_rate > 0;
}

QVX_API double QvxGetElapsedTime(QvxConverter conv) {
  if (conv == nullptr) return 0.0;
  if (conv->running)
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - conv->started).count();
  return conv->elapsed;
}

QVX_API double QvxGetRemainingTime(QvxConverter conv, int32_t total_frames, int32_t total_samples) {
  if (conv == nullptr) return -1.0;
  double sum = 0.0;
  int parts = 0;
  // Capped at 1, because the totals may be estimates that the real count exceeds.
  if (total_frames > 0) sum += std::min(1.0, static_cast<double>(conv->frames_done) / total_frames), ++parts;
  if (total_samples > 0)
    sum += std::min(1.0, static_cast<double>(conv->samples_done) / total_samples), ++parts;
  if (parts == 0) return -1.0;
  const double done = sum / parts;
  if (done <= 0.0) return -1.0;
  const double elapsed = QvxGetElapsedTime(conv);
  // Assumes the work goes on at its average speed so far. With half the frames and none of the
  // samples done, the share is 0.25, so 30 seconds elapsed give 30 * 0.75 / 0.25 = 90 seconds
  // left.
  return elapsed * (1.0 - done) / done;
}

QVX_API int32_t QvxSourceSetFile(QvxSource source, const char* file_name) {
  if (source == nullptr) return 0;
  source->answered = true;
  // Assumed to have failed until the copy succeeds. If copying throws, the flag stays set and
  // next_file() reports the error instead of taking the source for finished.
  source->out_of_memory = true;
  return qvx::guarded(0, [&] {
    source->file_name = file_name != nullptr ? file_name : "";
    // Overwrites an earlier finish, so when a callback answers more than once the last answer
    // counts.
    source->finished = source->file_name.empty();
    source->out_of_memory = false;
    return 1;
  });
}

QVX_API int32_t QvxSourceFinished(QvxSource source) {
  if (source == nullptr) return 0;
  source->answered = true;
  source->finished = true;
  // Lets a callback whose file name could not be copied still end the source normally.
  source->out_of_memory = false;
  return 1;
}
}
