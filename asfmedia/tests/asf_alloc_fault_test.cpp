// Out of memory at every C++ allocation made while opening, reading and
// writing a file, the runtime's included: each call gives its documented
// failure or works, and no exception reaches the caller. Blocks a runtime
// method leaves behind when it throws are the runtime's to answer for, so
// leaks are not counted here (and the leak checker looks away during the
// runs).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "asfmedia.h"

// Present when the program runs under LeakSanitizer.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// Switches leak checking off for one scope. The destructor switches it on again even when an
// exception leaves the run. Without LeakSanitizer the weak functions have null addresses and
// nothing is called.
struct LeaksIgnored {
  LeaksIgnored() {
    if (__lsan_disable != nullptr) __lsan_disable();
  }
  ~LeaksIgnored() {
    if (__lsan_enable != nullptr) __lsan_enable();
  }
};

constexpr uint32_t kWidth = 32, kHeight = 24;
constexpr int kFrames = 4;
constexpr int kSampleRate = 22050, kSamples = 2205; // 0.1 s stereo

// The texts accepted when wm_open fails under a failed allocation.
const char* const kOpenTexts[] = {"Could not create reader",
                                  "Could not open file",
                                  "Could not get info from file",
                                  "Could not QI for IWMProfile",
                                  "GetStreamCount on IWMProfile failed",
                                  "File not supported",
                                  "Could not set sample range"};
// The texts accepted when wm_create fails. The one for a null name is left out, since the tests
// always pass a name.
const char* const kCreateTexts[] = {"Failed to Create WMWriter",      "Could not create Profile Manager",
                                    "Could not create empty profile", "AddVideoStream failed",
                                    "AddAudioStream failed",          "Failed to set profile",
                                    "Failed to set output filename"};

template <size_t N>
bool one_of(const char* text, const char* const (&texts)[N]) {
  // A null text matches nothing, so a failure that gives no text fails the test.
  for (const char* t : texts)
    if (text && std::strcmp(text, t) == 0) return true;
  return false;
}

// The input for one file: a 32 x 24 picture of 2304 bytes and 4410 stereo values. It is built
// before the sweep, so its own allocations are not among those made to fail.
struct Media {
  std::vector<uint8_t> frame = std::vector<uint8_t>(kWidth * kHeight * 3);
  std::vector<int16_t> audio = std::vector<int16_t>(kSamples * 2);
  Media() {
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 3);
    // A saw from 0 to 29700, which stays inside 16 bits.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = int16_t((i % 100) * 300);
  }
};

// What each call gave, kept for checking after the run. The -1 values mark calls that were not
// reached.
struct WriteRun {
  const char* error = nullptr;
  bool created = false;
  int32_t title = -1, video[kFrames] = {}, audio = -1, close = -1;
};

void write_file(const std::string& path, const Media& m, WriteRun& r) {
  // The two zero bit rates choose the writer's defaults, 1000000 for video and 128000 for audio.
  wm_handle* h = wm_create(path.c_str(), &r.error, WM_FOURCC_WMV1, kWidth, kHeight, 24, 25.0, 0,
                           WM_FORMAT_TAG_WMA2, kSampleRate, 2, 16, 0);
  r.created = h != nullptr;
  if (!h) return;
  r.title = wm_set_title(h, "title");
  // Writing goes on after a failed frame, so calls that follow a failure are tried as well.
  for (int32_t& v : r.video) v = wm_video_write(h, m.frame.data());
  r.audio = wm_audio_write(h, m.audio.data(), kSamples);
  r.close = wm_close(h);
}

