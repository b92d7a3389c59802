/* The public header must compile on its own as C. */
#include "zormedia.h"

int zor_header_c_check(void);
int zor_header_c_check(void) {
  zor_header h;
  zor_index_block b;
  h.frame_count = 0;
  b.next_block = 0;
  return (int)(sizeof h + sizeof b) == 624 ? ZOR_OK : ZOR_ERROR_ARGUMENT;
}
