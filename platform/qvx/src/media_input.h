// One input file opened for decoding its main video or audio stream.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qvx {

class MediaInput {
 public:
  MediaInput() = default;
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;
  ~MediaInput();

  // Opens `name` and the decoder of its best stream of `type`. On failure
  // returns false with a message naming the file in `error`.
  bool open(const std::string& name, AVMediaType type, std::string& error);

  // Decodes the next frame into `frame`: 1 frame, 0 end of stream (a read
  // error counts as the end). Damaged packets are skipped so that one bad
  // spot does not end the file.
  int next(AVFrame* frame);

  const AVStream* stream() const { return stream_; }
  const AVCodecContext* decoder() const { return dec_; }
  const std::string& name() const { return name_; }
  int skipped_packets() const { return skipped_; }

 private:
  void close();

  std::string name_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool flushing_ = false;
  int skipped_ = 0;
};

} // namespace qvx
