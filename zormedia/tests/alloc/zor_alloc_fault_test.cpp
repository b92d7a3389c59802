// Out of memory at every allocation the library makes on its main paths:
// each call reports ZOR_ERROR_MEMORY or works, nothing throws, nothing
// leaks, and what was reported written reads back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "zor_test_util.h"
#include "zormedia.h"

namespace {

constexpr uint32_t kWidth = 40, kHeight = 12;
constexpr int kFrames = 3;
constexpr int kSampleFrames = 300; // 2 blocks of 128 and a short one

struct Clip {
  std::vector<uint8_t> frames[kFrames]; // 24 bits
  std::vector<uint8_t> audio;           // 16-bit stereo
};

const Clip& clip() {
  static const Clip made = [] {
    Clip c;
    for (int f = 0; f < kFrames; ++f) {
      c.frames[f].resize(kWidth * kHeight * 3);
      for (size_t i = 0; i < c.frames[f].size(); ++i) c.frames[f][i] = uint8_t((i / 7 + f * (i % 5)) & 0xFF);
    }
    c.audio.resize(kSampleFrames * 4);
    for (size_t i = 0; i < c.audio.size(); ++i) c.audio[i] = uint8_t(i * 13);
    return c;
  }();
  return made;
}

bool memory_or_ok(int32_t st) {
  return st == ZOR_OK || st == ZOR_ERROR_MEMORY;
}

// What one writing run reported, recorded without allocating.
// Frames 0 to kFrames - 1 go through zor_video_write, a last one (a copy of
// frame 0, stored) through zor_video_write_coded.
struct WriteRun {
  bool handle = false;
  int32_t create = -1, close = -1;
  int32_t video[kFrames + 1] = {};
  int32_t audio = -1;
};

void write_clip(const std::string& name, int32_t method, WriteRun& r) {
  const Clip& c = clip();
  zor_handle* h = zor_handle_alloc();
  r.handle = h != nullptr;
  if (!h) return;
  r.create = zor_create(h, name.c_str());
  zor_video_set_format(h, method, kWidth, kHeight, 24, 25.0, 2);
  zor_audio_set_format(h, 1, 8000, 2, 16, 128);
  for (int f = 0; f < kFrames; ++f) r.video[f] = zor_video_write(h, c.frames[f].data());
  r.video[kFrames] =
      zor_video_write_coded(h, c.frames[0].data(), uint32_t(c.frames[0].size()), 1, nullptr, nullptr);
  r.audio = zor_audio_write(h, c.audio.data(), kSampleFrames);
  r.close = zor_close(h);
  zor_handle_free(h);
}

// Reads the file back with allocation working: the frames reported
// written must be the file's frames, in order.
void expect_file_holds(const std::string& name, const WriteRun& r) {
  std::vector<const std::vector<uint8_t>*> written;
  for (int f = 0; f <= kFrames; ++f)
    if (r.video[f] == ZOR_OK) written.push_back(&clip().frames[f % kFrames]);
  zor_handle* h = zor_handle_alloc();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(zor_open(h, name.c_str()), ZOR_OK);
  uint32_t count = 0;
  zor_video_get_format(h, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A frame reported ZOR_ERROR_MEMORY left nothing behind.
  ASSERT_EQ(count, written.size());
  std::vector<uint8_t> frame(kWidth * kHeight * 3);
  for (const auto* want : written) {
    ASSERT_EQ(zor_video_read(h, frame.data()), ZOR_OK);
    EXPECT_EQ(frame, *want);
  }
  uint32_t samples = 0;
  zor_audio_get_format(h, &samples, nullptr, nullptr, nullptr, nullptr);
  if (r.audio == ZOR_OK) {
    ASSERT_EQ(samples, uint32_t(kSampleFrames));
    std::vector<uint8_t> audio(clip().audio.size());
    int32_t got = 0;
    ASSERT_EQ(zor_audio_read(h, audio.data(), kSampleFrames, &got), ZOR_OK);
    EXPECT_EQ(got, kSampleFrames);
    EXPECT_EQ(audio, clip().audio);
  }
  zor_close(h);
  zor_handle_free(h);
}

TEST(ZorOutOfMemory, EveryAllocationOfAWriteFailsCleanly) {
  clip(); // made before the sweep, which counts only the library's allocations
  for (int32_t method : {1, 2, 3, 4}) {
    SCOPED_TRACE(method);
    // A folder of the run's own: the Windows step runs its two
    // architectures' suites at once in one Wine prefix.
    const zortest::TempDir dir;
    const std::string name = dir.file("write.zor");
    WriteRun r;
    const int64_t runs = kit_alloc_fault::sweep(
        [&] {
          r = WriteRun{};
          write_clip(name, method, r);
        },
        [&](int64_t n, bool escaped, int64_t leaked) {
          SCOPED_TRACE("allocation " + std::to_string(n));
          ASSERT_FALSE(escaped);
          EXPECT_EQ(leaked, 0);
          if (!r.handle) return; // null is the documented answer
          EXPECT_EQ(r.create, ZOR_OK);
          for (int32_t st : r.video) EXPECT_TRUE(memory_or_ok(st)) << st;
          EXPECT_TRUE(memory_or_ok(r.audio)) << r.audio;
          ASSERT_EQ(r.close, ZOR_OK);
          expect_file_holds(name, r);
        });
    EXPECT_GT(runs, 3);
  }
}

TEST(ZorOutOfMemory, EveryAllocationOfAReadFailsCleanly) {
  const zortest::TempDir dir;
  const std::string name = dir.file("read.zor");
  WriteRun made;
  write_clip(name, 3, made);
  ASSERT_EQ(made.close, ZOR_OK);

  // Frame 1's stored payload, read with memory to spare.
  std::vector<uint8_t> payload(kWidth * kHeight * 3), want_payload(payload.size());
  uint32_t want_size = 0, want_coding = 0;
  {
    zor_handle* h = zor_handle_alloc();
    ASSERT_EQ(zor_open(h, name.c_str()), ZOR_OK);
    ASSERT_EQ(zor_video_read_coded(h, 1, want_payload.data(), uint32_t(want_payload.size()), &want_size,
                                   &want_coding, nullptr, nullptr),
              ZOR_OK);
    zor_close(h);
    zor_handle_free(h);
  }

  struct ReadRun {
    bool handle = false;
    int32_t open = -1;
    // The file's kFrames + 1 frames, then one read past the end.
    int32_t video[kFrames + 2] = {};
    bool same[kFrames + 1] = {};
    int32_t coded = -1;
    uint32_t coded_size = 0, coding = 0;
    int32_t audio = -1, audio_frames = -1;
  } r;
  std::vector<uint8_t> frame(kWidth * kHeight * 3);
  std::vector<uint8_t> audio(clip().audio.size());
  const int64_t runs = kit_alloc_fault::sweep(
      [&] {
        r = ReadRun{};
        zor_handle* h = zor_handle_alloc();
        r.handle = h != nullptr;
        if (!h) return;
        r.open = zor_open(h, name.c_str());
        // A read that ran out of memory is tried again, as a caller would.
        for (int f = 0; f <= kFrames; ++f) {
          int32_t st = zor_video_read(h, frame.data());
          if (st == ZOR_ERROR_MEMORY) st = zor_video_read(h, frame.data());
          r.video[f] = st;
          r.same[f] = frame == clip().frames[f % kFrames];
        }
        r.video[kFrames + 1] = zor_video_read(h, frame.data());
        r.coded = zor_video_read_coded(h, 1, payload.data(), uint32_t(payload.size()), &r.coded_size,
                                       &r.coding, nullptr, nullptr);
        zor_video_seek(h, 1);
        r.audio = zor_audio_read(h, audio.data(), kSampleFrames, &r.audio_frames);
        zor_close(h);
        zor_handle_free(h);
      },
      [&](int64_t n, bool escaped, int64_t leaked) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_FALSE(escaped);
        EXPECT_EQ(leaked, 0);
        if (!r.handle) return;
        EXPECT_EQ(r.open, ZOR_OK);
        for (int f = 0; f <= kFrames; ++f) {
          EXPECT_TRUE(memory_or_ok(r.video[f])) << f;
          if (r.video[f] == ZOR_OK) {
            EXPECT_TRUE(r.same[f]) << "frame " << f;
          }
        }
        EXPECT_TRUE(r.video[kFrames + 1] == ZOR_ERROR_READ || r.video[kFrames + 1] == ZOR_ERROR_MEMORY);
        EXPECT_TRUE(memory_or_ok(r.coded)) << r.coded;
        if (r.coded == ZOR_OK) {
          EXPECT_EQ(r.coding, want_coding);
          ASSERT_EQ(r.coded_size, want_size);
          EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + want_size, want_payload.begin()));
        }
        EXPECT_TRUE(memory_or_ok(r.audio));
        if (r.audio == ZOR_OK) {
          EXPECT_EQ(r.audio_frames, kSampleFrames);
        }
      });
  EXPECT_GT(runs, 1);
}

