/*
 * zormedia: ZOR files (one video and one audio stream with chunk indexes)
 * and the lossless ZOR video codec.
 *
 * All functions are plain C exports. Buffers passed in or out belong to the
 * caller; everything the library allocates for a file belongs to its handle
 * and is released by zor_close. The library keeps no global state: several
 * threads may work at once, one handle per thread.
 */
#ifndef ZORMEDIA_H
#define ZORMEDIA_H

#include <stddef.h>
#include <stdint.h>

#define ZORMEDIA_VERSION_MAJOR 1
#define ZORMEDIA_VERSION_MINOR 0
#define ZORMEDIA_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(ZORMEDIA_BUILD)
#    define ZOR_API __declspec(dllexport)
#  else
#    define ZOR_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZOR_API __attribute__((visibility("default")))
#else
#  define ZOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== container (file format, handles, video, audio) ==================== */
/* (declarations of the container go here) */

/* ==== codec ============================================================== */
/* (contracts of zor_decode and zor_encode are written here) */

ZOR_API int32_t zor_decode(void *destination, const void *source,
                           uint32_t width, uint32_t height,
                           uint32_t bits_per_pixel, uint32_t method);

ZOR_API uint32_t zor_encode(void *output, const void *frame,
                            const void *reference, uint32_t width,
                            uint32_t height, uint32_t bits_per_pixel,
                            int32_t method, int32_t *coding);

#ifdef __cplusplus
}
#endif

#endif /* ZORMEDIA_H */
