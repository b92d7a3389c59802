// The score of an audio codec format against the format a caller asked for.
#pragma once

#include <cstdint>

#include <wmvcore/wmvcore.h>

namespace asfmedia {

// Rate, channels and bits weigh in that order (x 256); the closeness of the
// bytes per second breaks ties. An exact match scores 65,535.
int32_t audio_format_score(const WAVEFORMATEX& f, uint32_t rate, uint32_t channels, uint32_t bits,
                           uint32_t bytes_per_second);

} // namespace asfmedia
