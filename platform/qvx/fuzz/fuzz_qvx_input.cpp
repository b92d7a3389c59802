// Hostile media files through the input side of libqvx: probing for the
// list totals, then a short conversion (decode, callbacks, resampling,
// scaling, encode) that stops after a few frames and blocks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "qvx.h"

namespace {

std::string g_dir;
std::string g_input;
int g_frames = 0;
int g_blocks = 0;

void cleanup() {
  for (const char* name : {"/input", "/out.avi", "/out.wav"}) ::unlink((g_dir + name).c_str());
  ::rmdir(g_dir.c_str());
}

void setup() {
  if (!g_dir.empty()) return;
  char tmpl[] = "/tmp/fuzz_qvx_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_input = g_dir + "/input";
  std::atexit(cleanup);
  av_log_set_level(AV_LOG_QUIET);
}

void source(QvxSource s, int32_t index) {
  if (index == 0) {
    QvxSourceSetFile(s, g_input.c_str());
  } else {
    QvxSourceFinished(s);
  }
}

void on_frame(QvxConverter conv, QvxImage image, int32_t) {
  int32_t stride = 0;
  uint8_t* bits = QvxImgGetBits(image, &stride);
  if (bits != nullptr) bits[0] ^= 0xff; // touch the buffer the caller is given
  if (++g_frames >= 5) QvxAbort(conv);
}

void on_audio(QvxConverter conv, int16_t* samples, int32_t frames) {
  if (frames > 0) samples[0] = static_cast<int16_t>(samples[0] ^ 1);
  if (++g_blocks >= 20) QvxAbort(conv);
}

void on_error(QvxConverter, int32_t, int32_t* answer) {
  *answer = QVX_ANSWER_STOP;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  std::FILE* f = std::fopen(g_input.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  QvxList list = QvxListCreate();
  QvxListAdd(list, g_input.c_str(), QVX_KIND_VIDEO | QVX_KIND_AUDIO, nullptr, nullptr);
  const int32_t frames = QvxListGetFrameCount(list);
  const int32_t samples = QvxListGetSampleCount(list);
  QvxListFree(list);
  if (frames <= 0 && samples <= 0) return 0;

  g_frames = g_blocks = 0;
  QvxConverter conv = QvxCreate();
  QvxAssignVideoSource(conv, source);
  QvxAssignAudioSource(conv, source);
  QvxAssignVideoFunc(conv, on_frame);
  QvxAssignAudioFunc(conv, on_audio);
  QvxAssignError(conv, on_error);
  // Mostly small pictures, which keep each run short; odd-sized inputs keep
  // their picture size so that encoders meet whatever size the file claims.
  QvxSetFormatPreset(conv, 1, size % 2 ? 0 : 2);
  QvxVideoSetFileName(conv, (g_dir + "/out.avi").c_str());
  QvxAudioSetFileName(conv, (g_dir + "/out.wav").c_str());
  QvxConvert(conv);
  QvxFree(conv);
  return 0;
}
