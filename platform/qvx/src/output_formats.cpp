/*
 * Maps an output file's extension to a container and an available encoder. choose_output()
 * searches the table for the requested kind, then asks FFmpeg for that row's encoders in turn. An
 * unlisted extension and a row with no available encoder fail separately, so the caller can report
 * different errors.
 */
#include "output_formats.h"

#include <cctype>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qvx {
namespace {

struct FormatEntry {
  const char* extension;
  const char* muxer;
  // Encoders in order of preference; the first the linked FFmpeg has wins.
  const char* encoders[3];
};

constexpr FormatEntry kVideoFormats[] = {
    {".mp4", "mp4", {"libx264", "h264", nullptr}}, {".mkv", "matroska", {"libx264", "h264", nullptr}},
    {".mov", "mov", {"libx264", "h264", nullptr}}, {".avi", "avi", {"mpeg4", nullptr, nullptr}},
    {".wmv", "asf", {"wmv2", nullptr, nullptr}},
};

constexpr FormatEntry kAudioFormats[] = {
    {".wav", "wav", {"pcm_s16le", nullptr, nullptr}}, {".mp3", "mp3", {"libmp3lame", "mp3", nullptr}},
    {".flac", "flac", {"flac", nullptr, nullptr}},    {".ogg", "ogg", {"libvorbis", "vorbis", nullptr}},
    {".wma", "asf", {"wmav2", nullptr, nullptr}},     {".m4a", "ipod", {"aac", nullptr, nullptr}},
};

// Both slash styles count as separators, and a dot before the last one belongs to a directory. So
// "dir/Clip.MP4" gives ".mp4", while "a.b/clip" gives an empty string.
std::string lower_extension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot);
  // tolower() is undefined for negative values, which plain char can hold for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

template <size_t N>
std::string known_list(const FormatEntry (&table)[N]) {
  std::string s;
  for (const auto& e : table) {
    if (!s.empty()) s += ' ';
    s += e.extension;
  }
  return s;
}

} // namespace

bool choose_output(MediaKind kind, const std::string& file_name, OutputChoice& out, std::string& error,
                   bool& unknown_extension) {
  const bool video = kind == MediaKind::video;
  const std::string ext = lower_extension(file_name);
  unknown_extension = false;
  // Generic because the two tables are arrays of different lengths, hence different types.
  auto pick = [&](const auto& table) -> bool {
    for (const auto& e : table) {
      if (ext != e.extension) continue;
      // Extension and muxer are filled in before an encoder is found, so after a failure the
      // caller must not use out even if it looks partly set.
      out.extension = e.extension;
      out.muxer = e.muxer;
      for (const char* name : e.encoders) {
        if (name == nullptr) break;
        if (const AVCodec* c = avcodec_find_encoder_by_name(name)) {
          out.codec = c;
          return true;
        }
      }
      error = std::string("No ") + (video ? "video" : "audio") + " encoder for \"" + ext +
              "\" files in this FFmpeg (output \"" + file_name + "\")";
      return false;
    }
    unknown_extension = true;
    error = std::string("Unknown ") + (video ? "video" : "audio") + " output type \"" +
            (ext.empty() ? std::string("(no extension)") : ext) + "\" for \"" + file_name +
            "\"; known: " + (video ? known_list(kVideoFormats) : known_list(kAudioFormats));
    return false;
  };
  return video ? pick(kVideoFormats) : pick(kAudioFormats);
}

} // namespace qvx
