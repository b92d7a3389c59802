// Writing and reading a 1024x768 photograph-like image (over 100,000
// colours, three characters per pixel) and a 1024x768 image of 64 colours.
// Writing is measured three ways in the same run: WriteXpm (hash map),
// the same bytes produced with a linear search over the colours found so
// far, and ImageMagick's convert writing the same pixels as XPM. Reading
// 640x480 images of exactly 40,000, 90,000 and 120,000 colours is measured
// through ReadXpm (our parser) and through libXpm's parser, which ReadXpm
// used for every file before. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "xpm_colour_index.h"
#include "xpm_read.h"
#include "xpm_write.h"
#include "xpmimage.h"

// Handed to posix_spawn so that convert runs with this process's environment.
extern char** environ;

namespace {

constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

// Inputs shared by the benchmarks: a scratch folder, the two images as packed blue-green-red bytes
// without row padding, and the path of convert, empty when none was found.
struct Fixture {
  std::string dir;
  std::vector<uint8_t> photo;
  std::vector<uint8_t> flat;
  std::string convert;
};

// Smooth light and shade, a little posterised, with sensor-like noise of one
// step: about 127,000 distinct colours, as many photographs of this size
// have, so three characters per pixel.
std::vector<uint8_t> MakePhoto() {
  std::vector<uint8_t> bgr(std::size_t{kWidth} * kHeight * 3);
  // A fixed seed gives the same noise, and so the same image, on each run with the same standard
  // library.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> noise(-1, 1);
  // Rounds down to a multiple of 6, adds -1, 0 or 1, then clamps to a byte: 128.0 becomes 126 and
  // ends as 125, 126 or 127. The clamp matters because the sum of the waves can leave 0 to 255, as
  // 128 + 90 + 20 does before any noise in a less lucky choice of amplitudes.
  auto level = [&](double v) {
    v = std::floor(v / 6) * 6 + noise(rng);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double fx = x / 1024.0;
      const double fy = y / 768.0;
      const double r = 128 + 90 * std::sin(6.1 * fx + 2.3 * fy) + 20 * std::cos(17 * fy);
      const double g = 120 + 80 * std::sin(4.3 * fy - 1.7 * fx) + 25 * std::sin(11 * fx * fy);
      const double b = 110 + 70 * std::cos(5.2 * fx + 3.9 * fy);
      uint8_t* p = &bgr[3 * (std::size_t{y} * kWidth + x)];
      p[0] = level(b);
      p[1] = level(g);
      p[2] = level(r);
    }
  }
  return bgr;
}

// 64 colours in tiles of 16x8, as in a chart or a screenshot.
std::vector<uint8_t> MakeFlat() {
  std::vector<uint8_t> bgr(std::size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The tile at x = 40, y = 16 gets 2 + 5 * 2 = 12. Its three 2-bit fields, lowest first, are
      // 0, 3 and 0, giving blue 0, green 255 and red 0. One row of tiles is 64 wide, so it already
      // holds all 64 colours.
      const uint32_t c = (x / 16 + 5 * (y / 8)) % 64;
      uint8_t* p = &bgr[3 * (std::size_t{y} * kWidth + x)];
      p[0] = static_cast<uint8_t>((c & 3) * 85);
      p[1] = static_cast<uint8_t>((c >> 2 & 3) * 85);
      p[2] = static_cast<uint8_t>((c >> 4 & 3) * 85);
    }
  }
  return bgr;
}

std::size_t Distinct(const std::vector<uint8_t>& bgr) {
  std::unordered_set<uint32_t> seen;
  for (std::size_t i = 0; i < bgr.size(); i += 3) seen.insert(xpmimage::pack_bgr(&bgr[i]));
  return seen.size();
}

// Searches the folders of PATH in order and returns the first executable convert, or an empty
// string, which makes BM_ConvertWriteXpm skip.
std::string FindConvert() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // After the last colon find gives npos, which min turns into the end of the string. For
    // "/a:/b" the pieces end at 2 and 5; start then becomes 6, past the size, and the loop stops.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/convert";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Built on the first call and shared from then on, so the images are made once and outside the
