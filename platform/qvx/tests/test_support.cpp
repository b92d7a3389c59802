/*
 * Makes the tests' media by running the ffmpeg tool through the shell, and reads files back with
 * ffprobe or libavformat. Making a file goes through make(), which takes its path from the shared
 * temporary folder and throws when ffmpeg fails. The fixed clips are function-local statics, made
 * at first use and then reused; sized clips and tones are reused by file name. Paths are put into
 * commands between single quotes, so a name must not contain one.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace qvxtest {

// Appends to `out` without clearing it. Output is drained even when `out` is null, so the command
// can run to its end. The result is pclose's wait status, not the plain exit code (exit code 1
// reads 256 on Linux), so compare it only with 0; -1 means the command could not be started.
int run(const std::string& command, std::string* out) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    if (out != nullptr) out->append(buf, n);
  }
  return ::pclose(p);
}

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvx_tests_XXXXXX";
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() { run("rm -rf '" + path + "'"); }
};

// `args` holds everything before the output path. Error text joins stdout and is dropped by run(),
// so only the exception's file name reaches the test report.
std::string make(const std::string& name, const std::string& args) {
  std::string path = temp_path(name);
  if (run("ffmpeg -v error -y " + args + " '" + path + "' 2>&1") != 0) {
    throw std::runtime_error("ffmpeg could not make " + name);
  }
  return path;
}

} // namespace

const std::string& temp_dir() {
  static TempDir dir;
  return dir.path;
}

std::string temp_path(const std::string& name) {
  return temp_dir() + "/" + name;
}

const std::string& clip_mp4() {
  static std::string p = make("clip.mp4",
                              "-f lavfi -i color=c=0x203040:s=320x240:r=25:d=3 "
                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  return p;
}

// The same 75 frames as the MP4 clip, but coded as mpeg4 instead of H.264.
const std::string& clip_mkv() {
  static std::string p =
      make("clip.mkv", "-f lavfi -i color=c=0x203040:s=320x240:r=25:d=3 -c:v mpeg4 -q:v 5");
  return p;
}

const std::string& tone_wav() {
  static std::string p = make("tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3");
  return p;
}

// setpts gives frame N the time N/10 s and adds one second from N=10 on: frame 9 is at 0.9 s,
// frame 10 at 2.0 s. Passthrough keeps ffmpeg from filling the pause with repeated frames.
const std::string& gap_mkv() {
  static std::string p = make("gap.mkv",
                              "-f lavfi -i testsrc2=s=64x48:r=10:d=2 "
                              "-vf 'setpts=N/(10*TB)+gte(N\\,10)/TB' -fps_mode passthrough "
                              "-c:v libx264 -preset ultrafast");
  return p;
}

StreamInfo probe(const std::string& file, const char* kind) {
  StreamInfo info;
  std::string out;
  std::string cmd = std::string("ffprobe -v error -count_frames -select_streams ") + kind +
                    ":0 -show_entries stream=codec_name,nb_read_frames,duration_ts,sample_rate,width,height "
                    "-show_entries format=duration -of default=nw=1 '" +
                    file + "' 2>/dev/null";
  if (run(cmd, &out) != 0) return info;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // ffprobe prints N/A for unknown values, on which the number conversions below would throw.
    if (value == "N/A") continue;
    // `ok` depends on a codec name, so a file without such a stream stays not ok even if its
    // duration was read.
    if (key == "codec_name") info.codec = value, info.ok = true;
    if (key == "nb_read_frames") info.frames = std::stoll(value);
    if (key == "duration") info.duration = std::stod(value);
    if (key == "duration_ts") info.duration_ts = std::stoll(value);
    if (key == "sample_rate") info.sample_rate = std::stoi(value);
    if (key == "width") info.width = std::stoi(value);
    if (key == "height") info.height = std::stoi(value);
  }
  return info;
}

std::string container_of(const std::string& file) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return {};
  std::string name = ctx->iformat->name;
  if (name.rfind("mov,", 0) == 0) {
    const AVDictionaryEntry* brand = av_dict_get(ctx->metadata, "major_brand", nullptr, 0);
    name += std::string("/") + (brand != nullptr ? brand->value : "");
  }
  // The brand belongs to the context's metadata, so it has to be copied into `name` before this.
  avformat_close_input(&ctx);
  return name;
}

std::string container_for_extension(const std::string& ext) {
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Major brands have four characters, so the trailing spaces in the QuickTime and M4A entries are
  // part of the comparison.
  static const struct {
    const char* ext;
    const char* container;
  } kTable[] = {
      {".mp4", "mov,mp4,m4a,3gp,3g2,mj2/isom"},
      {".mov", "mov,mp4,m4a,3gp,3g2,mj2/qt  "},
      {".m4a", "mov,mp4,m4a,3gp,3g2,mj2/M4A "},
      {".mkv", "matroska,webm"},
      {".avi", "avi"},
      {".wmv", "asf"},
      {".wma", "asf"},
      {".wav", "wav"},
      {".mp3", "mp3"},
      {".flac", "flac"},
      {".ogg", "ogg"},
  };
  for (const auto& e : kTable)
    if (lower == e.ext) return e.container;
  return {};
}

std::vector<uint8_t> first_frame_rgb(const std::string& file, int width, int height) {
  std::string out;
  run("ffmpeg -v error -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null", &out);
  // A failed command is caught here too, through its short output. A 320x240 frame must give
  // 230400 bytes.
  if (out.size() != static_cast<size_t>(width) * height * 3) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The size is part of the name, so each size is encoded once per run; 0.2 s at 25 frames per
// second gives 5 frames, coded with ffv1.
std::string sized_clip(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string name = "sized_" + size + ".mkv";
  if (file_exists(temp_path(name))) return temp_path(name);
  return make(name, "-f lavfi -i color=c=gray:s=" + size + ":r=25:d=0.2 -c:v ffv1");
}

std::string tone_at(int rate) {
  const std::string name = "tone_" + std::to_string(rate) + ".wav";
  if (file_exists(temp_path(name))) return temp_path(name);
  return make(name, "-f lavfi -i sine=sample_rate=" + std::to_string(rate) + ":duration=0.5");
}

// True for folders as well, since it only asks whether stat succeeds.
bool file_exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

} // namespace qvxtest
