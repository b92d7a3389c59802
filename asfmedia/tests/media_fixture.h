// Media made for the tests with the ffmpeg tool, in a temporary folder of
// the test run, with FFmpeg's own decode of each file as the reference.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace asftest {

struct MediaCase {
  const char* name;
  const char* video_codec; // nullptr: no video
  int width, height;
  const char* rate; // ffmpeg frame rate text
  double fps;
  int frames;
  const char* audio_codec; // nullptr: no audio
  int sample_rate, channels;
  double audio_seconds;
  bool metadata;
  // The audio codes noise from a generator whose state depends on all the
  // file before a point: a seek gives the right samples, but noise-filled
  // bands differ from a decode from the start.
  bool noise_coded = false;
};

// GoogleTest prints a case by its name.
inline void PrintTo(const MediaCase& c, std::ostream* os) {
  *os << c.name;
}

// The table of generated files.
const std::vector<MediaCase>& media_cases();

// Folder holding every generated file (made once per process, removed at
// exit by the process that made it).
const std::string& media_dir();

// Path of a case's file; the file is made on first use.
std::string media_file(const MediaCase& c);
// FFmpeg's decode of the first video stream, bgr24, top row first.
const std::vector<uint8_t>& reference_video(const MediaCase& c);
// FFmpeg's decode of the first audio stream, interleaved s16.
const std::vector<uint8_t>& reference_audio(const MediaCase& c);

// The six metadata texts of files with metadata.
extern const char* const kTitle;
extern const char* const kAuthor;
extern const char* const kCopyright;
extern const char* const kDescription;
extern const char* const kGenre;
extern const char* const kYear;

// Runs a program (found on PATH) with the arguments, output discarded;
// returns its exit status, or -1.
int run_program(const std::vector<std::string>& argv);

// Runs a program and returns what it wrote to stdout ("" on failure).
std::string run_output(const std::vector<std::string>& argv);

// ffprobe's key=value lines for a file (-show_streams -show_format
// -count_frames), as one text.
std::string probe(const std::string& path);
// The value of `key=` in a probe text, first occurrence at or after `from`.
std::string probe_value(const std::string& text, const std::string& key, size_t from = 0);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);

// A new empty folder inside media_dir().
std::string scratch_dir(const std::string& name);

// Offset of an ASF object with this GUID text inside the header, or -1.
long find_asf_object(const std::vector<uint8_t>& file, const char* guid_text);

} // namespace asftest
