#include <cstring>

#include "zormedia.h"

extern "C" ZOR_API uint32_t zor_encode(void *output, const void *frame,
                                       const void *reference, uint32_t width,
                                       uint32_t height, uint32_t bits_per_pixel,
                                       int32_t method, int32_t *coding)
{
    (void)reference;
    (void)method;
    const uint32_t size = width * ((bits_per_pixel + 7u) >> 3) * height;
    if (size != 0 && output && frame)
        std::memcpy(output, frame, size);
    if (coding)
        *coding = 1;
    return size;
}
