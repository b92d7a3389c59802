// The library stays off its host's stderr and leaves FFmpeg's process-wide
// log settings as the host made them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "qvx.h"
#include "test_support.h"

namespace {

using qvxtest::temp_path;

struct Inputs {
  std::string video, audio;
};
Inputs* g_inputs = nullptr;

void video_source(QvxSource source, int32_t index) {
  if (index == 0)
    QvxSourceSetFile(source, g_inputs->video.c_str());
  else
    QvxSourceFinished(source);
}

void audio_source(QvxSource source, int32_t index) {
  if (index == 0)
    QvxSourceSetFile(source, g_inputs->audio.c_str());
  else
    QvxSourceFinished(source);
}

int32_t convert(const std::string& video_out, const std::string& audio_out) {
  QvxConverter conv = QvxCreate();
  QvxAssignVideoSource(conv, video_source);
  QvxAssignAudioSource(conv, audio_source);
  QvxVideoSetFileName(conv, video_out.c_str());
  QvxAudioSetFileName(conv, audio_out.c_str());
  const int32_t result = QvxConvert(conv);
  QvxFree(conv);
  return result;
}

// Everything written to file descriptor 2 while `body` runs: FFmpeg's
// default log callback and the encoders' own printing go there directly.
template <class Body>
std::string stderr_of(Body body) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(2);
  if (capture == nullptr || saved < 0) {
    ADD_FAILURE() << "cannot redirect stderr";
    return {};
  }
  dup2(fileno(capture), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(capture);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, capture)) > 0) text.append(buf, n);
  std::fclose(capture);
  return text;
}

int g_host_messages = 0;
void host_callback(void*, int level, const char*, va_list) {
  if (level <= av_log_get_level()) ++g_host_messages;
}

// A host at FFmpeg's default level (info) sees nothing of a conversion, for
// every encoder the library picks, and keeps its level and its callback.
TEST(QvxQuiet, ConversionsPrintNothingAndLeaveTheLogSettingsAlone) {
  Inputs inputs{qvxtest::clip_mp4(), qvxtest::tone_wav()};
  g_inputs = &inputs;
  const int test_level = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  struct Case {
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"quiet.mp4", "quiet.mp3"},  {"quiet.mkv", "quiet.ogg"}, {"quiet.mov", "quiet.m4a"},
      {"quiet.avi", "quiet.flac"}, {"quiet.wmv", "quiet.wma"}, {"", "quiet.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " " + c.audio);
    int32_t result = 0;
    const std::string printed =
        stderr_of([&] { result = convert(*c.video ? temp_path(c.video) : "", temp_path(c.audio)); });
    EXPECT_EQ(result, 1) << QvxGetErrorStr();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
  }

  // A callback the host installed still receives the host's own messages,
  // and none of the library's at the host's level.
  av_log_set_callback(host_callback);
  g_host_messages = 0;
  EXPECT_EQ(convert(temp_path("quiet_cb.mp4"), temp_path("quiet_cb.mp3")), 1);
  EXPECT_EQ(g_host_messages, 0);
  av_log(nullptr, AV_LOG_INFO, "host\n");
  EXPECT_EQ(g_host_messages, 1);
  av_log_set_callback(av_log_default_callback);

  av_log_set_level(test_level);
  g_inputs = nullptr;
}

} // namespace
