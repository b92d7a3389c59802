// The per-file record and the internal operations shared by reading,
// writing and the codec lists.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <wmvcore/com_ptr.h>
#include <wmvcore/wmvcore.h>

#include "asfmedia.h"

// One layout for readers and writers; fields in their documented order.
struct wm_handle {
  IWMWriter* writer;
  IWMSyncReader* reader;
  BOOL seekable;
  int32_t writing_started;
  uint32_t video_fourcc;
  int32_t width;
  int32_t height;
  int32_t bits_per_pixel;
  int32_t bytes_per_pixel;
  uint32_t video_position;
  double frame_rate;
  double video_duration;
  double frame_duration;
  int32_t frame_count;
  int32_t frame_size;
  uint32_t video_bitrate;
  uint64_t next_video_time;
  WCHAR video_connection_name[1024];
  int32_t has_video;
  uint16_t video_stream;
  int32_t video_output;
  IWMProfile* profile;
  int32_t video_needs_seek;
  int32_t irregular_timing;
  uint32_t audio_format_tag;
  uint32_t sample_count;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bits_per_sample;
  double audio_duration;
  WAVEFORMATEX wave_format;
  uint32_t block_align;
  uint32_t audio_bitrate;
  uint32_t audio_position;
  uint64_t next_audio_time;
  WCHAR audio_connection_name[1024];
  int32_t has_audio;
  uint16_t audio_stream;
  int32_t audio_output;
  int32_t audio_needs_seek;
  uint8_t* audio_buffer;
  uint32_t audio_buffer_size;
  int32_t audio_buffer_pos;
  int32_t audio_buffer_len;
  int32_t metadata_set;
  WCHAR title[256];
  WCHAR author[256];
  WCHAR copyright[256];
  WCHAR description[256];
  WCHAR genre[256];
  WCHAR year[256];
};

namespace asfmedia {

// Message texts (static, owned by the library).
namespace msg {
inline constexpr const char* kInvalidInput = "Invalid input filename";
inline constexpr const char* kCreateReader = "Could not create reader";
inline constexpr const char* kOpenFile = "Could not open file";
inline constexpr const char* kFileInfo = "Could not get info from file";
inline constexpr const char* kQueryProfile = "Could not QI for IWMProfile";
inline constexpr const char* kStreamCount = "GetStreamCount on IWMProfile failed";
inline constexpr const char* kNotSupported = "File not supported";
inline constexpr const char* kSetRange = "Could not set sample range";
inline constexpr const char* kInvalidOutput = "Invalid output filename";
inline constexpr const char* kCreateWriter = "Failed to Create WMWriter";
inline constexpr const char* kProfileManager = "Could not create Profile Manager";
inline constexpr const char* kEmptyProfile = "Could not create empty profile";
inline constexpr const char* kAddVideo = "AddVideoStream failed";
inline constexpr const char* kAddAudio = "AddAudioStream failed";
inline constexpr const char* kSetProfile = "Failed to set profile";
inline constexpr const char* kOutputName = "Failed to set output filename";
} // namespace msg

// 1 when COM is usable on this thread, else 0.
int wm_com_init();

// Counts a handle that wm_open or wm_create is about to return.
void count_open_handle();

// Releases and frees a handle without touching the handle count: the
// clean-up of a failed wm_open or wm_create.
void discard_handle(wm_handle* handle);

// The failure of a wm_open or wm_create: sets *error (when error is not
// null) to `text`, takes the handle from its owner and discards it, so that
// nothing can release it twice; returns null.
wm_handle* fail(wm_handle*& h, const char** error, const char* text);

using wmv::ComPtr;

// Memory of the C allocator, freed on every path.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using MediaTypePtr = std::unique_ptr<WM_MEDIA_TYPE, FreeDeleter>;

// A media type with the size query first, in one std::malloc block (the
// format block follows the record); null on any failure.
MediaTypePtr fetch_media_type(IWMMediaProps* props);

// The runtime's codec information (through a new profile manager); null
// when the runtime gives none.
ComPtr<IWMCodecInfo> open_codec_info();

// One format of one codec: its stream configuration and media type.
struct CodecFormat {
  ComPtr<IWMStreamConfig> config;
  MediaTypePtr type;
};
// Fills `out` with format `format` of codec `codec` of `major`; a failure
// leaves `out` empty.
HRESULT get_codec_format(IWMCodecInfo* codec_info, const GUID& major, DWORD codec, DWORD format,
                         CodecFormat* out);

// Only the first byte tells the two format types apart: 0x80 video info,
// 0x81 wave format.
inline bool first_byte_is(const GUID& g, unsigned char b) {
  return reinterpret_cast<const unsigned char*>(&g)[0] == b;
}

HRESULT wm_setup_stream(IWMStreamConfig* config, IWMProfile* profile, const WCHAR* stream_name,
                        const WCHAR* connection_name, uint32_t bitrate, WM_MEDIA_TYPE* media_type);

template <class I>
void release(I*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

} // namespace asfmedia