// timed loops. main removes the folder at the end.
Fixture& Data() {
  static Fixture f = [] {
    Fixture x;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/bench_xpmimage-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so pattern holds the real folder
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    x.dir = pattern;
    x.photo = MakePhoto();
    x.flat = MakeFlat();
    x.convert = FindConvert();
    return x;
  }();
  return f;
}

// `which` is the benchmark's Arg: 0 is the photograph, anything else the flat image. Label must
// follow the same rule, as it names the files and the output rows.
const std::vector<uint8_t>& Pixels(int which) {
  return which == 0 ? Data().photo : Data().flat;
}
const char* Label(int which) {
  return which == 0 ? "photo" : "flat64";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_WriteXpm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  // A copy, because XpmPixelBuffer holds a non-const pixel pointer.
  auto pixels = Pixels(which);
  const std::string path = Data().dir + "/hash_" + Label(which) + ".xpm";
  const XpmPixelBuffer image{kWidth, kHeight, 0, pixels.data(), nullptr};
  for (auto _ : state) {
    if (WriteXpm(path.c_str(), &image) != XpmSuccess) state.SkipWithError("WriteXpm failed");
  }
  state.counters["colours"] = static_cast<double>(Distinct(pixels));
  state.SetLabel(Label(which));
}

// The same bytes through a linear search over the colours found so far.
void BM_WriteXpmLinear(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const auto& pixels = Pixels(which);
  const std::string path = Data().dir + "/linear_" + Label(which) + ".xpm";
  for (auto _ : state) {
    xpmimage::IndexedImage indexed;
    const std::size_t count = std::size_t{kWidth} * kHeight;
    indexed.indices.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t colour = xpmimage::pack_bgr(&pixels[3 * i]);
      // k stops at the colour's place in the palette or at the palette's end, which means a new
      // colour; pushing it there makes k its index. Colours are thus numbered in order of first
      // appearance. On the photograph one pixel can cost over 100,000 comparisons, which is the
      // cost being measured.
      std::size_t k = 0;
      while (k < indexed.palette.size() && indexed.palette[k] != colour) ++k;
      if (k == indexed.palette.size()) indexed.palette.push_back(colour);
      indexed.indices[i] = static_cast<unsigned>(k);
    }
    if (xpmimage::write_indexed_xpm(path.c_str(), kWidth, kHeight, indexed) != XpmSuccess) {
      state.SkipWithError("write failed");
    }
  }
  // Same bytes as WriteXpm, but for the array name taken from the file name.
  const std::string hashPath = Data().dir + "/hash_" + Label(which) + ".xpm";
  XpmPixelBuffer image{kWidth, kHeight, 0, const_cast<uint8_t*>(pixels.data()), nullptr};
  // Written here, outside the timing, so that the comparison does not depend on BM_WriteXpm having
  // run.
  WriteXpm(hashPath.c_str(), &image);
  std::string a = ReadFile(path);
  std::string b = ReadFile(hashPath);
  // Drops everything before the second newline, so that the array name does not count as a
  // difference: "A\nB\nC" leaves "\nC".
  a.erase(0, a.find('\n', a.find('\n') + 1));
  b.erase(0, b.find('\n', b.find('\n') + 1));
  if (a != b) state.SkipWithError("linear search wrote other bytes than WriteXpm");
  state.SetLabel(Label(which));
}

