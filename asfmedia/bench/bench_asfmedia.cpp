// Reading a 60-second 640x480 25 fps WMV2 + WMA2 file through asfmedia,
// against the ffmpeg tool decoding the same file single-threaded in the
// same run, and the cost of wm_open against reading the file whole.
// Writing 60 seconds of 640x480 25 fps WMV2 + 44.1 kHz stereo WMA2 through
// asfmedia, against ffmpeg encoding the same raw frames and PCM to the same
// codecs, bit rates and key-frame spacing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asfmedia.h"

// Generates its own input with the ffmpeg tool, then times asfmedia in this process and ffmpeg as
// a child process on the same material. Clip holds the file to read and RawInput the frames and
// PCM to write; both are built on first use and delete their temporary folder at exit. The paired
// benchmarks run the two sides back to back in each iteration and report ratios, where below 1
// means asfmedia was faster. The separate read, decode and open benchmarks feed their times to
// RatioReporter, which prints two summary ratios after the last run. The ffmpeg program must be on
// the PATH.
extern char** environ;

namespace {

// Runs a program with its output discarded; `cpu` gets its CPU seconds.
int run(const std::vector<std::string>& argv, double* cpu = nullptr) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn; the null added after them
  // ends the list as the exec convention requires.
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
  // wait4 rather than waitpid, because it also returns the resource usage of exactly this child.
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  // Sums user and system time: 1 s + 700,000 us of user and 0 s + 500,000 us of system time give 1
  // + 1.2 = 2.2 seconds.
  if (cpu)
    *cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // A child ended by a signal has no exit code and gives -1, the same as a failed spawn, so
  // callers need only test for non-zero.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds of all threads of this process. Child processes are not included, so ffmpeg's work
// never leaks into asfmedia's figure; that comes from run instead.
double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Clip {
  std::string dir, path;
  Clip() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/bench_asfmedia_XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    dir = templ;
    path = dir + "/clip.wmv";
    if (run({"ffmpeg",
             "-nostdin",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=640x480:rate=25",
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=440:beep_factor=4:sample_rate=44100",
             "-t",
             "60",
             "-ac",
             "2",
             "-c:v",
             "wmv2",
             "-b:v",
             "1500k",
             "-c:a",
             "wmav2",
             "-b:a",
             "128k",
             path}) != 0) {
      std::fprintf(stderr, "ffmpeg could not make the clip\n");
      std::abort();
    }
  }
  ~Clip() { std::filesystem::remove_all(dir); }
};

// The clip is encoded at the first call. Benchmarks call this ahead of their timed loop so that
// the encoding is not measured.
const Clip& clip() {
  static Clip c;
  return c;
}

// Reads every frame and all audio; returns the frame count, -1 on failure.
int read_all(const std::string& path, uint32_t* sample_count) {
  {
    wm_handle* h = wm_open(path.c_str(), nullptr);
    if (!h) return -1;
    int32_t w, hh, bpp, frames;
    double rate;
    wm_video_info(h, &w, &hh, &bpp, &frames, &rate);
    // Three bytes per pixel for the 24-bit output: 640 x 480 x 3 = 921,600 bytes, reused for every
    // frame.
    std::vector<uint8_t> frame(size_t(w) * size_t(hh) * 3);
    for (int i = 0; i < frames; ++i) wm_video_read(h, frame.data());
    wm_wave_format wf;
    uint32_t samples;
    wm_audio_info(h, &wf, &samples);
    // Room for 4096 sample frames of up to 4 bytes, the largest size wm_open accepts (16-bit
    // stereo).
    std::vector<uint8_t> pcm(4096 * 4);
    // Video and audio share one reader, so the audio is positioned explicitly after the video
    // pass.
    wm_audio_seek(h, 0);
    // The last request is cut to what remains, since a request running past the end returns -1 and
    // counts none of its frames. With 2,646,000 samples, 645 full reads leave a final one of
    // 4,080.
    for (uint32_t done = 0; done < samples;) {
      const int n = wm_audio_read(h, pcm.data(), int(std::min<uint32_t>(4096, samples - done)));
      if (n <= 0) break;
      done += uint32_t(n);
    }
    benchmark::DoNotOptimize(frame.data());
    wm_close(h);
    *sample_count = samples;
    return frames;
  }
}

void BM_AsfmediaReadAll(benchmark::State& state) {
  const std::string& path = clip().path;
  for (auto _ : state) {
    uint32_t samples = 0;
    const int frames = read_all(path, &samples);
    if (frames < 0) {
      state.SkipWithError("wm_open failed");
      return;
    }
    state.counters["frames"] = frames;
    state.counters["samples"] = samples;
  }
}

