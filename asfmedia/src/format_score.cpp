/*
 * Scores how near a wave format comes to a wanted one: exact rate, channels and bits add 100, 80
 * and 75, and a miss adds fewer the farther off it is. That sum fills the upper bits, and the
 * byte-rate ratio fills the low eight.
 */
#include "format_score.h"

#include <algorithm>
#include <cmath>

namespace asfmedia {

int32_t audio_format_score(const WAVEFORMATEX& f, uint32_t rate, uint32_t channels, uint32_t bits,
                           uint32_t bytes_per_second) {
  auto udiff = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  int32_t score;
  if (f.nSamplesPerSec == rate) {
    score = 100;
  } else {
    // The distance counts in whole steps of 8000: 44100 against a wanted 48000 is step 0, giving
    // 100, less 1 for being lower.
    score = static_cast<int32_t>(std::floor(100.0 / double(udiff(f.nSamplesPerSec, rate) / 8000 + 1) + 0.5));
    if (f.nSamplesPerSec < rate) score -= 1;
  }
  if (channels == 0 || f.nChannels == channels) {
    score += 80;
  } else {
    score += static_cast<int32_t>(std::floor(80.0 / double(udiff(f.nChannels, channels) + 1) + 0.5));
    if (f.nChannels > channels) score -= 1;
  }
  if (bits == 0 || f.wBitsPerSample == bits) {
    score += 75;
  } else {
    score += static_cast<int32_t>(std::floor(600.0 / double(udiff(f.wBitsPerSample, bits) + 8) + 0.5));
    if (f.wBitsPerSample > bits) score -= 1;
  }
  score *= 256;
  if (f.nAvgBytesPerSec != 0 && bytes_per_second != 0) {
    const double hi = std::max<double>(f.nAvgBytesPerSec, bytes_per_second);
    const double lo = std::min<double>(f.nAvgBytesPerSec, bytes_per_second);
    score += static_cast<int32_t>(std::floor(255.0 / (hi / lo) + 0.5));
  }
  return score;
}

} // namespace asfmedia
