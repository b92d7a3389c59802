// zor decode: a ZOR file into any format FFmpeg writes, chosen by the
// output's extension; lossless wherever the format allows it.
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>
#include <atomic>

#include "commands.h"
#include "common.h"
#include "layout.h"
#include "queue.h"
#include "zor_file.h"
#include "zormedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

namespace zorcli {

namespace {

// Owns a container handle for one scope. h is null when allocation failed, so test it before use.
struct Handle {
  zor_handle* h = zor_handle_alloc();
  ~Handle() {
    zor_close(h);
    zor_handle_free(h);
  }
};

// A name holding a printf-style frame number (%d, %05d) names an image
// sequence.
bool is_pattern(const std::string& name) {
  static const std::regex re("%0?[0-9]*d");
  return std::regex_search(name, re);
}

// Prefers a lossless codec where the container is known to take one, and otherwise the muxer's
// default. That default may be AV_CODEC_ID_NONE, which run_decode takes to mean an audio-only
// format.
AVCodecID video_codec_for(const AVOutputFormat* f, const std::string& name) {
  const std::string n = f->name;
  if (n.find("matroska") != std::string::npos || n == "avi" || n == "nut") return AV_CODEC_ID_FFV1;
  if (n == "mov") return AV_CODEC_ID_PNG;
  if (n == "image2" || n == "image2pipe") {
    // Here the extension decides, such as .png or .jpg; PNG steps in when it names no codec.
    const AVCodecID id = av_guess_codec(f, nullptr, name.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    return id == AV_CODEC_ID_NONE ? AV_CODEC_ID_PNG : id;
  }
  return f->video_codec;
}

// FLAC or 16-bit PCM for the containers listed, both exact for 16-bit samples; the rest get the
// muxer's default.
AVCodecID audio_codec_for(const AVOutputFormat* f) {
  const std::string n = f->name;
  if (n.find("matroska") != std::string::npos || n == "flac" || n == "ogg") return AV_CODEC_ID_FLAC;
  if (n == "avi" || n == "nut" || n == "mov" || n == "wav") return AV_CODEC_ID_PCM_S16LE;
  return f->audio_codec;
}

AVPixelFormat choose_pixel_format(const AVCodec* codec, AVPixelFormat source) {
  const AVPixelFormat* list = codec->pix_fmts;
  // An encoder without a list states no limits, so the source format is tried as it is.
  if (!list) return source;
  auto has = [&](AVPixelFormat p) {
    for (const AVPixelFormat* q = list; *q != AV_PIX_FMT_NONE; ++q)
      if (*q == p) return true;
    return false;
  };
  // Formats that hold every ZOR pixel exactly, the source's own first.
  for (AVPixelFormat p : {source, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
                          AV_PIX_FMT_RGB0, AV_PIX_FMT_RGBA, AV_PIX_FMT_GBRP})
    if (has(p)) return p;
  // No exact format is offered, so FFmpeg picks the closest. The loss reported here is dropped,
  // because run_decode works it out again for its note.
  int loss = 0;
  return avcodec_find_best_pix_fmt_of_list(list, source, 0, &loss);
}

// Owns the FFmpeg objects of one output, so that a Failure thrown at any step of run_decode still
// frees them.
struct Output {
  AVFormatContext* fmt = nullptr;
  AVCodecContext *venc = nullptr, *aenc = nullptr;
  AVStream *vst = nullptr, *ast = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  // Set once the output has been opened and cleared after it was closed, so the destructor does
  // not close it twice.
  bool opened = false;
  ~Output() {
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    if (fmt) {
      // Formats with AVFMT_NOFILE, such as image2, open their files themselves and leave nothing
      // to close here.
      if (opened && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }
};

// Takes out every packet the encoder has ready. It runs after each frame sent, so the encoder has
// room for the next one, and once more after the null frame that ends a stream.
void write_packets(Output& out, AVCodecContext* enc, AVStream* st, const std::string& name) {
  AVPacket* pkt = av_packet_alloc();
  for (;;) {
    const int r = avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder wants more input, EOF that it is fully drained; neither is an
    // error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      av_packet_free(&pkt);
      fail_input(name + ": cannot encode: " + av_error_text(r));
    }
    // The muxer may have replaced the stream's time base when the header was written. At 25 frames
    // a second, time 50 in units of 1/25 becomes 2000 in units of 1/1000.
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    // Takes over the packet's data and leaves it blank, so the same packet serves the next turn.
    const int w = av_interleaved_write_frame(out.fmt, pkt);
    if (w < 0) {
      av_packet_free(&pkt);
      fail_input(name + ": cannot write: " + av_error_text(w));
    }
  }
  av_packet_free(&pkt);
}

} // namespace

// Works in a fixed order: read the header, settle the span, choose format and encoders, write the
// header, run the frames, drain the encoders, write the trailer, and only then commit. Errors are
// thrown as Failure before the commit, so target removes the temporary output. This handle serves
// the format queries and the audio; the video gets a second one.
int run_decode(const DecodeOptions& o) {
  av_log_set_level(AV_LOG_ERROR);
  install_stop_handlers();
  Handle zh;
  if (!zh.h) fail_input("out of memory");
  int32_t st = zor_open(zh.h, o.input.c_str());
  if (st != ZOR_OK)
    fail_input(o.input + ": " +
               (st == ZOR_ERROR_OPEN ? std::string(std::strerror(errno)) : zor_status_text(st)));
  uint32_t frame_count = 0, method = 0, width = 0, height = 0, bpp = 0, key = 0;
  double rate = 0;
  zor_video_get_format(zh.h, &frame_count, &method, &width, &height, &bpp, &rate, &key);
  uint32_t sample_count = 0, aformat = 0, sample_rate = 0, channels = 0, bits = 0;
  zor_audio_get_format(zh.h, &sample_count, &aformat, &sample_rate, &channels, &bits);
  const bool has_video = method != 0 && frame_count > 0;
  // Only 16-bit audio of format 1 is taken. Anything else counts as no audio, and a file with
  // frames is then decoded without sound.
  const bool has_audio = !o.no_audio && aformat == 1 && bits == 16 && sample_count > 0 && sample_rate > 0 &&
                         channels > 0 && channels <= 64;
  if (!has_video && !has_audio)
    fail_input(o.input +
               ": holds no frames and no audio (a file whose writer never closed it "
               "opens empty: try zor repair)");
  if (has_video && !depth_supported(bpp))
    fail_input(o.input + ": " + std::to_string(bpp) + " bits per pixel cannot be decoded");
  // Multiplied in 64 bits, so that large header values cannot wrap past the limit. Bits are
  // rounded up to whole bytes: 15 bits take 2.
  if (has_video && (width == 0 || height == 0 || uint64_t(width) * height * ((bpp + 7) / 8) > kMaxFrameBytes))
    fail_input(o.input + ": the header's picture size is not usable");
  // Written this way round so that a rate that is not a number gets the default too.
  if (has_video && !(rate > 0)) rate = 30.0;

  // --start: a frame number, or a time with a unit.
  uint64_t start = 0;
  if (!o.start.empty()) {
    // Digits alone are a frame number. In a time, group 1 is the number and group 3 the unit.
    static const std::regex frame_re("[0-9]+"), time_re("([0-9]+(\\.[0-9]*)?)(s|ms)");
    std::smatch m;
    if (std::regex_match(o.start, frame_re)) {
      start = std::stoull(o.start);
    } else if (std::regex_match(o.start, m, time_re)) {
      double sec = std::stod(m[1].str());
      if (m[3] == "ms") sec /= 1000.0;
      // "2.5s" is frame 75 at 30 frames a second. Without video the start counts sample frames,
      // 110250 at 44100 Hz.
      start = has_video ? uint64_t(std::llround(sec * rate)) : uint64_t(std::llround(sec * sample_rate));
    } else {
      fail_usage("--start takes a frame number or a time such as 2.5s, not '" + o.start + "'");
    }
  }
  uint64_t video_end = frame_count;
  if (has_video) {
    if (start >= frame_count)
      fail_usage("--start " + o.start + " lies past the last frame (" + std::to_string(frame_count) +
                 " frames)");
    // The end is exclusive: start 10 with 5 frames ends at 15. A negative count means up to the
    // last frame.
    if (o.frames >= 0) video_end = std::min<uint64_t>(frame_count, start + uint64_t(o.frames));
  }
  // Audio follows the video's span, or stands alone (start in samples).
  uint64_t audio_begin = 0, audio_end = sample_count;
  if (has_audio) {
    if (has_video) {
      // Turns the first frame into a sample position: frame 75 at 30 frames a second and 48000 Hz
      // is sample frame 120000.
      audio_begin = uint64_t(std::llround(double(start) / rate * sample_rate));
      if (o.frames >= 0)
        audio_end =
            std::min<uint64_t>(sample_count, uint64_t(std::llround(double(video_end) / rate * sample_rate)));
    } else {
      audio_begin = start;
      if (o.frames >= 0) audio_end = std::min<uint64_t>(sample_count, start + uint64_t(o.frames));
    }
    // A start beyond the audio gives an empty span; otherwise the unsigned difference of the two
    // would wrap.
    if (audio_begin > audio_end) audio_begin = audio_end;
  }

  const bool pattern = is_pattern(o.output);
  // Uses the name the user gave, since the temporary one ends in random letters. A pattern is
  // forced to image2.
  const AVOutputFormat* of = av_guess_format(pattern ? "image2" : nullptr, o.output.c_str(), nullptr);
  if (!of) fail_usage(o.output + ": cannot tell the output format from its name (try .mkv)");
  // Declared before out, so it is destroyed after it: the file is closed before its temporary name
  // is removed.
  OutputFile target(o.output, pattern);
  std::string write_name = target.temp_name();
  if (pattern) {
    const auto slash = o.output.rfind('/');
    // The pattern goes inside the temporary folder: "out/f%05d.png" is written as
    // "out/.f_05d.png.XXXXXX/f%05d.png", and commit() moves the images to "out/".
    write_name += "/" + (slash == std::string::npos ? o.output : o.output.substr(slash + 1));
  }
  const bool single_image = !pattern && std::strcmp(of->name, "image2") == 0;

  Output out;
  if (avformat_alloc_output_context2(&out.fmt, of, nullptr, write_name.c_str()) < 0 || !out.fmt)
    fail_input("out of memory");
  // Without this option image2 expects a numbered name. With it each frame overwrites the same
  // file, so the last one decoded remains.
  if (single_image) av_opt_set_int(out.fmt->priv_data, "update", 1, 0);
  if (pattern) // files are numbered by frame
    av_opt_set_int(out.fmt->priv_data, "start_number", int64_t(start), 0);

  const Layout layout = o.layout;
  std::unique_ptr<FromZor> conv;
  std::vector<std::string> notes;
  // One tick per frame, 1/25 at 25 frames a second. The video timestamps below are therefore plain
  // frame counts.
  const AVRational vtb = has_video ? av_inv_q(av_d2q(rate, 1000000)) : AVRational{1, 1};

  // An audio-only format (.wav, .flac) takes the audio alone.
  const AVCodecID video_id = has_video ? video_codec_for(of, o.output) : AV_CODEC_ID_NONE;
  if (has_video && video_id == AV_CODEC_ID_NONE && !has_audio)
    fail_usage(o.output + ": this format holds no video, and " + o.input + " has no audio");
  if (has_video && video_id != AV_CODEC_ID_NONE) {
    const AVCodecID id = video_id;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) fail_usage(o.output + ": this format takes no video encoder that is available");
    out.venc = avcodec_alloc_context3(codec);
    out.venc->width = int(width);
    out.venc->height = int(height);
    const AVPixelFormat source = pixel_format_of(bpp, layout);
    out.venc->pix_fmt = choose_pixel_format(codec, source);
    out.venc->time_base = vtb;
    out.venc->framerate = av_inv_q(vtb);
    // 0 lets FFmpeg choose the number of threads.
    out.venc->thread_count = 0;
    // Such containers keep the codec's setup data in their own header, and the encoder must know
    // this before it is opened.
    if (of->flags & AVFMT_GLOBALHEADER) out.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (id == AV_CODEC_ID_FFV1) {
      // Version 3 codes slices on several threads and checks each.
      av_opt_set_int(out.venc->priv_data, "slicecrc", 1, 0);
      out.venc->level = 3;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    // A codec that can work both ways counts as lossy here, since its settings decide the result.
    const bool lossless_codec = d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
    int loss = 0;
    if (out.venc->pix_fmt != source) loss = av_get_pix_fmt_loss(out.venc->pix_fmt, source, 0);
    // Even a lossless codec loses data when the pixel format does. Reduced chroma or a change of
    // colour space counts at any depth, a loss of bit depth only from 24 bits per pixel up.
    const bool lossy =
        !lossless_codec || (loss & ~(FF_LOSS_DEPTH)) != 0 || ((loss & FF_LOSS_DEPTH) && bpp >= 24);
    if (o.crf >= 0) {
      if (!lossy) fail_usage("--crf is for lossy targets; " + std::string(codec->name) + " is lossless");
      if (av_opt_set_int(out.venc->priv_data, "crf", o.crf, 0) < 0)
        fail_usage("--crf: " + std::string(codec->name) + " takes no crf");
    }
    if (lossy)
      notes.push_back(
          o.output + ": " + codec->name + " in " + av_get_pix_fmt_name(out.venc->pix_fmt) + " is lossy" +
          (av_opt_find(out.venc->priv_data, "crf", nullptr, 0, 0) ? " (--crf sets its quality)" : ""));
    const int r = avcodec_open2(out.venc, codec, nullptr);
    if (r < 0) fail_input(o.output + ": cannot open " + codec->name + ": " + av_error_text(r));
    out.vst = avformat_new_stream(out.fmt, nullptr);
    // Must follow avcodec_open2, which fills in the setup data copied here.
    avcodec_parameters_from_context(out.vst->codecpar, out.venc);
    out.vst->time_base = vtb;
    out.vst->avg_frame_rate = av_inv_q(vtb);
    // Built last, because it converts to the pixel format the encoder was given.
    conv = std::make_unique<FromZor>(width, height, bpp, layout, out.venc->pix_fmt);
  }

  // Image formats have no place for sound, whether for one file or a sequence.
  const bool want_audio = has_audio && !single_image && std::strcmp(of->name, "image2") != 0;
  AVChannelLayout ch_layout;
  av_channel_layout_default(&ch_layout, int(channels));
  if (want_audio) {
    const AVCodecID id = audio_codec_for(of);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec)
      fail_usage(o.output +
                 ": this format takes no audio encoder that is available (--no-audio leaves it out)");
    out.aenc = avcodec_alloc_context3(codec);
    out.aenc->sample_rate = int(sample_rate);
    av_channel_layout_copy(&out.aenc->ch_layout, &ch_layout);
    out.aenc->sample_fmt = AV_SAMPLE_FMT_S16;
    if (codec->sample_fmts) {
      // Starts with the encoder's first format and switches to S16 if that is offered, which
      // leaves the samples as they are.
      out.aenc->sample_fmt = codec->sample_fmts[0];
      for (const AVSampleFormat* s = codec->sample_fmts; *s != AV_SAMPLE_FMT_NONE; ++s)
        if (*s == AV_SAMPLE_FMT_S16) out.aenc->sample_fmt = *s;
    }
    out.aenc->time_base = AVRational{1, int(sample_rate)};
    if (of->flags & AVFMT_GLOBALHEADER) out.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (!(d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY)))
      notes.push_back(o.output + ": audio as " + codec->name + " is lossy");
    const int r = avcodec_open2(out.aenc, codec, nullptr);
    if (r < 0) fail_input(o.output + ": cannot open " + codec->name + ": " + av_error_text(r));
    out.ast = avformat_new_stream(out.fmt, nullptr);
    avcodec_parameters_from_context(out.ast->codecpar, out.aenc);
    out.ast->time_base = out.aenc->time_base;
    // Rate and layout are equal on both sides, so only the sample format changes and each input
    // sample frame gives one output sample frame.
    if (swr_alloc_set_opts2(&out.swr, &ch_layout, out.aenc->sample_fmt, int(sample_rate), &ch_layout,
                            AV_SAMPLE_FMT_S16, int(sample_rate), 0, nullptr) < 0 ||
        swr_init(out.swr) < 0)
      fail_input(o.output + ": cannot convert audio for " + codec->name);
    // 4096 is just the starting size; the fifo grows when more is written.
    out.fifo = av_audio_fifo_alloc(out.aenc->sample_fmt, int(channels), 4096);
  }
  if (!out.vst && !out.ast) fail_usage(o.output + ": nothing of " + o.input + " fits this format");
  if (!o.quiet)
    for (const auto& n : notes) std::fprintf(stderr, "zor: note: %s\n", n.c_str());