// The coder's tables come from nothrow new: without them the frame is
// stored, and every result still decodes to the frame.
TEST(ZorOutOfMemory, EncodeFallsBackToAStoredFrame) {
  const Clip& c = clip();
  const size_t size = c.frames[1].size();
  std::vector<uint8_t> out(size), decoded(size + 4);
  for (int32_t method : {2, 3, 4}) {
    SCOPED_TRACE(method);
    uint32_t length = 0;
    int32_t coding = -1;
    kit_alloc_fault::sweep(
        [&] {
          length = zor_encode(out.data(), c.frames[1].data(), c.frames[0].data(), kWidth, kHeight, 24, method,
                              &coding);
        },
        [&](int64_t n, bool escaped, int64_t leaked) {
          SCOPED_TRACE("allocation " + std::to_string(n));
          ASSERT_FALSE(escaped);
          EXPECT_EQ(leaked, 0);
          ASSERT_GE(coding, 1);
          ASSERT_LE(length, size);
          std::copy(c.frames[0].begin(), c.frames[0].end(), decoded.begin());
          std::vector<uint8_t> payload(out.begin(), out.begin() + length);
          payload.resize(size + 4);
          zor_decode(decoded.data(), payload.data(), kWidth, kHeight, 24, uint32_t(coding));
          EXPECT_TRUE(std::equal(c.frames[1].begin(), c.frames[1].end(), decoded.begin()));
        });
  }
}

} // namespace
