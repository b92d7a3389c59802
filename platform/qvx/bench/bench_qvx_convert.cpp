// A 60-second 640x480 clip and tone converted to .mp4 + .wav through libqvx
// with a caption drawn on every frame, next to the ffmpeg tool doing the same
// transcode single-threaded without a caption. Compare the two times of one
// run; the machine is shared, so absolute figures mean little.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "qvx.h"

namespace {

std::string g_dir;
std::string g_clip, g_tone;

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void make_inputs() {
  char tmpl[] = "/tmp/qvx_bench_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  g_dir = tmpl;
  g_clip = g_dir + "/clip.mp4";
  g_tone = g_dir + "/tone.wav";
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=s=640x480:r=25:d=60 -c:v libx264 -preset ultrafast "
     "-pix_fmt yuv420p '" +
     g_clip + "'");
  sh("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 '" + g_tone + "'");
}

void video_source(QvxSource s, int32_t i) {
  i == 0 ? (void)QvxSourceSetFile(s, g_clip.c_str()) : (void)QvxSourceFinished(s);
}
void audio_source(QvxSource s, int32_t i) {
  i == 0 ? (void)QvxSourceSetFile(s, g_tone.c_str()) : (void)QvxSourceFinished(s);
}

void caption(QvxConverter, QvxImage image, int32_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "Frame %d", index + 1);
  QvxText style = QvxTextCreate();
  QvxTextSetFont(style, "Arial", 20, 1, 1);
  QvxTextSetColor(style, QvxRGB(192, 192, 192), QvxRGB(96, 96, 96), 0x808080, -1);
  QvxTextShadow(style, 2, 1, 1);
  QvxImgText(image, style, 10, 8, text);
  QvxTextFree(style);
}

void BM_QvxConvertWithCaption(benchmark::State& state) {
  const std::string vout = g_dir + "/qvx.mp4", aout = g_dir + "/qvx.wav";
  for (auto _ : state) {
    QvxConverter conv = QvxCreate();
    QvxAssignVideoSource(conv, video_source);
    QvxAssignVideoFunc(conv, caption);
    QvxAssignAudioSource(conv, audio_source);
    QvxSetFormatPreset(conv, 2, 0);
    QvxVideoSetFileName(conv, vout.c_str());
    QvxAudioSetFileName(conv, aout.c_str());
    if (QvxConvert(conv) != 1) state.SkipWithError(QvxGetErrorStr());
    QvxFree(conv);
  }
}

void BM_FfmpegToolSingleThread(benchmark::State& state) {
  // Same codecs and settings libqvx's preset 2 uses for .mp4 and .wav.
  const std::string cmd = "ffmpeg -v error -y -threads 1 -i '" + g_clip + "' -threads 1 -i '" + g_tone +
                          "' -map 0:v -threads 1 -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p '" +
                          g_dir + "/tool.mp4' -map 1:a -c:a pcm_s16le '" + g_dir + "/tool.wav'";
  for (auto _ : state) sh(cmd);
}

BENCHMARK(BM_QvxConvertWithCaption)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegToolSingleThread)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  benchmark::Initialize(&argc, argv);
  make_inputs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sh("rm -rf '" + g_dir + "'");
  return 0;
}
