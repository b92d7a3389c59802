#include "codec_table.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace wmv {

namespace {
constexpr DWORD fourcc(char a, char b, char c, char d) {
  return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}
} // namespace

const std::vector<VideoCodec>& video_codecs() {
  static const std::vector<VideoCodec> list = [] {
    const VideoCodec all[] = {
        {u"Windows Media Video 7", fourcc('W', 'M', 'V', '1'), &WMMEDIASUBTYPE_WMV1, AV_CODEC_ID_WMV1},
        {u"Windows Media Video 8", fourcc('W', 'M', 'V', '2'), &WMMEDIASUBTYPE_WMV2, AV_CODEC_ID_WMV2},
    };
    std::vector<VideoCodec> have;
    for (const auto& c : all)
      if (avcodec_find_encoder(c.id)) have.push_back(c);
    return have;
  }();
  return list;
}

const std::vector<AudioCodec>& audio_codecs() {
  static const std::vector<AudioCodec> list = [] {
    const AudioCodec all[] = {
        {u"Windows Media Audio 1", WAVE_FORMAT_MSAUDIO1, &WMMEDIASUBTYPE_MSAUDIO1, AV_CODEC_ID_WMAV1},
        {u"Windows Media Audio 2", WAVE_FORMAT_WMAUDIO2, &WMMEDIASUBTYPE_WMAudioV2, AV_CODEC_ID_WMAV2},
    };
    std::vector<AudioCodec> have;
    for (const auto& c : all)
      if (avcodec_find_encoder(c.id)) have.push_back(c);
    return have;
  }();
  return list;
}

// Every entry was encoded, muxed and decoded back with both WMA versions.
// 44,100 Hz comes first: a caller's choice scores any rate less than 8 kHz
// above the one asked for as well as the exact one, and the first of equal
// scores wins, so 48,000 Hz after it never shadows it.
const std::vector<AudioFormat>& audio_formats() {
  static const std::vector<AudioFormat> list = {
      {44100, 2, 320000}, {44100, 2, 256000}, {44100, 2, 192000}, {44100, 2, 160000}, {44100, 2, 128000},
      {44100, 2, 96000},  {44100, 2, 80000},  {44100, 2, 64000},  {44100, 2, 48000},  {44100, 2, 32000},
      {44100, 1, 64000},  {44100, 1, 48000},  {44100, 1, 32000},  {48000, 2, 192000}, {48000, 2, 160000},
      {48000, 2, 128000}, {32000, 2, 64000},  {32000, 2, 48000},  {32000, 2, 40000},  {32000, 2, 32000},
      {32000, 1, 32000},  {22050, 2, 48000},  {22050, 2, 32000},  {22050, 2, 24000},  {22050, 1, 32000},
      {22050, 1, 24000},  {16000, 2, 32000},  {16000, 2, 24000},  {16000, 1, 24000},  {11025, 1, 24000},
      {11025, 2, 24000},  {8000, 1, 24000},
  };
  return list;
}

// A lower depth first: callers that want pictures of 24 bits or more must
// look past it.
const std::vector<WORD>& video_format_depths() {
  static const std::vector<WORD> list = {16, 24};
  return list;
}

int wma_frame_size(AVCodecID id, DWORD rate) {
  if (rate <= 16000) return 512;
  if (rate <= 22050 || (id == AV_CODEC_ID_WMAV1 && rate <= 32000)) return 1024;
  return 2048;
}

WORD wma_block_align(AVCodecID id, DWORD rate, DWORD bitrate) {
  const uint64_t v = uint64_t{bitrate} * uint64_t(wma_frame_size(id, rate)) / (8 * uint64_t{rate});
  return static_cast<WORD>(v > 0xFFFF ? 0xFFFF : v);
}

const VideoCodec* video_codec_by_fourcc(DWORD fcc) {
  for (const auto& c : video_codecs())
    if (c.fourcc == fcc) return &c;
  return nullptr;
}

const AudioCodec* audio_codec_by_tag(WORD tag) {
  for (const auto& c : audio_codecs())
    if (c.tag == tag) return &c;
  return nullptr;
}

} // namespace wmv
