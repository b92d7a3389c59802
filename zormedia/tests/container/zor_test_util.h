// Helpers shared by the container tests: a temporary folder per test, a
// handle that frees itself, byte access to files, and a builder for
// hand-made (often broken) ZOR files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "zormedia.h"

namespace zortest {

using Bytes = std::vector<uint8_t>;

// A folder of the test's own under the system's temporary folder, removed
// with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    // Tests run as parallel processes, and some runtimes give every
    // process the same random_device sequence: mix in the clock too.
    std::random_device seed;
    std::mt19937_64 rng(uint64_t(seed()) ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        uint64_t(reinterpret_cast<uintptr_t>(this)));
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path p = fs::temp_directory_path() / ("zor_container_" + std::to_string(rng() % 1000000000000ull));
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        path_ = p.string();
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct HandleDeleter {
  void operator()(zor_handle* h) const {
    zor_close(h);
    zor_handle_free(h);
  }
};
using Handle = std::unique_ptr<zor_handle, HandleDeleter>;
inline Handle make_handle() {
  return Handle(zor_handle_alloc());
}

inline Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

inline int64_t le64(const Bytes& b, size_t at) {
  return int64_t(uint64_t(le32(b, at)) | uint64_t(le32(b, at + 4)) << 32);
}

// Builds a file byte by byte, independent of the library's own encoders, so
// that layout faults in the library show up as mismatches.
class Builder {
 public:
  Bytes bytes;

  void put32(size_t at, uint32_t v) {
    grow(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void put64(size_t at, int64_t v) {
    put32(at, uint32_t(uint64_t(v)));
    put32(at + 4, uint32_t(uint64_t(v) >> 32));
  }
  void put(size_t at, const Bytes& b) {
    grow(at + b.size());
    std::memcpy(bytes.data() + at, b.data(), b.size());
  }
  void grow(size_t n) {
    if (bytes.size() < n) bytes.resize(n);
  }

  // A 104-byte header with the writer's fixed fields.
  void header() {
    grow(104);
    put(0, Bytes{'Z', 'O', 'R', 0});
    put32(4, 104);
    put32(8, 0x01000000);
    put32(12, 0x01000000);
  }
  void video(int64_t index, uint32_t method, uint32_t frames, uint32_t w, uint32_t h, uint32_t bpp,
             uint32_t key_interval) {
    put64(16, index);
    put32(24, method);
    put32(32, frames);
    put32(36, w);
    put32(40, h);
    put32(44, bpp);
    put32(48, 25);
    put32(56, key_interval);
  }
  void audio(int64_t index, uint32_t format, uint32_t samples, uint32_t rate, uint32_t channels,
             uint32_t bits, uint32_t block_frames) {
    put64(64, index);
    put32(72, format);
    put32(80, samples);
    put32(84, rate);
    put32(88, channels);
    put32(92, bits);
    put32(96, block_frames);
  }
  void index_block(size_t at, const std::vector<int64_t>& entries, int64_t next = 0) {
    grow(at + 520);
    for (size_t i = 0; i < entries.size(); ++i) put64(at + 8 * i, entries[i]);
    put64(at + 512, next);
  }
  void vid(size_t at, const Bytes& payload, uint32_t coding, uint32_t palette_follows = 0,
           uint32_t header_size = 36, int64_t palette_offset = 0) {
    put(at, Bytes{'V', 'I', 'D', 0});
    put32(at + 4, header_size);
    put32(at + 8, 0x01000000);
    put32(at + 12, 36 + uint32_t(payload.size()));
    put32(at + 16, uint32_t(payload.size()));
    put32(at + 20, coding);
    put32(at + 24, palette_follows);
    put64(at + 28, palette_offset);
    put(at + header_size, payload);
  }
  void pal(size_t at, uint32_t first, uint32_t count, const Bytes& entries) {
    put(at, Bytes{'P', 'A', 'L', 0});
    put32(at + 4, 24);
    put32(at + 8, 0x01000000);
    put32(at + 12, 24);
    put32(at + 16, first);
    put32(at + 20, count);
    put(at + 24, entries);
  }
  void aud(size_t at, const Bytes& payload, uint32_t format, uint32_t block_frames) {
    put(at, Bytes{'A', 'U', 'D', 0});
    put32(at + 4, 28);
    put32(at + 8, 0x01000000);
    put32(at + 12, 28 + uint32_t(payload.size()));
    put32(at + 16, uint32_t(payload.size()));
    put32(at + 20, format);
    put32(at + 24, block_frames);
    put(at + 28, payload);
  }
};

// Frame n of a test sequence: a pattern that changes a little from frame to
// frame (so delta coding has something to skip) and differs per seed.
inline Bytes make_frame(uint32_t w, uint32_t h, uint32_t bpp, uint32_t n, uint32_t seed = 0) {
  const size_t size = size_t(w) * h * ((bpp + 7) / 8);
  Bytes f(size);
  std::mt19937 rng(seed * 7919u + n);
  for (size_t i = 0; i < size; ++i) f[i] = uint8_t((i / 7 + seed) & 0xF0);
  // A moving band and a few random bytes per frame.
  const size_t band = size ? (size_t(n) * 97) % size : 0;
  for (size_t i = band; i < size && i < band + 64; ++i) f[i] = uint8_t(n * 13 + i);
  for (int k = 0; k < 8 && size; ++k) f[size_t(rng()) % size] = uint8_t(rng());
  return f;
}

inline Bytes make_samples(size_t bytes, uint32_t start) {
  Bytes s(bytes);
  for (size_t i = 0; i < bytes; ++i) s[i] = uint8_t((start + i) * 2654435761u >> 24);
  return s;
}

inline Bytes palette_bytes(uint8_t seed) {
  Bytes p(768);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 3 + seed);
  return p;
}

} // namespace zortest
