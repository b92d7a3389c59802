// Times as short texts for progress lines.
#include <cmath>
#include <cstdio>

#include "qvx.h"

extern "C" {

QVX_API int32_t QvxMakeTimeStr(double seconds, char* buffer) {
  if (buffer == nullptr) return 0;
  int n;
  if (std::isnan(seconds) || seconds < 0) {
    n = std::snprintf(buffer, QVX_TIME_STR_MAX, "-:--:--.--");
  } else {
    // Whole hundredths, rounded once, so 59.999 s becomes 0:01:00.00 and
    // never 0:00:60.00. Hours are capped so the text stays within 15 bytes.
    const double max_centis = (99999.0 * 3600.0 + 3599.99) * 100.0;
    double c = std::round(seconds * 100.0);
    if (!(c <= max_centis)) c = max_centis;
    long long centis = static_cast<long long>(c);
    long long h = centis / 360000;
    int m = static_cast<int>(centis / 6000 % 60);
    int s = static_cast<int>(centis / 100 % 60);
    int cs = static_cast<int>(centis % 100);
    n = std::snprintf(buffer, QVX_TIME_STR_MAX, "%lld:%02d:%02d.%02d", h, m, s, cs);
  }
  return n < 0 ? 0 : n;
}
}
