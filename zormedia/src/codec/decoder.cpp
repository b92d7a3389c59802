#include <cstring>

#include "zormedia.h"

extern "C" ZOR_API int32_t zor_decode(void *destination, const void *source,
                                      uint32_t width, uint32_t height,
                                      uint32_t bits_per_pixel, uint32_t method)
{
    const uint64_t size = uint64_t(width) * ((bits_per_pixel + 7u) >> 3) * height;
    if (method == 1 && size != 0 && destination && source)
        std::memmove(destination, source, size_t(size));
    return 0;
}
