/* The result codes are libXpm's: defined by both headers in either order,
 * a differing value would be a redefinition error under -Werror. */
#include "xpmimage.h"
#include <X11/xpm.h>

typedef char success_is_0[XpmSuccess == 0 ? 1 : -1];
typedef char color_failed_is_minus_4[XpmColorFailed == -4 ? 1 : -1];
