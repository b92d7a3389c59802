// Runs a fuzz target's entry point once over each input given (files, or
// every file in the folders given) without libFuzzer, so that the seeds and
// every kept crasher are checked by CTest in ordinary builds. Each input
// lies in a heap block of exactly its size, as libFuzzer hands it over, so
// that a read past its end is seen by ASan or valgrind. An argument that
// cannot be read, or no input at all, fails the run: a replay that checks
// nothing must not pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  int runs = 0;
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else if (std::filesystem::exists(arg, ec)) {
      files.push_back(arg);
    }
    if (ec || files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      failed = true;
      continue;
    }
    for (const auto& file : files) {
      failed |= !run_file(file);
      ++runs;
    }
  }
  std::printf("replayed %d inputs\n", runs);
  return failed || runs == 0 ? 1 : 0;
}
