// Replays the fuzzers' seed corpora (and any crasher saved beside them)
// through the same entry points, so that they run under CTest without
// libFuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int zor_fuzz_decode(const uint8_t* data, size_t size);
extern "C" int zor_fuzz_roundtrip(const uint8_t* data, size_t size);

namespace {

size_t replay(const char* folder, int (*entry)(const uint8_t*, size_t)) {
  size_t count = 0;
  const std::filesystem::path dir = std::filesystem::path(ZOR_FUZZ_CORPUS) / folder;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.path().filename().string());
    entry(bytes.data(), bytes.size());
    ++count;
  }
  return count;
}

} // namespace

TEST(FuzzReplay, DecodeCorpus) {
  EXPECT_GT(replay("fuzz_zor_decode", zor_fuzz_decode), 0u);
}

TEST(FuzzReplay, RoundTripCorpus) {
  EXPECT_GT(replay("fuzz_zor_roundtrip", zor_fuzz_roundtrip), 0u);
}
