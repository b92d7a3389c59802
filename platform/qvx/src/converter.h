// The converter object behind QvxConverter and the source handed to the
// source callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "output_formats.h"
#include "qvx.h"

struct QvxConverterObj {
  QvxSourceFunc video_source = nullptr;
  QvxVideoFunc video_func = nullptr;
  QvxSourceFunc audio_source = nullptr;
  QvxAudioFunc audio_func = nullptr;
  QvxProgressFunc progress = nullptr;
  QvxErrorFunc error = nullptr;

  qvx::Preset preset;
  bool keep_duration = false;
  std::string video_out;
  std::string audio_out;

  // State of the running (or last) conversion.
  bool running = false;
  bool abort_requested = false;
  bool free_pending = false; // QvxFree called from a callback
  std::chrono::steady_clock::time_point started;
  double elapsed = 0.0; // seconds, final once the run has ended
  int64_t frames_done = 0;
  int64_t samples_done = 0;
  int32_t audio_rate = 0;
  int32_t audio_channels = 0;
};

struct QvxSourceObj {
  bool answered = false;
  bool finished = false;
  bool out_of_memory = false; // the name given could not be kept
  std::string file_name;
};
