// Out of memory at every C++ allocation of the list calls, a whole
// conversion and a caption: each call fails with QVX_ERR_MEMORY or works,
// no exception reaches the caller or passes through its callbacks, and
// nothing of the library's leaks.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "alloc_fault.h"
#include "frame_image.h"
#include "qvx.h"
#include "test_support.h"

// Present when the program runs under LeakSanitizer.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

using qvxtest::temp_path;

const char* g_video_in = nullptr;
const char* g_audio_in = nullptr;

void video_source(QvxSource source, int32_t index) {
  if (index == 0)
    QvxSourceSetFile(source, g_video_in);
  else
    QvxSourceFinished(source);
}

void audio_source(QvxSource source, int32_t index) {
  if (index == 0)
    QvxSourceSetFile(source, g_audio_in);
  else
    QvxSourceFinished(source);
}

void stop_on_error(QvxConverter, int32_t, int32_t* answer) {
  *answer = QVX_ANSWER_STOP;
}

TEST(QvxOutOfMemory, ListCallsFailWithMemoryError) {
  const std::string video = qvxtest::sized_clip(16, 16);
  const std::string audio = qvxtest::tone_at(8000);
  QvxLogExtra(0); // the trace's state is made once per process
  struct Run {
    bool created = false;
    int32_t add[2] = {-1, -1};
    int32_t add_error[2] = {};
    int32_t frames = -1, samples = -1, name = -1;
    char buffer[QVX_NAME_MAX] = {};
  } r;
  kit_alloc_fault::sweep(
      [&] {
        r = Run{};
        QvxList list = QvxListCreate();
        r.created = list != nullptr;
        if (!list) return;
        r.add[0] = QvxListAdd(list, video.c_str(), QVX_KIND_VIDEO, nullptr, nullptr);
        r.add_error[0] = QvxGetError();
        r.add[1] = QvxListAdd(list, audio.c_str(), QVX_KIND_AUDIO, nullptr, nullptr);
        r.add_error[1] = QvxGetError();
        r.frames = QvxListGetFrameCount(list);
        r.samples = QvxListGetSampleCount(list);
        r.name = QvxListGetName(list, 0, r.buffer);
        QvxListFree(list);
      },
      [&](int64_t n, bool escaped, int64_t leaked) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_FALSE(escaped);
        EXPECT_EQ(leaked, 0);
        if (!r.created) return;
        for (int i = 0; i < 2; ++i) {
          if (r.add[i] == 0) {
            EXPECT_EQ(r.add_error[i], QVX_ERR_MEMORY);
          } else {
            EXPECT_EQ(r.add[i], 1);
          }
        }
        // A total that ran out of memory is 0, never a wrong count.
        EXPECT_TRUE(r.frames == 0 || (r.add[0] == 1 && r.frames == 5)) << r.frames;
        EXPECT_TRUE(r.samples == 0 || (r.add[1] == 1 && r.samples == 4000)) << r.samples;
        if (r.add[0] == 1) {
          EXPECT_EQ(r.name, 1);
          EXPECT_EQ(r.buffer, video);
        }
      });
}

TEST(QvxOutOfMemory, ConversionEndsWithMemoryErrorAndReleasesEverything) {
  const std::string video = qvxtest::sized_clip(16, 16);
  const std::string audio = qvxtest::tone_at(8000);
  const std::string video_out = temp_path("oom.avi");
  const std::string audio_out = temp_path("oom.wav");
  g_video_in = video.c_str();
  g_audio_in = audio.c_str();
  QvxLogExtra(0); // the trace's state is made once per process
  struct Run {
    bool created = false;
    int32_t names = 0, result = -1, error = -1;
  } r;
  const int64_t runs = kit_alloc_fault::sweep(
      [&] {
        r = Run{};
        QvxConverter conv = QvxCreate();
        r.created = conv != nullptr;
        if (!conv) return;
        QvxAssignVideoSource(conv, video_source);
        QvxAssignAudioSource(conv, audio_source);
        QvxAssignError(conv, stop_on_error);
        r.names = QvxVideoSetFileName(conv, video_out.c_str()) + QvxAudioSetFileName(conv, audio_out.c_str());
        r.result = QvxConvert(conv);
        r.error = QvxGetError();
        QvxFree(conv);
        // The last error's text is the thread's, kept past the run: replace
        // it by one without text.
        QvxConvert(nullptr);
      },
      [&](int64_t n, bool escaped, int64_t leaked) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_FALSE(escaped);
        EXPECT_EQ(leaked, 0);
        if (!r.created || r.names != 2) return;
        if (r.result == 1) {
          EXPECT_EQ(r.error, QVX_ERR_NONE);
          // A whole run wrote every frame.
          EXPECT_EQ(qvxtest::probe(video_out, "v").frames, 5);
        } else {
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(r.error, QVX_ERR_MEMORY) << QvxGetErrorStr();
        }
      },
      300, 13);
  EXPECT_GT(runs, 10);
}

// Qt is built without exception support, so an allocation that fails deep
// inside QPainter leaves Qt's own blocks behind (the leak checker is told to
// look away for these runs); what counts here is that the caller gets 0
// with QVX_ERR_MEMORY, never an exception, and that drawing works again
// afterwards.
TEST(QvxOutOfMemory, CaptionFailsWithMemoryError) {
  QvxText style = QvxTextCreate();
  ASSERT_NE(style, nullptr);
  QvxImageObj image{QImage(64, 16, QImage::Format_RGB32)};
  ASSERT_EQ(QvxImgText(&image, style, 1, 1, "Frame 1"), 1); // Qt's one-time set-up
  int32_t result = -1, error = -1;
  kit_alloc_fault::sweep(
      [&] {
        if (__lsan_disable != nullptr) __lsan_disable();
        result = QvxImgText(&image, style, 1, 1, "Frame 1");
        error = QvxGetError();
        if (__lsan_enable != nullptr) __lsan_enable();
      },
      [&](int64_t n, bool escaped, int64_t) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_FALSE(escaped);
        if (result != 1) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(error, QVX_ERR_MEMORY);
        }
      });
  image.image.fill(Qt::black);
  EXPECT_EQ(QvxImgText(&image, style, 1, 1, "Frame 1"), 1);
  EXPECT_NE(image.image.pixel(4, 8) & 0xFFFFFF, 0u) << "nothing drawn after the sweep";
  QvxTextFree(style);
}

} // namespace
