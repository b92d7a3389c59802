/* The public header compiles as C on its own (the test binary builds this
 * file as C, the other test files include it as C++). */
#include "asfmedia.h"

int asfmedia_header_c_check(void);
int asfmedia_header_c_check(void) {
  wm_wave_format f;
  f.block_align = 4;
  return (int)sizeof f + (int)f.block_align + (int)WM_FOURCC_WMV2 % 2 + ASFMEDIA_VERSION_MAJOR;
}