// The machine is shared: the two decodes alternate, and the ratio is the
// median of the per-pair ratios, in wall time and in CPU time.
void BM_PairedReadVsFfmpeg(benchmark::State& state) {
  const std::string& path = clip().path;
  std::vector<double> wall, cpu;
  double ours_min = 1e30, ff_min = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu();
    uint32_t samples = 0;
    if (read_all(path, &samples) < 0) {
      // Returning here also keeps the median below from indexing an empty list when the first
      // iteration fails.
      state.SkipWithError("wm_open failed");
      return;
    }
    const double ours_cpu = process_cpu() - c0;
    // t1 both ends asfmedia's interval and starts ffmpeg's, so ffmpeg's wall time includes
    // starting its process.
    const auto t1 = std::chrono::steady_clock::now();
    double ff_cpu = 0;
    if (run({"ffmpeg", "-nostdin", "-threads", "1", "-i", path, "-f", "null", "-"}, &ff_cpu) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double ours = std::chrono::duration<double>(t1 - t0).count();
    const double ff = std::chrono::duration<double>(t2 - t1).count();
    wall.push_back(ours / ff);
    cpu.push_back(ours_cpu / ff_cpu);
    ours_min = std::min(ours_min, ours);
    ff_min = std::min(ff_min, ff);
  }
  // Takes its list by value, so sorting leaves the caller's order alone. Seven iterations pick
  // index 3, the true middle; an even count would pick the upper of the two middle values.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio_wall"] = median(wall);
  state.counters["ratio_cpu"] = median(cpu);
  // The fastest run of each is the one least disturbed by other load.
  state.counters["ratio_best"] = ours_min / ff_min;
}

void BM_FfmpegNullDecode(benchmark::State& state) {
  const std::string& path = clip().path;
  for (auto _ : state)
    if (run({"ffmpeg", "-nostdin", "-threads", "1", "-i", path, "-f", "null", "-"}) != 0)
      state.SkipWithError("ffmpeg failed");
}

// Times open and close together. Opening is more than parsing a header: it decodes frames at the
// start and the last second of the streams to learn rate and counts.
void BM_WmOpen(benchmark::State& state) {
  const std::string& path = clip().path;
  for (auto _ : state) {
    wm_handle* h = wm_open(path.c_str(), nullptr);
    benchmark::DoNotOptimize(h);
    wm_close(h);
  }
}

// One second of raw frames (used in a loop) and sixty seconds of PCM.
struct RawInput {
  std::string dir, frames_path, pcm_path, out_ours, out_ffmpeg;
  std::vector<uint8_t> frames, pcm;
  static constexpr int kW = 640, kH = 480, kFps = 25, kSeconds = 60, kRate = 44100;
  RawInput() {
    char templ[] = "/tmp/bench_asfmedia_raw_XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    dir = templ;
    frames_path = dir + "/frames.bgr";
    pcm_path = dir + "/pcm.raw";
    out_ours = dir + "/ours.wmv";
    out_ffmpeg = dir + "/ffmpeg.wmv";
    if (run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v",
             "25", "-pix_fmt", "bgr24", "-f", "rawvideo", frames_path}) != 0 ||
        run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:beep_factor=4:sample_rate=44100", "-t", "60", "-ac", "2", "-f", "s16le",
             pcm_path}) != 0)
      std::abort();
    frames = slurp(frames_path);
    pcm = slurp(pcm_path);
  }
  ~RawInput() { std::filesystem::remove_all(dir); }
  // Reads a whole file in 64 KiB pieces; a file that cannot be opened gives an empty vector.
  static std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> d;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      uint8_t buf[1 << 16];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
      std::fclose(f);
    }
    return d;
  }
};

const RawInput& raw() {
  static RawInput r;
  return r;
}

