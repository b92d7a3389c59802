/*
 * Writes XPM files into throwaway folders, makes images from seeds, reads files back and runs
 * outside programs. Checking is woven into the file traffic: both parsers are compared on a file
 * after WriteFile closes it, before ReadWithXpm reads it, and once more when the TempDir that
 * holds it goes away. A difference is recorded as a failed expectation and the test runs on, while
 * a folder or file that cannot be made throws.
 */
#include "xpm_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <unordered_set>

#include "xpm_parser_diff.h"

extern char** environ;

// Present only when the leak checker is linked in.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace xpmtest {

// A weak symbol that nothing defines has a null address, so without the leak checker this object
// does nothing.
IgnoreLibXpmLeaks::IgnoreLibXpmLeaks() {
  if (__lsan_disable != nullptr) __lsan_disable();
}

IgnoreLibXpmLeaks::~IgnoreLibXpmLeaks() {
  if (__lsan_enable != nullptr) __lsan_enable();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/xpmimage-test-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the writable string, which afterwards holds
  // the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

bool ExpectParsersAgree(const std::string& path) {
  const xpmdiff::Comparison c = xpmdiff::CompareParsers(path.c_str());
  EXPECT_EQ(c.difference, "") << "our parser and libXpm differ on " << path;
  return c.taken;
}

TempDir::~TempDir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
    // Runs before remove_all, while the files still exist. Only the top level is compared; files
    // in subfolders are just deleted.
    if (entry.is_regular_file(ignored)) ExpectParsersAgree(entry.path().string());
  }
  std::filesystem::remove_all(root_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  {
    // The inner block closes the stream, which flushes the last buffered bytes, before the parsers
    // open the file by name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ExpectParsersAgree(path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeXpm(const std::string& values, const std::vector<std::string>& colours,
                    const std::vector<std::string>& rows) {
  // Nothing checks the values line against the lines that follow, so a test can announce 2 rows
  // and give 1. Strings go in unescaped, so a quote inside one would end it early.
  std::string text = "/* XPM */\nstatic char *image[] = {\n\"" + values + "\"";
  for (const auto& c : colours) text += ",\n\"" + c + "\"";
  for (const auto& r : rows) text += ",\n\"" + r + "\"";
  return text + "\n};\n";
}

uint32_t TestSeed() {
  // A static local, so the environment is read and the seed printed once per process. Base 0 also
  // accepts a 0x prefix.
  static const uint32_t seed = [] {
    const char* env = std::getenv("XPMIMAGE_TEST_SEED");
    const uint32_t s = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : 20261218u;
    std::printf("xpmimage tests: seed %u (set XPMIMAGE_TEST_SEED to replay)\n", s);
    return s;
  }();
  return seed;
}

Image RandomImage(uint32_t width, uint32_t height, uint32_t seed) {
  Image image{width, height, std::vector<uint8_t>(std::size_t{width} * height * 3)};
  std::mt19937 rng(seed);
  for (auto& byte : image.bgr) byte = static_cast<uint8_t>(rng());
  return image;
}

Image PaletteImage(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
  std::mt19937 rng(seed);
  // Random entries can repeat and some may not be drawn, so the real number of colours comes from
  // DistinctColours. The modulo below needs at least one colour.
  std::vector<uint32_t> palette(colours);
  for (auto& c : palette) c = rng() & 0xFFFFFFu;
  Image image{width, height, std::vector<uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const uint32_t c = palette[rng() % colours];
    image.bgr[3 * i] = static_cast<uint8_t>(c);
    image.bgr[3 * i + 1] = static_cast<uint8_t>(c >> 8);
    image.bgr[3 * i + 2] = static_cast<uint8_t>(c >> 16);
  }
  return image;
}

std::size_t DistinctColours(const Image& image) {
  std::unordered_set<uint32_t> seen;
  for (std::size_t i = 0; i + 2 < image.bgr.size(); i += 3) {
    seen.insert(uint32_t{image.bgr[i]} | uint32_t{image.bgr[i + 1]} << 8 | uint32_t{image.bgr[i + 2]} << 16);
  }
  return seen.size();
}

ReadResult ReadWithXpm(const std::string& path) {
  ExpectParsersAgree(path);
  ReadResult result;
  XpmPixelBuffer buffer{};
  result.status = ReadXpm(path.c_str(), &buffer);
  if (result.status != XpmSuccess) return result;
  result.image.width = buffer.width;
  result.image.height = buffer.height;
  // The first call, with null pixels, has filled in the size. The 0xAB fill makes a byte that the
  // second read misses stand out.
  result.image.bgr.assign(std::size_t{buffer.width} * buffer.height * 3, 0xAB);
  buffer.pixels = result.image.bgr.data();
  result.status = ReadXpm(path.c_str(), &buffer);
  result.colorCount = buffer.colorCount;
  return result;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn takes args[0] as a path and does not search PATH, so pass what FindProgram
  // returned. Death by a signal ends in -1, which no exit status can equal.
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

} // namespace xpmtest
