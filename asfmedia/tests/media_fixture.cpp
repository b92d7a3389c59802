/*
 * Makes the test clips, and FFmpeg's raw decodes of them, by running command-line tools in child
 * processes, and keeps the results for the rest of the run. A test asks for a case's reference
 * decode, which makes the clip if it is not there yet, decodes it into a file beside it and loads
 * the bytes into a per-process store. Clips are reused when their path exists, decodes when the
 * store already holds them. Everything lies under one temporary folder, created on the first
 * request and removed when the store is destroyed at exit. A failing tool ends in an exception, so
 * a test does not compare against missing data.
 */
#include "media_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

extern char** environ;

namespace asftest {

// The t ends the first escape only because it is not a hex digit; a letter from a to f there would
// be taken into the escape.
const char* const kTitle = "Test Title \xC3\xA9t\xC3\xA9"; // "été"
const char* const kAuthor = "Test Author";
const char* const kCopyright = "(c) 2026 Kit";
const char* const kDescription = "A short test clip";
const char* const kGenre = "Testing";
const char* const kYear = "2026";

const std::vector<MediaCase>& media_cases() {
  // Tests pick entries 0 and 2 by index: 0 must have metadata, 2 must not. Each name also serves
  // as file name, cache key and GoogleTest suffix, so it must be unique and use only letters,
  // digits and underscores.
  static const std::vector<MediaCase> cases = {
      {"wmv2_wma2", "wmv2", 160, 120, "25", 25.0, 50, "wmav2", 44100, 2, 2.0, true},
      {"wmv1_wma1_ntsc", "wmv1", 176, 144, "30000/1001", 30000.0 / 1001, 45, "wmav1", 22050, 1, 1.5, true},
      {"wmv2_video_only", "wmv2", 96, 64, "15", 15.0, 23, nullptr, 0, 0, 0, false},
      {"wma2_audio_only", nullptr, 0, 0, nullptr, 0, 0, "wmav2", 32000, 2, 1.3, false},
      // WMA 1 at 32 kHz codes noise: its decoder keeps state that a flush
      // does not reset, so rewinding must start a fresh decoder.
      {"wma1_32k_audio_only", nullptr, 0, 0, nullptr, 0, 0, "wmav1", 32000, 1, 1.0, false, true},
  };
  return cases;
}

namespace {

struct Store {
  std::string dir;
  pid_t owner = 0; // only the process that made the folder removes it
  std::map<std::string, std::vector<uint8_t>> video, audio;
  // A forked death-test child inherits this object and runs the destructor in std::exit. Without
  // the pid check it would delete the folder its parent still uses.
  ~Store() {
    if (owner == getpid() && !dir.empty()) {
      // The error_code form reports failure without a filesystem exception, which would end the
      // process if it left a destructor.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
};

Store& store() {
  static Store s;
  return s;
}

} // namespace

// argv must hold at least the program name, since args[0] is what gets spawned. The pointers
// borrow from argv's strings, which outlive the call. A child ended by a signal gives -1, just
// like a failed spawn, so callers can test for 0 alone.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run_output(const std::vector<std::string>& argv) {
  // One fixed file takes the output of each call and O_TRUNC empties it first, so two calls must
  // not overlap.
  const std::string out = media_dir() + "/stdout.txt";
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  const auto data = read_file(out);
  return std::string(data.begin(), data.end());
}

std::string probe(const std::string& path) {
  return run_output(
      {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "default", path});
}

std::string probe_value(const std::string& text, const std::string& key, size_t from) {
  // The newline put before both key and text lets a key match only at the start of a line, so
  // width does not match inside coded_width. It also shifts offsets by one, hence the -1 below:
  // for text "a=1\nb=2" and key b, the match is at 4, k has 3 characters, and the value starts at
  // 4 + 3 - 1 = 6.
  const std::string k = "\n" + key + "=";
  const size_t at = ("\n" + text).find(k, from);
  if (at == std::string::npos) return "";
  const size_t start = at + k.size() - 1;
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> data;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

const std::string& media_dir() {
  Store& s = store();
  if (s.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so it needs this writable copy. The store
    // takes the name only after success; after a throw, the next call tries again.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/asfmedia_tests_XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    s.dir = templ;
    s.owner = getpid();
  }
  return s.dir;
}

std::string scratch_dir(const std::string& name) {
  std::string d = media_dir() + "/" + name;
  // Clears what an earlier call with the same name left behind.
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

std::string media_file(const MediaCase& c) {
  const std::string path = media_dir() + "/" + c.name + (c.video_codec ? ".wmv" : ".wma");
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-y", "-hide_banner"};
  if (c.video_codec) {
    a.insert(a.end(), {"-f", "lavfi", "-i",
                       "testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                           ":rate=" + c.rate});
  }
  if (c.audio_codec) {
    a.insert(a.end(), {"-f", "lavfi", "-i",
                       "sine=frequency=440:beep_factor=3:sample_rate=" + std::to_string(c.sample_rate) +
                           ":duration=" + std::to_string(c.audio_seconds)});
  }
  // testsrc is given no duration, so the frame limit is what ends the video; the sine input ends
  // by its own duration.
  if (c.video_codec)
    a.insert(a.end(), {"-frames:v", std::to_string(c.frames), "-c:v", c.video_codec, "-b:v", "300k"});
  if (c.audio_codec)
    a.insert(a.end(), {"-c:a", c.audio_codec, "-ac", std::to_string(c.channels), "-b:a", "64k"});
  if (c.metadata) {
    a.insert(a.end(), {"-metadata", std::string("title=") + kTitle, "-metadata",
                       std::string("author=") + kAuthor, "-metadata", std::string("copyright=") + kCopyright,
                       "-metadata", std::string("comment=") + kDescription, "-metadata",
                       std::string("genre=") + kGenre, "-metadata", std::string("WM/Year=") + kYear});
  }
  a.insert(a.end(), {"-fflags", "+bitexact", "-f", "asf", path});
  if (run_program(a) != 0) throw std::runtime_error(std::string("ffmpeg could not make ") + c.name);
  return path;
}

// The returned reference points into a std::map, whose elements stay in place when others are
// added, so a test can hold several references at once. Passthrough keeps ffmpeg from repeating or
// dropping frames to even out the rate, which would shift the frame numbers.
const std::vector<uint8_t>& reference_video(const MediaCase& c) {
  Store& s = store();
  auto it = s.video.find(c.name);
  if (it != s.video.end()) return it->second;
  const std::string out = media_dir() + "/" + c.name + ".bgr";
  if (run_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-i", media_file(c), "-map", "0:v:0",
                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", out}) != 0)
    throw std::runtime_error("ffmpeg could not decode video");
  return s.video[c.name] = read_file(out);
}

const std::vector<uint8_t>& reference_audio(const MediaCase& c) {
  Store& s = store();
  auto it = s.audio.find(c.name);
  if (it != s.audio.end()) return it->second;
  const std::string out = media_dir() + "/" + c.name + ".pcm";
  if (run_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-i", media_file(c), "-map", "0:a:0", "-f",
                   "s16le", "-c:a", "pcm_s16le", out}) != 0)
    throw std::runtime_error("ffmpeg could not decode audio");
  return s.audio[c.name] = read_file(out);
}

long find_asf_object(const std::vector<uint8_t>& file, const char* guid_text) {
  // GUID text to its stored form: first three fields little-endian.
  unsigned a, b, c, d[8];
  if (std::sscanf(guid_text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
                  &d[4], &d[5], &d[6], &d[7]) != 11)
    return -1;
  // For example, 00112233-4455-6677-8899-AABBCCDDEEFF is stored as 33 22 11 00 55 44 77 66 and
  // then 88 99 AA to FF in written order.
  uint8_t g[16] = {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
                   uint8_t(b), uint8_t(b >> 8), uint8_t(c),       uint8_t(c >> 8)};
  for (int i = 0; i < 8; ++i) g[8 + i] = uint8_t(d[i]);
  // Tries every byte offset instead of walking object sizes. Starting at 30 passes over the GUID
  // at the very start of the file, and the bound on pos + 16 keeps the comparison inside short
  // files.
  for (size_t pos = 30; pos + 16 <= file.size() && pos < 65536; ++pos)
    if (std::memcmp(file.data() + pos, g, 16) == 0) return static_cast<long>(pos);
  return -1;
}

} // namespace asftest
