// The encoders the writer offers: those the linked FFmpeg really has, with
// the stream formats each is known to accept.
#pragma once

#include <cstdint>
#include <vector>

#include <wmvcore/wmvcore.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace wmv {

struct VideoCodec {
  const char16_t* name;
  DWORD fourcc;
  const GUID* subtype;
  AVCodecID id;
};

struct AudioFormat {
  DWORD rate;
  WORD channels;
  DWORD bitrate; // bits per second
};

struct AudioCodec {
  const char16_t* name;
  WORD tag;
  const GUID* subtype;
  AVCodecID id;
};

// In the order the runtime lists them (index 0 first).
const std::vector<VideoCodec>& video_codecs();
const std::vector<AudioCodec>& audio_codecs();
// Formats offered by every audio codec, in this order.
const std::vector<AudioFormat>& audio_formats();
// Bit counts of the video formats each video codec offers, in this order.
const std::vector<WORD>& video_format_depths();

// Samples per frame of the WMA v1/v2 encoders at a rate.
int wma_frame_size(AVCodecID id, DWORD rate);
// Bytes of one coded WMA block: floor(bitrate x frame size / (8 x rate)).
WORD wma_block_align(AVCodecID id, DWORD rate, DWORD bitrate);

const VideoCodec* video_codec_by_fourcc(DWORD fourcc);
const AudioCodec* audio_codec_by_tag(WORD tag);

} // namespace wmv