bool write_all(const RawInput& in) {
  wm_handle* h = wm_create(in.out_ours.c_str(), nullptr, WM_FOURCC_WMV2, RawInput::kW, RawInput::kH, 24,
                           RawInput::kFps, 1000000, WM_FORMAT_TAG_WMA2, RawInput::kRate, 2, 16, 128000);
  if (!h) return false;
  const size_t fb = size_t(RawInput::kW) * RawInput::kH * 3;
  // The division is exact, so audio keeps step with video without drift. Another rate or frame
  // rate may leave a remainder that would be dropped at every frame.
  const size_t spf = RawInput::kRate / RawInput::kFps; // 1764 sample frames
  bool ok = true;
  for (int i = 0; ok && i < RawInput::kFps * RawInput::kSeconds; ++i) {
    // Loops over the one second of stored frames: frame 30 uses 30 % 25 = 5, at byte 5 x 921,600 =
    // 4,608,000.
    ok = wm_video_write(h, in.frames.data() + size_t(i % RawInput::kFps) * fb) == 1;
    const size_t at = size_t(i) * spf * 4;
    // Four bytes per stereo 16-bit sample frame, so each step is 7,056 bytes. Frame 1499 ends at
    // 10,584,000, exactly 60 seconds of PCM; if the PCM is shorter, the remaining frames are
    // written without audio.
    if (ok && at + spf * 4 <= in.pcm.size()) ok = wm_audio_write(h, in.pcm.data() + at, int32_t(spf)) == 1;
  }
  // wm_close stands first so that it runs even after a failed write. It also finishes the file,
  // which puts that cost inside the measured time.
  return wm_close(h) == 1 && ok;
}

// These settings must match write_all: 59 extra loops of 25 frames make 1,500 frames, 125 frames
// between key frames are 5 s at 25 fps, and the bit rates are the same 1,000,000 and 128,000.
std::vector<std::string> ffmpeg_encode(const RawInput& in) {
  return {"ffmpeg",  "-nostdin", "-y",    "-f",           "rawvideo", "-pix_fmt", "bgr24",        "-s",
          "640x480", "-r",       "25",    "-stream_loop", "59",       "-i",       in.frames_path, "-f",
          "s16le",   "-ar",      "44100", "-ac",          "2",        "-i",       in.pcm_path,    "-threads",
          "1",       "-c:v",     "wmv2",  "-b:v",         "1000k",    "-g",       "125",          "-c:a",
          "wmav2",   "-b:a",     "128k",  in.out_ffmpeg};
}

void BM_PairedWriteVsFfmpeg(benchmark::State& state) {
  const RawInput& in = raw();
  std::vector<double> wall, cpu;
  double ours_min = 1e30, ff_min = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu();
    if (!write_all(in)) {
      state.SkipWithError("writing failed");
      return;
    }
    const double ours_cpu = process_cpu() - c0;
    const auto t1 = std::chrono::steady_clock::now();
    double ff_cpu = 0;
    // ffmpeg reads its raw input from files, while asfmedia's frames and PCM are already in
    // memory.
    if (run(ffmpeg_encode(in), &ff_cpu) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double ours = std::chrono::duration<double>(t1 - t0).count();
    const double ff = std::chrono::duration<double>(t2 - t1).count();
    wall.push_back(ours / ff);
    cpu.push_back(ours_cpu / ff_cpu);
    ours_min = std::min(ours_min, ours);
    ff_min = std::min(ff_min, ff);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio_wall"] = median(wall);
  state.counters["ratio_cpu"] = median(cpu);
  // The fastest run of each is the one least disturbed by other load.
  state.counters["ratio_best"] = ours_min / ff_min;
  // Equal work needs equal output: the two files' sizes should be close.
  state.counters["ours_MB"] = double(std::filesystem::file_size(in.out_ours)) / 1e6;
  state.counters["ffmpeg_MB"] = double(std::filesystem::file_size(in.out_ffmpeg)) / 1e6;
}

// Real time is used because ffmpeg's work happens in a child, which this process's CPU time would
// miss.
BENCHMARK(BM_AsfmediaReadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegNullDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WmOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// An odd iteration count gives the median a true middle value.
BENCHMARK(BM_PairedReadVsFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_PairedWriteVsFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the two ratios the targets are stated in, from this run's times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time of each successful plain run under the bare function name, without the suffixes
  // for iterations and real time. Renaming a benchmark means changing the lookups in Finalize too.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Looking up a benchmark that was filtered out or failed yields 0, and the checks below then
    // leave its ratio out. The units cancel because all three report milliseconds.
    const double read = times_["BM_AsfmediaReadAll"], ff = times_["BM_FfmpegNullDecode"],
                 open = times_["BM_WmOpen"];
    if (read > 0 && ff > 0)
      std::printf("read whole / ffmpeg -threads 1 -f null: %.3f (target <= 1.25)\n", read / ff);
    if (read > 0 && open > 0) std::printf("wm_open / read whole: %.3f (target < 0.15)\n", open / read);
  }

 private:
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
