/*
 * Takes frames through one encoder into one muxed file. prepare() allocates the contexts, start()
 * opens the encoder and the file once the parameters are set, encode() moves packets to the muxer,
 * and finish() drains and closes. A failure in the first three returns false with the message in
 * error and the code in error_code_, and leaves the contexts allocated until abandon() releases
 * them. header_written_ tells finish() whether there is a file to complete.
 */
#include "encode_common.h"

#include "error_state.h"
#include "quiet_log.h"
#include "qvx.h"
#include "text_format.h"
#include "trace_log.h"

namespace qvx {

EncodedOutput::~EncodedOutput() {
  abandon();
}

// Can run at any stage and more than once, since the FFmpeg free calls accept null. The I/O
// context is closed first because avformat_free_context() does not close it; st_ belongs to oc_
// and is only cleared.
void EncodedOutput::abandon() {
  if (oc_ != nullptr && oc_->pb != nullptr) avio_closep(&oc_->pb);
  avformat_free_context(oc_);
  oc_ = nullptr;
  st_ = nullptr;
  avcodec_free_context(&enc_);
  av_packet_free(&pkt_);
  header_written_ = false;
}

bool EncodedOutput::prepare(const std::string& name, const OutputChoice& choice, std::string& error) {
  abandon();
  name_ = name;
  int err = avformat_alloc_output_context2(&oc_, nullptr, choice.muxer, name.c_str());
  if (err < 0 || oc_ == nullptr) {
    error_code_ = QVX_ERR_OUTPUT;
    error = format("Cannot set up the %s muxer for \"%s\": %s", choice.muxer, name.c_str(),
                   av_error_text(err).c_str());
    return false;
  }
  st_ = avformat_new_stream(oc_, nullptr);
  codec_ = choice.codec;
  enc_ = avcodec_alloc_context3(choice.codec);
  pkt_ = av_packet_alloc();
  if (st_ == nullptr || enc_ == nullptr || pkt_ == nullptr) {
    error_code_ = QVX_ERR_MEMORY;
    error = format("Out of memory setting up \"%s\"", name.c_str());
    return false;
  }
  enc_->thread_count = 1;
  quiet_codec(enc_);
  // Must be set before the encoder opens: such muxers keep the codec setup data in the file header
  // instead of in the packets.
  if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return true;
}

bool EncodedOutput::start(AVDictionary** codec_options, std::string& error) {
  // A failed open leaves enc_->codec null, so the encoder is named from
  // codec_ throughout.
  int err = avcodec_open2(enc_, codec_, codec_options);
  if (err < 0) {
    error_code_ = QVX_ERR_CODEC;
    error = format("Cannot start the %s encoder %s for \"%s\": %s", what_, codec_->name, name_.c_str(),
                   av_error_text(err).c_str());
    return false;
  }
  // Copied only after the open, which is when the encoder fills in its setup data.
  err = avcodec_parameters_from_context(st_->codecpar, enc_);
  if (err < 0) {
    error_code_ = QVX_ERR_CODEC;
    error =
        format("Cannot set up the %s stream of \"%s\": %s", what_, name_.c_str(), av_error_text(err).c_str());
    return false;
  }
  // Only a hint: avformat_write_header() may choose another time base, so encode() rescales each
  // packet.
  st_->time_base = enc_->time_base;
  err = avio_open(&oc_->pb, name_.c_str(), AVIO_FLAG_WRITE);
  if (err < 0) {
    error_code_ = QVX_ERR_OUTPUT;
    error = format("Cannot create %s output \"%s\": %s", what_, name_.c_str(), av_error_text(err).c_str());
    return false;
  }
  err = avformat_write_header(oc_, nullptr);
  if (err < 0) {
    error_code_ = QVX_ERR_OUTPUT;
    error = format("Cannot write the header of %s output \"%s\": %s", what_, name_.c_str(),
                   av_error_text(err).c_str());
    return false;
  }
  header_written_ = true;
  trace(0, "created %s output \"%s\": %s in %s", what_, name_.c_str(), codec_->name, oc_->oformat->name);
  return true;
}

bool EncodedOutput::encode(const AVFrame* frame, std::string& error) {
  int err = avcodec_send_frame(enc_, frame);
  // Draining an encoder that is already drained gives AVERROR_EOF, which counts as success.
  if (err < 0 && !(frame == nullptr && err == AVERROR_EOF)) {
    error_code_ = QVX_ERR_CODEC;
    error = format("The %s encoder %s failed on \"%s\": %s", what_, codec_->name, name_.c_str(),
                   av_error_text(err).c_str());
    return false;
  }
  for (;;) {
    err = avcodec_receive_packet(enc_, pkt_);
    // EAGAIN means the encoder wants another frame, EOF that the drain is complete.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) {
      error_code_ = QVX_ERR_CODEC;
      error = format("The %s encoder %s failed on \"%s\": %s", what_, codec_->name, name_.c_str(),
                     av_error_text(err).c_str());
      return false;
    }
    // Filled in before the rescale because it is in encoder units: with 1/25 and a stream at
    // 1/12800, a duration of 1 becomes 512.
    if (pkt_->duration <= 0 && default_duration_ > 0) pkt_->duration = default_duration_;
    av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
    pkt_->stream_index = st_->index;
    // Counted before the write, which takes over the packet's data and leaves pkt_ blank for
    // reuse.
    bytes_ += pkt_->size;
    err = av_interleaved_write_frame(oc_, pkt_);
    if (err < 0) {
      error_code_ = QVX_ERR_OUTPUT;
      error = format("Cannot write %s output \"%s\": %s", what_, name_.c_str(), av_error_text(err).c_str());
      return false;
    }
  }
}

bool EncodedOutput::finish(std::string& error) {
  if (!header_written_) {
    abandon();
    return true;
  }
  // The trailer is attempted even when the drain fails; ok keeps the first error from being
  // overwritten by later ones.
  bool ok = encode(nullptr, error);
  int err = av_write_trailer(oc_);
  if (ok && err < 0) {
    error_code_ = QVX_ERR_OUTPUT;
    error = format("Cannot finish %s output \"%s\": %s", what_, name_.c_str(), av_error_text(err).c_str());
    ok = false;
  }
  // Buffered bytes reach the disk only at close; a full disk shows here.
  if (oc_->pb != nullptr) {
    avio_flush(oc_->pb);
    // Read before the close, which frees pb; this earlier write error is preferred over the close
    // result in the message.
    int perr = oc_->pb->error;
    err = avio_closep(&oc_->pb);
    if (ok && (perr < 0 || err < 0)) {
      error_code_ = QVX_ERR_OUTPUT;
      error = format("Cannot write %s output \"%s\": %s", what_, name_.c_str(),
                     av_error_text(perr < 0 ? perr : err).c_str());
      ok = false;
    }
  }
  trace(0, "closed %s output \"%s\" (%lld bytes of packets)%s", what_, name_.c_str(),
        static_cast<long long>(bytes_), ok ? "" : " with an error");
  abandon();
  return ok;
}

} // namespace qvx
