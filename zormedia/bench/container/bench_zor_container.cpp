// Throughput of the container against the bare operations it wraps:
//  - method 1 (stored frames) against plain write()/read() of the same bytes,
//  - method 3 against bare zor_encode/zor_decode of the same frames,
//  - random seeks with key_interval 30,
//  - one hour of 44.1 kHz stereo 16-bit audio in calls of 1024 frames.
// Files go to $TMPDIR (default /tmp). Compare pairs measured in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "zormedia.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720, kBpp = 24;
// The 3 is kBpp / 8 and has to change with it. A frame is 2,764,800 bytes, and the 300 frames of a
// pass come to 829,440,000.
constexpr size_t kFrameSize = size_t(kW) * kH * 3;
constexpr uint32_t kFrames = 300;
constexpr uint32_t kDistinct = 30; // frames cycled through, to bound memory
// Equal to kDistinct, so the jump from the last distinct picture back to the first falls on a key
// frame: frame 30 shows picture 0 again and is coded without a reference. With other values a
// delta frame would have to bridge that jump and the coded sizes would change.
constexpr int32_t kKeyInterval = 30;

// The process id keeps runs side by side apart, and the name given by the caller keeps the
// benchmarks of one run apart.
std::string temp_file(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/bench_zor_" + std::to_string(getpid()) + "_" + name;
}

// A synthetic clip: a smooth background with a moving block and some
// texture, so that the window coder has matches, runs and skips to find.
const std::vector<std::vector<uint8_t>>& clip() {
  // The frames are built once, on the first call, and shared by the benchmarks. That work is slow,
  // so it has to happen before a timed loop starts.
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> v(kDistinct, std::vector<uint8_t>(kFrameSize));
    std::mt19937 rng(1);
    for (uint32_t n = 0; n < kDistinct; ++n) {
      uint8_t* f = v[n].data();
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
          uint8_t* p = f + (size_t(y) * kW + x) * 3;
          // The divisors keep the gradients within a byte across the whole picture: 1279 / 5 is
          // 255, 719 / 3 is 239 and (1279 + 719) / 8 is 249. The background is the same in every
          // frame, so only the block differs between neighbours.
          p[0] = uint8_t(x / 5);
          p[1] = uint8_t(y / 3);
          p[2] = uint8_t((x + y) / 8);
        }
      // The block moves 40 pixels right per frame and is cut at the right edge: in frame 29 it
      // starts at 1160 and only 120 of its 200 columns remain.
      for (uint32_t y = 100; y < 300; ++y)
        for (uint32_t x = 40 * n; x < 40 * n + 200 && x < kW; ++x) {
          uint8_t* p = f + (size_t(y) * kW + x) * 3;
          p[0] = uint8_t(200 + (x ^ y) % 13);
          p[1] = 30;
          // The generator runs on through all frames, so this channel gets new values from frame
          // to frame even where the block overlaps its previous place.
          p[2] = uint8_t(rng() & 7);
        }
    }
    return v;
  }();
  return frames;
}

// Maps a frame number of the 300-frame pass onto the 30 distinct pictures. The pointer stays valid
// until the program ends, as the clip is static and is not changed after it is built.
const uint8_t* frame_at(uint32_t i) {
  return clip()[i % kDistinct].data();
}

// write() may accept fewer bytes than asked, so the loop goes on from where it stopped. An error
// or a result of zero ends the process, since a timing over partial data would mean nothing.
void write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    const ssize_t r = ::write(fd, p, n);
    if (r <= 0) std::abort();
    p += r;
    n -= size_t(r);
  }
}

// Short reads are continued in the same way. A result of zero means the file ended before n bytes
// arrived, and that aborts as well.
void read_all(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) std::abort();
    p += r;
    n -= size_t(r);
  }
}

// One full pass: create, set the format, write 300 frames in order, close, free. The format has to
// be set before the first frame is written. The result of closing is checked too, so a file that
// could not be completed does not count as a measurement.
void write_container(const std::string& path, int32_t method) {
  zor_handle* h = zor_handle_alloc();
  if (zor_create(h, path.c_str()) != ZOR_OK) std::abort();
  zor_video_set_format(h, method, kW, kH, kBpp, 30.0, kKeyInterval);
  for (uint32_t i = 0; i < kFrames; ++i)
    if (zor_video_write(h, frame_at(i)) != ZOR_OK) std::abort();
  if (zor_close(h) != ZOR_OK) std::abort();
  zor_handle_free(h);
}

