// ZOR files written from generated input, the same on every platform: the
// Windows and the Linux builds each write them, and each checks the other's
// files frame by frame and sample by sample. The input and the order of the
// write calls depend only on the case, so two correct builds write
// byte-identical files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zorwin {

struct InteropCase {
  const char* name; // file name stem, ASCII
  // Video; frames 0 means no video stream.
  int32_t method;
  uint32_t width, height, bits_per_pixel;
  double rate;
  int32_t key_interval; // -1: integer part of rate
  uint32_t frames;
  bool palette; // 8-bit frames with palettes that change
  // Audio; sample_frames 0 means no audio stream.
  uint32_t audio_format;
  uint32_t sample_rate, channels, bits_per_sample;
  int32_t block_frames; // -1: sample_rate
  uint32_t sample_frames;
};

std::span<const InteropCase> interop_cases();

// Writes the case's file at path (UTF-8). Returns "" on success, else a
// description of the first call that failed.
std::string write_case(const InteropCase& c, const std::string& path);

// Opens the file at path and compares its formats, every frame (read in
// order and after seeks), the palettes and every sample frame with the
// generated input. Returns "" when all match, else the first difference.
std::string check_case(const InteropCase& c, const std::string& path);

} // namespace zorwin