void BM_ConvertWriteXpm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  if (Data().convert.empty()) {
    state.SkipWithError("ImageMagick's convert is not on PATH");
    return;
  }
  const auto& pixels = Pixels(which);
  const std::string raw = Data().dir + "/source_" + Label(which) + ".bgr";
  {
    // The enclosing block closes the stream, which flushes the pixels to disk before convert opens
    // the file.
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
  const std::string out = Data().dir + "/convert_" + Label(which) + ".xpm";
  // The raw file has no header, so size and depth are given as arguments. argv points into these
  // strings, so args must stay alive and unchanged while it is used.
  std::vector<std::string> args = {Data().convert, "-size", "1024x768", "-depth", "8", "bgr:" + raw, out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // The time covers starting the process, reading the raw pixels and writing the XPM, not the
    // writing alone. Waiting in each iteration also keeps two converts from running at once.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("convert failed");
      break;
    }
  }
  state.SetLabel(Label(which));
}

void BM_ReadXpm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  auto pixels = Pixels(which);
  const std::string path = Data().dir + "/read_" + Label(which) + ".xpm";
  const XpmPixelBuffer source{kWidth, kHeight, 0, pixels.data(), nullptr};
  // Prepares the input before the timed loop, so that the loop measures reading alone.
  if (WriteXpm(path.c_str(), &source) != XpmSuccess) {
    state.SkipWithError("WriteXpm failed");
    return;
  }
  std::vector<uint8_t> back(pixels.size());
  for (auto _ : state) {
    // A fresh record for each read, over the same pixel buffer; the comparison after the loop
    // therefore checks what the last read left there.
    XpmPixelBuffer image{0, 0, 0, back.data(), nullptr};
    if (ReadXpm(path.c_str(), &image) != XpmSuccess) state.SkipWithError("ReadXpm failed");
  }
  if (back != pixels) state.SkipWithError("read back other pixels");
  state.SetLabel(Label(which));
}

// 640x480 pixels of exactly `colours` distinct colours in random places, as
// WriteXpm writes them (three characters per pixel).
const std::string& ColoursFile(uint32_t colours) {
  // Remembers the file for each colour count, so both parsers read the same file and repeated
  // calls do not write it again. References into a std::map survive later insertions, so the
  // returned path stays valid.
  static std::map<uint32_t, std::string> files;
  auto& path = files[colours];
  if (!path.empty()) return path;
  constexpr uint32_t kW = 640;
  constexpr uint32_t kH = 480;
  std::mt19937 rng(colours);
  std::vector<uint32_t> index(std::size_t{kW} * kH);
  // The first `colours` pixels take each index once, which guarantees the exact count; the rest
  // repeat at random. For 40,000 colours that leaves 267,200 of the 307,200 pixels to chance. The
  // count must not exceed the number of pixels.
  for (std::size_t i = 0; i < index.size(); ++i)
    index[i] = static_cast<uint32_t>(i < colours ? i : rng() % colours);
  std::shuffle(index.begin(), index.end(), rng);
  std::vector<uint8_t> bgr(index.size() * 3);
  for (std::size_t i = 0; i < index.size(); ++i) {
    // An odd multiplier permutes the 24-bit values, so the colours stay distinct.
    const uint32_t c = (index[i] * 2654435761u + 12345u) & 0xFFFFFFu;
    bgr[3 * i] = static_cast<uint8_t>(c);
    bgr[3 * i + 1] = static_cast<uint8_t>(c >> 8);
    bgr[3 * i + 2] = static_cast<uint8_t>(c >> 16);
  }
  const XpmPixelBuffer image{kW, kH, 0, bgr.data(), nullptr};
  const std::string name = Data().dir + "/colours_" + std::to_string(colours) + ".xpm";
  if (WriteXpm(name.c_str(), &image) != XpmSuccess) std::abort();
  // Stored after the write succeeded, since a non-empty path means the file is ready.
  path = name;
  return path;
}