// Reads the frames in order into one buffer, which must hold at least kFrameSize bytes. The caller
// allocates it outside the timed loop, so its allocation is not measured.
void read_container(const std::string& path, std::vector<uint8_t>& frame) {
  zor_handle* h = zor_handle_alloc();
  if (zor_open(h, path.c_str()) != ZOR_OK) std::abort();
  for (uint32_t i = 0; i < kFrames; ++i)
    if (zor_video_read(h, frame.data()) != ZOR_OK) std::abort();
  zor_close(h);
  zor_handle_free(h);
}

void BM_PlainWrite(benchmark::State& state) {
  // Builds the clip before the timing starts; otherwise the first iteration would pay for it.
  clip();
  const std::string path = temp_file("plain");
  for (auto _ : state) {
    // Opening, truncating and closing are timed along with the writes, as the container's own
    // create and close are in its counterpart. Nothing is flushed to disk explicitly, so this
    // mostly measures handing the bytes to the kernel.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (uint32_t i = 0; i < kFrames; ++i) write_all(fd, frame_at(i), kFrameSize);
    ::close(fd);
  }
  unlink(path.c_str());
  // The rate counts raw picture bytes. The container benchmarks do the same even when the frames
  // are compressed, which makes the rates comparable.
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

void BM_ContainerWriteMethod1(benchmark::State& state) {
  clip();
  const std::string path = temp_file("m1w");
  for (auto _ : state) write_container(path, 1);
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

// The file is written once before the loop, untimed. Its pages are then likely still in the page
// cache, so the result speaks for copying from the kernel more than for the disk.
void BM_PlainRead(benchmark::State& state) {
  const std::string path = temp_file("plainr");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (uint32_t i = 0; i < kFrames; ++i) write_all(fd, frame_at(i), kFrameSize);
    ::close(fd);
  }
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (uint32_t i = 0; i < kFrames; ++i) read_all(fd, frame.data(), kFrameSize);
    ::close(fd);
    benchmark::DoNotOptimize(frame.data());
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

void BM_ContainerReadMethod1(benchmark::State& state) {
  const std::string path = temp_file("m1r");
  // Written once and untimed; an iteration then opens the file, reads all 300 frames and closes it
  // again.
  write_container(path, 1);
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    read_container(path, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

// The codec work the container does for method 3, without the container:
// the first frame tried with 3 and 4 (and 3 again), then each frame against
// the previous one, key frames alone.
void BM_BareEncodeMethod3(benchmark::State& state) {
  clip();
  std::vector<uint8_t> out(kFrameSize);
  uint64_t bytes = 0;
  for (auto _ : state) {
    // The method is set back to 3 in each iteration, so the trial on frame 0 is repeated and its
    // cost is part of every pass.
    int32_t method = 3, coding = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
      // Null on frames 0, 30, 60 and so on, which makes them key frames. Otherwise the reference
      // is the source picture before this one.
      const void* ref = i % kKeyInterval ? frame_at(i - 1) : nullptr;
      uint32_t n = zor_encode(out.data(), frame_at(i), ref, kW, kH, kBpp, method, &coding);
      // Method 4 is taken for the rest of the pass only if it makes frame 0 strictly smaller; a
      // tie stays with 3. In that case frame 0 is coded a third time, because the trial with 4 has
      // overwritten the output buffer.
      if (i == 0) {
        const uint32_t n4 = zor_encode(out.data(), frame_at(0), nullptr, kW, kH, kBpp, 4, &coding);
        if (n4 < n)
          method = 4;
        else
          n = zor_encode(out.data(), frame_at(0), nullptr, kW, kH, kBpp, 3, &coding);
      }
      bytes += n;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
  // The byte count runs over all iterations, so it is divided by their number before it is set
  // against the raw size of one pass.
  state.counters["ratio"] = double(bytes) / double(state.iterations()) / (double(kFrames) * kFrameSize);
}

void BM_ContainerWriteMethod3(benchmark::State& state) {
  clip();
  const std::string path = temp_file("m3w");
  // Includes allocating the handle and creating and closing the file as well as coding, so the
  // difference from the bare encoder is what the container adds.
  for (auto _ : state) write_container(path, 3);
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

// Entry i of both vectors belongs to frame i. The payloads have to be decoded in ascending order,
// since a delta frame builds on the picture before it.
struct CodedClip {
  std::vector<std::vector<uint8_t>> payloads; // each with 4 spare bytes
  std::vector<int32_t> codings;
};

// Coded once and shared by the two bare decoding benchmarks, which call this before their loops so
// that encoding is not timed.
const CodedClip& coded_clip() {
  static const CodedClip c = [] {
    CodedClip cc;
    std::vector<uint8_t> out(kFrameSize);
    int32_t method = 3;
    for (uint32_t i = 0; i < kFrames; ++i) {
      int32_t coding = 0;
      const void* ref = i % kKeyInterval ? frame_at(i - 1) : nullptr;
      uint32_t n = zor_encode(out.data(), frame_at(i), ref, kW, kH, kBpp, method, &coding);
      if (i == 0) {
        int32_t c4 = 0;
        // The trial with method 4 gets a buffer of its own, so the first result survives it and
        // need not be coded again. If 4 wins the buffers are swapped; both have the full frame
        // size, so out stays large enough for the frames that follow.
        std::vector<uint8_t> out4(kFrameSize);
        const uint32_t n4 = zor_encode(out4.data(), frame_at(0), nullptr, kW, kH, kBpp, 4, &c4);
        if (n4 < n) {
          method = 4;
          out.swap(out4);
          n = n4;
          coding = c4;
        }
      }
      // Only the n bytes in use are copied, because out is reused for the next frame. The resize
      // then appends four zero bytes.
      std::vector<uint8_t> p(out.begin(), out.begin() + n);
      p.resize(n + 4);
      cc.payloads.push_back(std::move(p));
      cc.codings.push_back(coding);
    }
    return cc;
  }();
  return c;
}

void BM_BareDecodeMethod3(benchmark::State& state) {
  const CodedClip& c = coded_clip();
  // The buffer holds the previous picture when a delta frame is decoded into it, so it must be the
  // same one throughout a pass. What an earlier iteration left in it does not matter, as frame 0
  // is a key frame.
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; ++i) {
      // Coding 1 marks a frame stored as it is, whose payload is the whole picture, so it is
      // copied instead of decoded.
      if (c.codings[i] == 1)
        std::memcpy(frame.data(), c.payloads[i].data(), kFrameSize);
      else
        zor_decode(frame.data(), c.payloads[i].data(), kW, kH, kBpp, uint32_t(c.codings[i]));
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

// The same with the one copy the read contract adds: the caller receives a
// copy of the frame buffer, which must stay the handle's for the next delta
// frame. This separates that copy from the container's own costs.
void BM_BareDecodeCopyMethod3(benchmark::State& state) {
  const CodedClip& c = coded_clip();
  std::vector<uint8_t> frame(kFrameSize), caller(kFrameSize);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; ++i) {
      if (c.codings[i] == 1)
        std::memcpy(frame.data(), c.payloads[i].data(), kFrameSize);
      else
        zor_decode(frame.data(), c.payloads[i].data(), kW, kH, kBpp, uint32_t(c.codings[i]));
      std::memcpy(caller.data(), frame.data(), kFrameSize);
      // This stands inside the frame loop because the next copy overwrites this one. With a single
      // call after the loop, the compiler would be free to drop the earlier copies.
      benchmark::DoNotOptimize(caller.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

void BM_ContainerReadMethod3(benchmark::State& state) {
  const std::string path = temp_file("m3r");
  write_container(path, 3);
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    read_container(path, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(kFrameSize));
}

// An iteration is one seek and one read. The file is written and opened before the loop, so
// neither is timed.
void BM_RandomSeekMethod3(benchmark::State& state) {
  const std::string path = temp_file("seek");
  write_container(path, 3);
  zor_handle* h = zor_handle_alloc();
  if (zor_open(h, path.c_str()) != ZOR_OK) std::abort();
  std::vector<uint8_t> frame(kFrameSize);
  // The fixed seed gives the same series of targets in each run, which keeps results comparable.
  std::mt19937 rng(7);
  for (auto _ : state) {
    // Targets are 0..299, and their distance from the key frame before them decides how many
    // deltas they rest on: frame 270 rests on none, frame 299 on key frame 270 and the 28 deltas
    // between, besides its own.
    zor_video_seek(h, uint32_t(rng() % kFrames));
    if (zor_video_read(h, frame.data()) != ZOR_OK) std::abort();
  }
  zor_close(h);
  zor_handle_free(h);
  unlink(path.c_str());
  // Counts items instead of bytes, so the reported rate is seeks per second.
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// This is 158,760,000 sample frames, which still fits in 32 bits. At 4 bytes each they come to
// 635,040,000 bytes.
constexpr uint32_t kAudioFrames = 44100u * 3600u; // one hour
constexpr int32_t kCall = 1024;

void BM_AudioWriteHour(benchmark::State& state) {
  const std::string path = temp_file("audio_w");
  // A sample frame is two channels of 2 bytes, so a call passes 4096 bytes. The same block is
  // written again and again.
  std::vector<uint8_t> samples(size_t(kCall) * 4);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 31);
  for (auto _ : state) {
    zor_handle* h = zor_handle_alloc();
    zor_create(h, path.c_str());
    zor_audio_set_format(h, 1, 44100, 2, 16, -1);
    // The hour is not a multiple of 1024 frames: after 155,039 full calls 64 frames are left, and
    // the minimum limits the last call to those.
    for (uint32_t done = 0; done < kAudioFrames; done += kCall)
      zor_audio_write(h, samples.data(), int32_t(std::min<uint32_t>(kCall, kAudioFrames - done)));
    if (zor_close(h) != ZOR_OK) std::abort();
    zor_handle_free(h);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAudioFrames) * 4);
}

// The same bytes in one-second blocks through plain write()/read(), the
// ceiling the disk and page cache set on this machine.
void BM_PlainWriteAudioHour(benchmark::State& state) {
  const std::string path = temp_file("audio_plain_w");
  // One second is 176,400 bytes, and 3600 such blocks make the same total as the audio written
  // through the container.
  std::vector<uint8_t> block(44100u * 4);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (uint32_t s = 0; s < 3600; ++s) write_all(fd, block.data(), block.size());
    ::close(fd);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAudioFrames) * 4);
}

void BM_PlainReadAudioHour(benchmark::State& state) {
  // The file is filled in full before the timing starts, because read_all aborts if it meets the
  // end early.
  const std::string path = temp_file("audio_plain_r");
  std::vector<uint8_t> block(44100u * 4);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (uint32_t s = 0; s < 3600; ++s) write_all(fd, block.data(), block.size());
    ::close(fd);
  }
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (uint32_t s = 0; s < 3600; ++s) read_all(fd, block.data(), block.size());
    ::close(fd);
    benchmark::DoNotOptimize(block.data());
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAudioFrames) * 4);
}

void BM_AudioReadHour(benchmark::State& state) {
  const std::string path = temp_file("audio_r");
  std::vector<uint8_t> samples(size_t(kCall) * 4);
  {
    zor_handle* h = zor_handle_alloc();
    zor_create(h, path.c_str());
    zor_audio_set_format(h, 1, 44100, 2, 16, -1);
    for (uint32_t done = 0; done < kAudioFrames; done += kCall)
      zor_audio_write(h, samples.data(), int32_t(std::min<uint32_t>(kCall, kAudioFrames - done)));
    zor_close(h);
    zor_handle_free(h);
  }
  for (auto _ : state) {
    zor_handle* h = zor_handle_alloc();
    zor_open(h, path.c_str());
    uint64_t total = 0;
    int32_t got = 0;
    // A call that delivers fewer than kCall frames marks the end, here the last one with 64. Were
    // the length a multiple of 1024, one more call returning 0 would end the loop.
    do {
      zor_audio_read(h, samples.data(), kCall, &got);
      total += uint32_t(got);
    } while (got == kCall);
    // The total must match to the frame, so a recording that is cut short or runs long aborts
    // instead of giving a flattering time.
    if (total != kAudioFrames) std::abort();
    zor_close(h);
    zor_handle_free(h);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAudioFrames) * 4);
}

} // namespace

// Pairs run next to each other so that their ratio is measured under the
// same load. File benchmarks report wall time: the kernel's share of the
// work is part of what they measure.
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ContainerWriteMethod1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ContainerReadMethod1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// An iteration already covers 300 frames, so even a single one averages over a whole pass.
BENCHMARK(BM_BareEncodeMethod3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ContainerWriteMethod3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareDecodeMethod3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareDecodeCopyMethod3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ContainerReadMethod3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// No iteration count is set here, since an iteration is a single seek and the library can choose
// how many it needs. It may call the function several times to find out, and the container is then
// written anew each time.
BENCHMARK(BM_RandomSeekMethod3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteAudioHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AudioWriteHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainReadAudioHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AudioReadHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Supplies main() and the library's command line, so --benchmark_filter can pick out a single
// pair.
BENCHMARK_MAIN();