  if (!(of->flags & AVFMT_NOFILE)) {
    const int r = avio_open(&out.fmt->pb, write_name.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) fail_input(o.output + ": cannot write: " + av_error_text(r));
  }
  out.opened = true;
  // All streams must exist and their encoders be open by now, since the header describes them.
  int r = avformat_write_header(out.fmt, nullptr);
  if (r < 0) fail_input(o.output + ": cannot write: " + av_error_text(r));

  // Audio: read 16-bit PCM from the ZOR file, convert, hand the encoder
  // frames of its frame size.
  uint64_t audio_pos = audio_begin;
  // Counts from 0 wherever the span starts, as the video timestamps do, so both streams begin
  // together.
  int64_t audio_pts = 0;
  std::vector<uint8_t> pcm;
  // Sample frames per encoder call. Encoders with a fixed size, such as 1024 for AAC, get just
  // that; those without one, such as PCM, get 4096.
  const int enc_frame =
      out.aenc
          ? (out.aenc->frame_size > 0 && !(out.aenc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                 ? out.aenc->frame_size
                 : 4096)
          : 0;
  // Sends full frames and leaves the rest in the fifo until flush is set. With frames of 4096,
  // 10000 waiting sample frames give two full ones, and the last 1808 go out on the flush.
  auto send_audio_frames = [&](bool flush) {
    while (av_audio_fifo_size(out.fifo) >= enc_frame || (flush && av_audio_fifo_size(out.fifo) > 0)) {
      const int n = std::min(enc_frame, av_audio_fifo_size(out.fifo));
      AVFrame* f = av_frame_alloc();
      f->nb_samples = n;
      f->format = out.aenc->sample_fmt;
      f->sample_rate = int(sample_rate);
      av_channel_layout_copy(&f->ch_layout, &ch_layout);
      av_frame_get_buffer(f, 0);
      av_audio_fifo_read(out.fifo, (void**)f->data, n);
      f->pts = audio_pts;
      audio_pts += n;
      avcodec_send_frame(out.aenc, f);
      av_frame_free(&f);
      write_packets(out, out.aenc, out.ast, o.output);
    }
  };
  // Feeds the encoder up to an absolute sample position in the file. It goes on from audio_pos, so
  // a repeated or earlier end does nothing, and it stops at audio_end. The handle must have been
  // moved to audio_begin first.
  auto audio_until = [&](uint64_t end) {
    if (!out.aenc) return;
    end = std::min(end, audio_end);
    while (audio_pos < end) {
      // Short pieces keep the buffers small, and the loop makes up for reads that return less than
      // asked.
      const int32_t want = int32_t(std::min<uint64_t>(end - audio_pos, 8192));
      pcm.resize(size_t(want) * channels * 2);
      int32_t got = 0;
      const int32_t s = zor_audio_read(zh.h, pcm.data(), want, &got);
      if (s != ZOR_OK)
        fail_input(o.input + ": the audio block holding sample frame " +
                   std::to_string(audio_pos + uint64_t(got)) + " is damaged");
      // A read that succeeds with nothing would keep this loop running for good.
      if (got <= 0) fail_input(o.input + ": the audio ends before its sample count");
      const uint8_t* inp = pcm.data();
      AVFrame* tmp = av_frame_alloc();
      tmp->nb_samples = got;
      tmp->format = out.aenc->sample_fmt;
      av_channel_layout_copy(&tmp->ch_layout, &ch_layout);
      if (!tmp || av_frame_get_buffer(tmp, 0) < 0) fail_input("out of memory");
      // The input is interleaved, so one pointer is enough. The output goes through extended_data,
      // which holds a pointer per channel for planar formats.
      const int c = swr_convert(out.swr, tmp->extended_data, got, &inp, got);
      if (c > 0) av_audio_fifo_write(out.fifo, (void**)tmp->extended_data, c);
      av_frame_free(&tmp);
      audio_pos += uint64_t(got);
      send_audio_frames(false);
    }
  };
  if (out.aenc) zor_audio_seek(zh.h, uint32_t(audio_begin));

  Progress progress("decode", o.quiet);
  const uint64_t total = has_video ? video_end - start : 0;
  if (out.vst && conv) {
    // Frames are decoded and converted on a thread of their own (with a
    // handle of its own) while this one encodes and writes.
    struct Item {
      // Belongs to whichever thread holds the item, which has to free it.
      AVFrame* frame = nullptr;
      // Carries an open or read error over to the writing thread, which throws the Failure.
      int32_t status = ZOR_OK;
    };
    // The small limit keeps the reader from filling memory with decoded frames when encoding is
    // slower.
    BoundedQueue<Item> ready(4);
    std::atomic<bool> quit{false};
    // The thread uses locals of this function by reference, so it must end before they go; Join
    // sees to that. Its own handle keeps its position apart from the audio reads on zh.
    std::thread reader([&] {
      zor_handle* vh = zor_handle_alloc();
      int32_t s = vh ? zor_open(vh, o.input.c_str()) : ZOR_ERROR_MEMORY;
      std::vector<uint8_t> frame(size_t(width) * height * bytes_per_pixel(bpp));
      uint8_t palette[ZOR_PALETTE_SIZE];
      bool have_palette = false;
      if (s == ZOR_OK) zor_video_seek(vh, uint32_t(start));
      for (uint64_t i = start; i < video_end && !quit; ++i) {
        Item item;
        // Skipped when opening failed, so that error travels through the same item as a read
        // error.
        if (s == ZOR_OK) s = zor_video_read(vh, frame.data());
        if (s == ZOR_OK) {
          // Asked after each frame, because the palette may change between frames.
          if (bpp == 8) have_palette = zor_video_get_palette(vh, palette, nullptr) == 1;
          item.frame = av_frame_alloc();
          if (item.frame) {
            item.frame->format = out.venc->pix_fmt;
            item.frame->width = int(width);
            item.frame->height = int(height);
          }
          if (!item.frame || av_frame_get_buffer(item.frame, 64) < 0) {
            av_frame_free(&item.frame);
            s = ZOR_ERROR_MEMORY;
          } else {
            conv->convert(frame.data(), have_palette ? palette : nullptr, item.frame);
            // Relative to the start, so the output begins at time 0 even when decoding starts
            // later.
            item.frame->pts = int64_t(i - start);
          }
        }
        item.status = s;
        // An item that was not taken still belongs to this thread, so its frame is freed here.
        if (!ready.push(item)) {
          av_frame_free(&item.frame);
          break;
        }
        // The failed item was the last one; the writer stops when it gets there.
        if (s != ZOR_OK) break;
      }
      // Lets the writer's pop fail instead of waiting for frames that will not come.
      ready.close();
      zor_close(vh);
      zor_handle_free(vh);
    });
    // Ends the reader on every way out, a thrown Failure included, since destroying a thread that
    // was not joined ends the program. The order matters: quit stops the loop, closing the queue
    // releases a waiting push, the leftover frames are freed, and then the thread is joined.
    struct Join {
      BoundedQueue<Item>& q;
      std::atomic<bool>& quit;
      std::thread& t;
      ~Join() {
        quit = true;
        q.close();
        Item rest;
        while (q.pop(rest)) av_frame_free(&rest.frame);
        t.join();
      }
    } join{ready, quit, reader};
    Item item;
    for (uint64_t i = start; i < video_end; ++i) {
      if (!ready.pop(item)) fail_input(o.input + ": frame " + std::to_string(i) + " cannot be read");
      if (item.status != ZOR_OK)
        fail_input(o.input + ": frame " + std::to_string(i) + " is damaged (zor check tells more)");
      const int e = avcodec_send_frame(out.venc, item.frame);
      // The encoder keeps a reference of its own, so the frame can go before the result is looked
      // at.
      av_frame_free(&item.frame);
      if (e < 0) fail_input(o.output + ": cannot encode: " + av_error_text(e));
      write_packets(out, out.venc, out.vst, o.output);
      // Brings the audio up to the end of this frame, so both streams reach the file side by side.
      // At 25 frames a second and 48000 Hz the first frame asks for 1920 sample frames. Working
      // from the total count keeps rounding errors from adding up.
      audio_until(audio_begin + uint64_t(std::llround(double(i - start + 1) / rate * sample_rate)));
      progress.update(i - start + 1, total, double(i - start + 1) / rate,
                      out.fmt->pb ? avio_tell(out.fmt->pb) : -1);
      // Leaves only the loop; the encoders are still drained and the file closed before the output
      // is discarded below.
      if (stop_requested()) break;
    }
    // A null frame marks the end and makes the encoder hand over the frames it still holds.
    avcodec_send_frame(out.venc, nullptr);
    write_packets(out, out.venc, out.vst, o.output);
  }
  if (out.aenc) {
    // Sends what lies beyond the last frame, or the whole span when there is no video.
    audio_until(audio_end);
    // The short last frame must go in before the null frame, after which the encoder takes no
    // more.
    send_audio_frames(true);
    avcodec_send_frame(out.aenc, nullptr);
    write_packets(out, out.aenc, out.ast, o.output);
  }
  av_channel_layout_uninit(&ch_layout);
  // Needs every packet written first, as the muxer now completes its index and lengths.
  r = av_write_trailer(out.fmt);
  if (r < 0) fail_input(o.output + ": cannot write: " + av_error_text(r));
  if (out.fmt->pb) {
    // Buffered bytes may fail only now, for example on a full disk. Flushing and closing before
    // commit() keeps such a file from getting the final name.
    avio_flush(out.fmt->pb);
    if (out.fmt->pb->error < 0) fail_input(o.output + ": cannot write: " + av_error_text(out.fmt->pb->error));
    if (avio_closep(&out.fmt->pb) < 0) fail_input(o.output + ": cannot write");
  }
  out.opened = false;
  if (stop_requested()) {
    // A decode cut short leaves nothing under the output name.
    target.discard();
    return 128 + g_stop_signal.load();
  }
  // The file is closed by now. If the rename fails, the destructor of target removes the temporary
  // output.
  target.commit();
  char text[512];
  std::snprintf(text, sizeof text, "%s: %llu frames, %llu audio sample frames in %.2f s", o.output.c_str(),
                (unsigned long long)(out.vst ? total : 0),
                (unsigned long long)(out.aenc ? audio_end - audio_begin : 0), progress.elapsed());
  progress.finish(text);
  return 0;
}

} // namespace zorcli