// Times one parser on the file for the colour count in Arg. The count is checked too, so a read
// that merged or lost colours is reported as an error instead of a time.
void ReadColours(benchmark::State& state, xpmimage::XpmParser parser) {
  const auto colours = static_cast<uint32_t>(state.range(0));
  const std::string& path = ColoursFile(colours);
  std::vector<uint8_t> pixels(640 * 480 * 3);
  for (auto _ : state) {
    XpmPixelBuffer image{0, 0, 0, pixels.data(), nullptr};
    if (xpmimage::read_xpm_with(path.c_str(), image, parser) != XpmSuccess || image.colorCount != colours) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.counters["colours"] = colours;
}

void BM_ReadXpmColours(benchmark::State& state) {
  ReadColours(state, xpmimage::XpmParser::choose);
  state.SetLabel("ReadXpm");
}

void BM_ReadXpmColoursLibXpm(benchmark::State& state) {
  ReadColours(state, xpmimage::XpmParser::libxpm);
  state.SetLabel("libXpm's parser");
}

BENCHMARK(BM_WriteXpm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// A single iteration, as the search grows with pixels times colours: 786,432 pixels against a
// palette of over 100,000.
BENCHMARK(BM_WriteXpmLinear)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteXpmLinear)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ConvertWriteXpm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReadXpm)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadXpm)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadXpmColours)
    ->Arg(40000)
    ->Arg(90000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);
// Past about 90,000 colours one read through libXpm takes many seconds.
BENCHMARK(BM_ReadXpmColoursLibXpm)
    ->Arg(40000)
    ->Arg(90000)
    ->Arg(120000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps each run's real time so that the ratios come from this very run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then files each time under the full benchmark name. Failed runs are left out,
  // so their ratios show as not measured. A repeated name keeps its last time.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios from this run (real time):\n");
    // These keys must match the names the library builds from the registrations above, including
    // argument, iterations, minimum time and real_time. Changing a MinTime or Iterations there
    // without changing the key here turns the ratio into "(not measured)".
    Ratio("photo: linear search / WriteXpm", "BM_WriteXpmLinear/0/iterations:1/real_time",
          "BM_WriteXpm/0/min_time:2.000/real_time");
    Ratio("photo: WriteXpm / convert", "BM_WriteXpm/0/min_time:2.000/real_time",
          "BM_ConvertWriteXpm/0/min_time:3.000/real_time");
    Ratio("flat64: linear search / WriteXpm", "BM_WriteXpmLinear/1/min_time:2.000/real_time",
          "BM_WriteXpm/1/min_time:2.000/real_time");
    Ratio("flat64: WriteXpm / convert", "BM_WriteXpm/1/min_time:2.000/real_time",
          "BM_ConvertWriteXpm/1/min_time:3.000/real_time");
    Ratio("ReadXpm: 120k / 40k colours", "BM_ReadXpmColours/120000/min_time:1.000/real_time",
          "BM_ReadXpmColours/40000/min_time:1.000/real_time");
    for (const char* n : {"40000", "90000", "120000"}) {
      Ratio((std::string("libXpm / ReadXpm, ") + n + " colours").c_str(),
            std::string("BM_ReadXpmColoursLibXpm/") + n + "/iterations:1/real_time",
            std::string("BM_ReadXpmColours/") + n + "/min_time:1.000/real_time");
    }
  }

 private:
  // Prints time a over time b, so 500 ms against 20 ms gives 25.00 and a value above 1 means a is
  // slower. Both times share a unit because the benchmarks are all registered in milliseconds. A
  // benchmark filtered out on the command line has no entry.
  void Ratio(const char* what, const std::string& a, const std::string& b) const {
    const auto x = times_.find(a);
    const auto y = times_.find(b);
    if (x == times_.end() || y == times_.end() || y->second == 0) {
      std::printf("  %-36s (not measured)\n", what);
      return;
    }
    std::printf("  %-36s %8.2f\n", what, x->second / y->second);
  }

  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The first use of Data(), so the images and the folder are made here, after bad arguments have
  // already ended the program.
  std::printf("photo: %zu colours, flat64: %zu colours\n", Distinct(Data().photo), Distinct(Data().flat));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  // Comes last, because the benchmarks keep their XPM files in this folder and reuse some between
  // runs.
  std::filesystem::remove_all(Data().dir);
  return 0;
}
