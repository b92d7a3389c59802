/* The public header must compile alone as C. */
#include "qvx.h"

int qvx_header_c_check(void) {
  return QVX_NAME_MAX + QVX_TIME_STR_MAX;
}