TEST(AsfOutOfMemory, WritingGivesDocumentedFailures) {
  const Media m;
  const std::string path = ::testing::TempDir() + "asf_alloc_write.wmv";
  WriteRun r;
  const int64_t runs = kit_alloc_fault::sweep(
      [&] {
        const LeaksIgnored ignored;
        // Cleared for each run, so results of the previous one cannot pass for new ones.
        r = WriteRun{};
        write_file(path, m, r);
      },
      [&](int64_t n, bool escaped, int64_t) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        // Also ends this check, as the results of a run cut short by an exception mean nothing.
        ASSERT_FALSE(escaped);
        if (!r.created) {
          EXPECT_TRUE(one_of(r.error, kCreateTexts)) << (r.error ? r.error : "(null)");
          return;
        }
        EXPECT_EQ(r.error, nullptr);
        // Five letters and the terminator. This must hold in all runs that created a writer,
        // whichever allocation failed.
        EXPECT_EQ(r.title, 6);
        // The failure may fall in any write, so either result is accepted, but no other value.
        for (int32_t v : r.video) EXPECT_TRUE(v == 0 || v == 1);
        EXPECT_TRUE(r.audio == 0 || r.audio == 1);
        EXPECT_TRUE(r.close == 0 || r.close == 1);
      },
      200, 7);
  // Guards against a sweep that ends too early to have tested anything.
  EXPECT_GT(runs, 10);
  std::remove(path.c_str());
}

TEST(AsfOutOfMemory, ReadingGivesDocumentedFailures) {
  const Media m;
  const std::string path = ::testing::TempDir() + "asf_alloc_read.wmv";
  WriteRun made;
  // Made with no failing allocations, so the sweep below reads a complete file.
  write_file(path, m, made);
  ASSERT_EQ(made.close, 1);

  struct ReadRun {
    const char* error = nullptr;
    bool opened = false;
    // `audio` starts at -2 because -1 is an accepted result of the read.
    int32_t width = -1, reads[kFrames] = {}, seek = -1, audio = -2, title = -1, close = -1;
    char text[WM_TEXT_SIZE] = {};
  } r;
  std::vector<uint8_t> frame(m.frame.size());
  std::vector<int16_t> audio(m.audio.size());
  const int64_t runs = kit_alloc_fault::sweep(
      [&] {
        const LeaksIgnored ignored;
        r = ReadRun{};
        wm_handle* h = wm_open(path.c_str(), &r.error);
        r.opened = h != nullptr;
        if (!h) return;
        wm_video_info(h, &r.width, nullptr, nullptr, nullptr, nullptr);
        for (int32_t& v : r.reads) v = wm_video_read(h, frame.data());
        r.seek = wm_audio_seek(h, 100);
        // 1000 samples from position 100 end at 1100, well inside the 2205 written, so a working
        // read gives the full 1000.
        r.audio = wm_audio_read(h, audio.data(), 1000);
        r.title = wm_get_title(h, r.text);
        r.close = wm_close(h);
      },
      [&](int64_t n, bool escaped, int64_t) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_FALSE(escaped);
        if (!r.opened) {
          EXPECT_TRUE(one_of(r.error, kOpenTexts)) << (r.error ? r.error : "(null)");
          return;
        }
        // A stream the survey had to pass over leaves a file without usable
        // video (reads give 0); with video every read delivers a frame.
        for (int32_t v : r.reads) EXPECT_EQ(v, r.width > 0 ? 1 : 0);
        EXPECT_TRUE(r.seek == 0 || r.seek == 1);
        // Likewise a passed-over audio stream reads as no audio (0).
        EXPECT_TRUE(r.audio == -1 || r.audio == 0 || r.audio == 1000) << r.audio;
        // A title that could not be read must leave the text empty, not partly filled.
        if (r.title == 1) {
          EXPECT_STREQ(r.text, "title");
        } else {
          EXPECT_EQ(r.title, 0);
          EXPECT_STREQ(r.text, "");
        }
        // Unlike the writer's close, closing a reader must succeed in every run that opened one.
        EXPECT_EQ(r.close, 1);
      },
      200, 7);
  EXPECT_GT(runs, 10);
  std::remove(path.c_str());
}

} // namespace
