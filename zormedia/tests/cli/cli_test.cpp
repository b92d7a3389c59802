// The zor tool end to end: clips made by ffmpeg go in, files come out and
// are compared with the source frame by frame and sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zormedia.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1; // exit status, or 128 + signal
  std::string out, err;
};

std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Starts a program (found on PATH) with its output going to files; never
// through a shell.
pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

int wait_status(pid_t pid) {
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

class Dir {
 public:
  Dir() {
    std::string t = (fs::temp_directory_path() / "zor-cli-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~Dir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Result run(const std::vector<std::string>& args) {
  static Dir logs;
  static int n = 0;
  const std::string out = logs / ("out" + std::to_string(n)), err = logs / ("err" + std::to_string(n));
  ++n;
  Result r;
  const pid_t pid = spawn(args, out, err);
  if (pid < 0) return r;
  r.status = wait_status(pid);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

Result zor(std::vector<std::string> args) {
  args.insert(args.begin(), ZOR_TOOL);
  return run(args);
}

// ffmpeg, quiet, overwriting.
void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  const Result r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// The decoded pictures (as pix_fmt) or samples (16-bit) of a file's first
// video or audio stream, as raw bytes.
std::string raw_video(const std::string& file, const std::string& pix_fmt, const std::string& filter = "") {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0"};
  if (!filter.empty()) // a cut starts at time 0, or frames would be repeated up to it
    a.insert(a.end(), {"-vf", filter + ",setpts=PTS-STARTPTS"});
  a.insert(a.end(), {"-pix_fmt", pix_fmt, "-f", "rawvideo", "-"});
  const Result r = run(a);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string raw_audio(const std::string& file) {
  const Result r =
      run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-f", "s16le", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A clip: testsrc2 pictures cropped to w x h in pix_fmt, with a stereo
// tone, stored losslessly (raw pictures, PCM) in NUT.
std::string make_clip(const Dir& d, const std::string& name, int w, int h, const std::string& pix_fmt,
                      double seconds = 1.0, int rate = 10, bool audio = true) {
  const std::string file = d / name;
  const std::string video = "testsrc2=size=" + std::to_string(w + 1) + "x" + std::to_string(h + 1) +
                            ":rate=" + std::to_string(rate) + ",format=rgb24,crop=" + std::to_string(w) +
                            ":" + std::to_string(h) + ":0:0";
  std::vector<std::string> a = {"-f", "lavfi", "-i", video};
  if (audio)
    a.insert(a.end(),
             {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050,aformat=channel_layouts=stereo"});
  a.insert(a.end(), {"-t", std::to_string(seconds), "-pix_fmt", pix_fmt, "-c:v", "rawvideo"});
  if (audio) a.insert(a.end(), {"-c:a", "pcm_s16le"});
  a.push_back(file);
  ffmpeg(a);
  return file;
}

struct ZorFile {
  uint32_t frames = 0, method = 0, width = 0, height = 0, bpp = 0, key = 0;
  double rate = 0;
  uint32_t samples = 0, format = 0, sample_rate = 0, channels = 0, bits = 0;
  std::string pixels; // every frame, one after another
  std::string pcm;
  int32_t status = -1;
};

ZorFile read_zor(const std::string& name, bool content = true) {
  ZorFile z;
  zor_handle* h = zor_handle_alloc();
  z.status = zor_open(h, name.c_str());
  if (z.status == ZOR_OK) {
    zor_video_get_format(h, &z.frames, &z.method, &z.width, &z.height, &z.bpp, &z.rate, &z.key);
    zor_audio_get_format(h, &z.samples, &z.format, &z.sample_rate, &z.channels, &z.bits);
    const size_t fs = size_t(z.width) * z.height * ((z.bpp + 7) / 8);
    std::string f(fs, '\0');
    for (uint32_t i = 0; content && i < z.frames && z.method; ++i) {
      if (zor_video_read(h, f.data()) != ZOR_OK) {
        z.status = ZOR_ERROR_READ;
        break;
      }
      z.pixels += f;
    }
    if (content && z.samples && z.channels && z.bits == 16) {
      std::string s(size_t(z.samples) * z.channels * 2, '\0');
      int32_t got = 0;
      zor_audio_read(h, s.data(), int32_t(z.samples), &got);
      s.resize(size_t(got) * z.channels * 2);
      z.pcm = s;
    }
  }
  zor_close(h);
  zor_handle_free(h);
  return z;
}

// ---------------------------------------------------------------- round trips

struct DepthCase {
  const char* name;
  const char* pix_fmt; // the source's, and the ZOR layout of that depth
  const char* bpp;     // asked for, or "" for the default
  uint32_t expect_bpp;
  int w, h;
};

constexpr DepthCase kDepths[] = {
    {"bgr24_default_320x240", "bgr24", "", 24, 320, 240}, {"bgr24_33x17", "bgr24", "24", 24, 33, 17},
    {"bgr0_32_33x17", "bgr0", "32", 32, 33, 17},          {"rgb565_16_33x17", "rgb565le", "16", 16, 33, 17},
    {"rgb555_15_33x17", "rgb555le", "15", 15, 33, 17},    {"pal8_default_33x17", "pal8", "", 8, 33, 17},
    {"gray_default_33x17", "gray", "", 8, 33, 17},
};

// Each depth: the ZOR frames hold the source's pixels in the documented
// layout, the MKV made back from them shows the source's pictures, and the
// audio comes through sample for sample.
TEST(ZorCliRoundTrip, EachDepthThroughZorAndBackToMkv) {
  Dir d;
  for (const auto& c : kDepths) {
    SCOPED_TRACE(c.name);
    const std::string src = make_clip(d, std::string(c.name) + ".nut", c.w, c.h, c.pix_fmt);
    const std::string z = d / (std::string(c.name) + ".zor"), mkv = d / (std::string(c.name) + ".mkv");
    std::vector<std::string> enc = {"encode", "-q", src, z};
    if (*c.bpp) enc.insert(enc.end(), {"--bpp", c.bpp});
    Result r = zor(enc);
    ASSERT_EQ(r.status, 0) << r.err;
    const ZorFile zf = read_zor(z);
    ASSERT_EQ(zf.status, ZOR_OK);
    EXPECT_EQ(zf.bpp, c.expect_bpp);
    EXPECT_EQ(zf.width, uint32_t(c.w));
    EXPECT_EQ(zf.height, uint32_t(c.h));
    EXPECT_EQ(zf.frames, 10u);
    EXPECT_EQ(zf.key, 10u) << "key interval: the rate rounded";
    EXPECT_EQ(zf.format, 1u);
    EXPECT_EQ(zf.bits, 16u);
    EXPECT_EQ(zf.sample_rate, 22050u);
    EXPECT_EQ(zf.channels, 2u);
    // Palette indices are checked through the pictures, grey ones here.
    if (c.expect_bpp != 8 || std::strcmp(c.pix_fmt, "gray") == 0) {
      EXPECT_TRUE(zf.pixels == raw_video(src, c.pix_fmt)) << "ZOR frames differ from the source's pixels";
    }
    EXPECT_TRUE(zf.pcm == raw_audio(src)) << "ZOR samples differ from the source's";

    r = zor({"decode", "-q", z, mkv});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result probe =
        run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", mkv});
    EXPECT_EQ(probe.out, "ffv1\nflac\n");
    EXPECT_TRUE(raw_video(mkv, "bgr24") == raw_video(src, "bgr24")) << "pictures differ after the round trip";
    EXPECT_TRUE(raw_audio(mkv) == raw_audio(src)) << "samples differ after the round trip";
  }
}

// -j N codes key-frame groups on N threads; the file must be the one -j 1
// writes, including the first frame's choice between methods 3 and 4, a
// last group that is not full, and audio between the frames.
TEST(ZorCliJobs, EveryJobCountWritesTheSameBytes) {
  Dir d;
  const std::string src = make_clip(d, "clip.nut", 160, 120, "bgr24", 2.0, 25);
  struct Case {
    const char *method, *key;
  } cases[] = {{"3", "7"}, {"2", "5"}, {"4", "30"}, {"1", "4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("method ") + c.method + " key " + c.key);
    std::string reference;
    for (const char* jobs : {"1", "4", "3"}) {
      const std::string out = d / (std::string("j") + jobs + ".zor");
      const Result r = zor({"encode", "-q", "-j", jobs, "-m", c.method, "-k", c.key, src, out});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string bytes = slurp(out);
      if (reference.empty())
        reference = bytes;
      else
        EXPECT_TRUE(bytes == reference) << "-j " << jobs << " differs from -j 1";
    }
    const ZorFile z = read_zor(d / "j1.zor", false);
    EXPECT_EQ(z.frames, 50u);
    EXPECT_EQ(std::to_string(z.key), c.key);
  }
}

// Frame-accurate cuts, by frame number and by time, and an image sequence.
TEST(ZorCliDecode, StartFramesAndImageSequence) {
  Dir d;
  const std::string src = make_clip(d, "clip.nut", 48, 32, "bgr24", 2.0, 10);
  const std::string z = d / "clip.zor";
  ASSERT_EQ(zor({"encode", "-q", "-k", "4", src, z}).status, 0);

  const std::string cut = d / "cut.mkv";
  Result r = zor({"decode", "-q", "--start", "7", "--frames", "5", z, cut});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_video(cut, "bgr24") == raw_video(src, "bgr24", "trim=start_frame=7:end_frame=12"));
  // 1.5 s at 10 fps is frame 15; audio follows the cut (0.5 s at 22050 Hz).
  r = zor({"decode", "-q", "--start", "1.5s", z, cut});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_video(cut, "bgr24") == raw_video(src, "bgr24", "trim=start_frame=15"));
  EXPECT_EQ(raw_audio(cut).size(), size_t(22050 / 2) * 4);

  const std::string pattern = d / "f%03d.png";
  r = zor({"decode", "-q", "--frames", "3", z, pattern});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(d / "f000.png") && fs::exists(d / "f002.png") && !fs::exists(d / "f003.png"));
  EXPECT_TRUE(raw_video(d / "f001.png", "bgr24") ==
              raw_video(src, "bgr24", "trim=start_frame=1:end_frame=2"));

  // An audio-only target takes the audio alone, sample for sample; and an
  // audio-only input makes an audio-only ZOR file.
  r = zor({"decode", "-q", z, d / "sound.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_audio(d / "sound.wav") == raw_audio(src));
  r = zor({"encode", "-q", d / "sound.wav", d / "sound.zor"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ZorFile sound = read_zor(d / "sound.zor");
  EXPECT_EQ(sound.method, 0u);
  EXPECT_TRUE(sound.pcm == raw_audio(src));

  // A lossy target says so.
  r = zor({"decode", "--frames", "3", "--crf", "20", z, d / "lossy.mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("lossy"), std::string::npos) << r.err;
}

// ----------------------------------------------------------------- info

TEST(ZorCliInfo, JsonReadsBack) {
  Dir d;
  const std::string src = make_clip(d, "clip.nut", 64, 48, "bgr24", 1.0, 10);
  const std::string z = d / "clip.zor";
  ASSERT_EQ(zor({"encode", "-q", "-k", "4", src, z}).status, 0);
  const Result r = zor({"info", "--json", z});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["video"]["width"], 64);
  EXPECT_EQ(j["video"]["height"], 48);
  EXPECT_EQ(j["video"]["bits_per_pixel"], 24);
  EXPECT_EQ(j["video"]["frames"], 10);
  EXPECT_EQ(j["video"]["key_interval"], 4);
  EXPECT_EQ(j["video"]["key_frames"]["count"], 3); // frames 0, 4, 8
  EXPECT_EQ(j["video"]["delta_frames"]["count"], 7);
  EXPECT_DOUBLE_EQ(j["video"]["frame_rate"].get<double>(), 10.0);
  EXPECT_EQ(j["audio"]["sample_rate"], 22050);
  EXPECT_EQ(j["audio"]["channels"], 2);
  EXPECT_EQ(j["audio"]["sample_frames"], 22050);
  EXPECT_EQ(j["closed"], true);
  EXPECT_EQ(j["size"], fs::file_size(z));
  EXPECT_TRUE(j["damage"].is_null());
}

// ------------------------------------------------------------ check, repair

// A frame of the synthetic writer: a moving bar on a gradient, so that
// frames share most bytes and the coder finds skips, runs and matches.
std::vector<uint8_t> synthetic_frame(uint32_t w, uint32_t h, uint32_t i) {
  std::vector<uint8_t> f(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t(y) * w + x) * 3];
      const bool bar = (x + 3 * i) % w < 9;
      p[0] = uint8_t(bar ? 250 : x * 2);
      p[1] = uint8_t(bar ? 20 : y * 3);
      p[2] = uint8_t((x ^ y) & 0x10 ? 200 : 40);
    }
  return f;
}

std::vector<int16_t> synthetic_audio(uint32_t frames, uint32_t first) {
  std::vector<int16_t> s(size_t(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    s[2 * i] = int16_t((first + i) * 37);
    s[2 * i + 1] = int16_t(-(int32_t(first + i) * 11));
  }
  return s;
}

constexpr uint32_t kW = 70, kH = 30, kKey = 10, kRate = 8000, kPerFrame = 850;

// Writes `frames` frames with audio between them and, when die is set,
// kills itself with SIGKILL before closing (as a crash would).
void write_synthetic(const std::string& name, uint32_t frames, bool die) {
  zor_handle* h = zor_handle_alloc();
  zor_create(h, name.c_str());
  zor_video_set_format(h, 3, kW, kH, 24, 10.0, int32_t(kKey));
  zor_audio_set_format(h, 1, kRate, 2, 16, -1);
  for (uint32_t i = 0; i < frames; ++i) {
    zor_video_write(h, synthetic_frame(kW, kH, i).data());
    zor_audio_write(h, synthetic_audio(kPerFrame, i * kPerFrame).data(), int32_t(kPerFrame));
  }
  if (die) {
    fsync(STDOUT_FILENO);
    raise(SIGKILL);
  }
  zor_close(h);
  zor_handle_free(h);
}

TEST(ZorCliRepair, WriterKilledMidFileRecoversEveryWholeChunk) {
  Dir d;
  const std::string broken = d / "killed.zor", fixed = d / "fixed.zor";
  // 100 frames: a second index block was written to disk, the third still
  // lived in memory; 85000 sample frames: 10 whole one-second blocks on
  // disk, 5000 sample frames still collected by the writer.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    write_synthetic(broken, 100, true);
    _exit(0);
  }
  ASSERT_EQ(wait_status(pid), 128 + SIGKILL);

  Result r = zor({"check", broken});
  EXPECT_EQ(r.status, 1) << "a file whose writer never closed it is not whole";
  r = zor({"repair", broken, fixed});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("recovered 100 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("80000 audio sample frames in 10 blocks"), std::string::npos) << r.out;

  const ZorFile z = read_zor(fixed);
  ASSERT_EQ(z.status, ZOR_OK);
  EXPECT_EQ(z.width, kW);
  EXPECT_EQ(z.height, kH);
  EXPECT_EQ(z.bpp, 24u);
  EXPECT_EQ(z.key, kKey);
  EXPECT_EQ(z.frames, 100u);
  EXPECT_DOUBLE_EQ(z.rate, 30.0) << "the stated default rate";
  EXPECT_EQ(z.sample_rate, kRate);
  EXPECT_EQ(z.channels, 2u);
  ASSERT_EQ(z.samples, 80000u);
  std::string want;
  for (uint32_t i = 0; i < 100; ++i) {
    const auto f = synthetic_frame(kW, kH, i);
    want.append(reinterpret_cast<const char*>(f.data()), f.size());
  }
  EXPECT_TRUE(z.pixels == want) << "recovered frames differ from those written";
  const auto a = synthetic_audio(80000, 0);
  EXPECT_TRUE(z.pcm == std::string(reinterpret_cast<const char*>(a.data()), a.size() * 2));
  r = zor({"check", fixed});
  EXPECT_EQ(r.status, 0) << r.out;

  // The file a writer that closed properly would have written, apart from
  // the audio that never reached the disk, has the same chunks: repairing
  // with the rate given gives a file that checks whole and seeks right.
  r = zor({"repair", "-q", "--rate", "10", broken, fixed});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_DOUBLE_EQ(read_zor(fixed, false).rate, 10.0);
}

TEST(ZorCliRepair, CutTailLosesOnlyTheLastChunk) {
  Dir d;
  struct Case {
    const char* name;
    bool audio;
    uint32_t frames_left, samples_left;
  } cases[] = {
      // The last chunk of a closed file is the short audio block written at
      // close; without audio it is the last frame.
      {"with_audio", true, 23, 8000 * 2},
      {"video_only", false, 22, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = d / (std::string(c.name) + ".zor"), fixed = d / "fixed.zor";
    if (c.audio) {
      write_synthetic(name, 23, false);
    } else {
      zor_handle* h = zor_handle_alloc();
      zor_create(h, name.c_str());
      zor_video_set_format(h, 3, kW, kH, 24, 10.0, int32_t(kKey));
      for (uint32_t i = 0; i < 23; ++i) zor_video_write(h, synthetic_frame(kW, kH, i).data());
      ASSERT_EQ(zor_close(h), ZOR_OK);
      zor_handle_free(h);
    }
    fs::resize_file(name, fs::file_size(name) - 5);
    Result r = zor({"check", name});
    EXPECT_EQ(r.status, 1);
    r = zor({"repair", name, fixed});
    ASSERT_EQ(r.status, 0) << r.err;
    const ZorFile z = read_zor(fixed);
    ASSERT_EQ(z.status, ZOR_OK);
    EXPECT_EQ(z.frames, c.frames_left);
    EXPECT_EQ(z.samples, c.samples_left);
    EXPECT_DOUBLE_EQ(z.rate, 10.0) << "a closed file's header still gives the rate";
    EXPECT_NE(r.out.find("lost:"), std::string::npos) << r.out;
    EXPECT_EQ(zor({"check", "-q", fixed}).status, 0);
  }
}

int64_t read_le64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return int64_t(v);
}

// A changed payload byte decodes to wrong pixels without complaint; check
// finds it because the payload no longer codes back, and names the chunk.
TEST(ZorCliCheck, FindsAFlippedPayloadByte) {
  Dir d;
  const std::string name = d / "clip.zor";
  write_synthetic(name, 23, false);
  EXPECT_EQ(zor({"check", name}).status, 0);
  std::string bytes = slurp(name);
  const int64_t index = read_le64(bytes, 16);
  const int64_t chunk = read_le64(bytes, size_t(index) + 8 * 13);
  bytes[size_t(chunk) + 36 + 9] = char(bytes[size_t(chunk) + 36 + 9] ^ 0x04);
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  const Result r = zor({"check", name});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("video chunk 13"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("at byte " + std::to_string(chunk)), std::string::npos) << r.out;
}

// --------------------------------------------------------------- errors

TEST(ZorCliErrors, MessagesAndExitStatuses) {
  Dir d;
  const std::string src = make_clip(d, "clip.nut", 32, 24, "bgr24", 0.5, 10);
  const std::string good = d / "good.zor";
  ASSERT_EQ(zor({"encode", "-q", src, good}).status, 0);
  std::ofstream(d / "text.zor") << "this is not a ZOR file at all";
  // A header that claims a 65535 x 65535 picture at 32 bits.
  std::string huge = slurp(good);
  for (size_t at : {36u, 40u}) huge[at] = huge[at + 1] = char(0xFF), huge[at + 2] = huge[at + 3] = 0;
  huge[44] = 32;
  std::ofstream(d / "huge.zor", std::ios::binary) << huge;
  fs::create_directory(d / "ro");
  fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes into any folder: /proc refuses new files even then.
  const std::string ro = access((d / "ro").c_str(), W_OK) == 0 ? "/proc" : d / "ro";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message; // part of the one-line error
  } cases[] = {
      {"no command", {}, 2, "subcommand"},
      {"unknown option", {"info", "--frobnicate", good}, 2, "frobnicate"},
      {"encode without output", {"encode", src}, 2, "OUTPUT.zor"},
      {"bad method", {"encode", "-m", "9", src, d / "x.zor"}, 2, "--method"},
      {"bad depth", {"encode", "--bpp", "12", src, d / "x.zor"}, 2, "--bpp"},
      {"missing input", {"encode", d / "missing.mkv", d / "x.zor"}, 1, "missing.mkv"},
      {"input that is not media", {"encode", d / "text.zor", d / "x.zor"}, 1, "text.zor"},
      {"read-only folder", {"encode", src, ro + "/out.zor"}, 1, ro + "/out.zor"},
      {"full disk", {"encode", src, "/dev/full"}, 1, "/dev/full"},
      {"decode of a non-ZOR file", {"decode", d / "text.zor", d / "x.mkv"}, 1, "not a ZOR file"},
      {"decode to an unknown format", {"decode", good, d / "x.qqq"}, 2, "x.qqq"},
      {"decode past the end", {"decode", "--start", "99", good, d / "x.mkv"}, 2, "--start"},
      {"decode into a read-only folder", {"decode", good, ro + "/out.mkv"}, 1, ro + "/out.mkv"},
      {"decode of a header with a huge picture", {"decode", d / "huge.zor", d / "x.mkv"}, 1, "picture size"},
      {"info of a missing file", {"info", d / "nothing.zor"}, 1, "nothing.zor"},
      {"check of a non-ZOR file", {"check", d / "text.zor"}, 1, "not a ZOR file"},
      {"repair of a non-ZOR file", {"repair", d / "text.zor", d / "x.zor"}, 1, "not a ZOR file"},
  };
  Result r0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = zor(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
  r0 = zor({"check", d / "huge.zor"});
  EXPECT_EQ(r0.status, 1);
  EXPECT_NE(r0.out.find("picture size"), std::string::npos) << r0.out;

  // Nothing half-written under an output name, and no temporary left.
  for (const auto& e : fs::directory_iterator(d.path()))
    EXPECT_TRUE(e.path().filename() != "x.zor" && e.path().filename() != "x.mkv" &&
                e.path().filename().string()[0] != '.')
        << e.path();
  EXPECT_FALSE(fs::exists("/proc/out.zor"));

  // Help, version, quiet and the summary line.
  EXPECT_EQ(zor({"--version"}).status, 0);
  for (const char* cmd : {"encode", "decode", "info", "check", "repair"}) {
    const Result r = zor({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd;
  }
  EXPECT_NE(zor({"--help"}).out.find("B,G,R"), std::string::npos) << "the layout is documented";
  Result r = zor({"encode", "-q", src, d / "q.zor"});
  EXPECT_EQ(r.err, "");
  r = zor({"encode", src, d / "q.zor"});
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one summary line off a terminal: " << r.err;
}

// ---------------------------------------------------------------- capture

bool have_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    if (access((dirs.substr(from, to - from) + "/" + name).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

TEST(ZorCliCapture, ScreenUnderXvfbStopsCleanlyOnSigint) {
  if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // Xvfb picks a free display itself and names it on a pipe, so that
  // servers started by other programs at the same time never collide.
  Dir d;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t x =
      spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24", "-nolisten", "tcp"},
            d / "xout", d / "xerr");
  close(fds[1]);
  ASSERT_GT(x, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      wait_status(pid);
    }
  } stop_x{x};
  std::string number;
  struct pollfd pfd = {fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&pfd, 1, 10000) == 1) {
    char c[16];
    const ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) GTEST_SKIP() << "Xvfb did not start: " << slurp(d / "xerr");
  const std::string disp = ":" + number.substr(0, number.find('\n'));

  const std::string out = d / "screen.zor";
  const pid_t z = spawn({ZOR_TOOL, "encode", "-f", "x11grab", "--framerate", "10", "-i", disp, out},
                        d / "zout", d / "zerr");
  ASSERT_GT(z, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(z, SIGINT);
  EXPECT_EQ(wait_status(z), 0) << slurp(d / "zerr");
  const ZorFile f = read_zor(out);
  ASSERT_EQ(f.status, ZOR_OK) << slurp(d / "zerr");
  EXPECT_EQ(f.width, 320u);
  EXPECT_EQ(f.height, 240u);
  EXPECT_GE(f.frames, 5u);
  // Every frame the capture reported is in the file.
  EXPECT_NE(slurp(d / "zerr").find(std::to_string(f.frames) + " frames"), std::string::npos)
      << slurp(d / "zerr");
  const Result r = zor({"check", out});
  EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
