/*
 * xpmimage: XPM images (the XPM 3 text format) to and from a plain buffer of
 * 24-bit pixels.
 *
 * Two plain C functions, ReadXpm and WriteXpm, exchange an XpmPixelBuffer
 * with the caller. Writing the XPM text is done by libXpm, and so is parsing
 * it, except for files of many colours of the common form, which this
 * library parses itself into the very record libXpm would make (see the
 * speed note of ReadXpm); this library turns that record's colour table and
 * colour indices into pixels and back. It keeps no state and takes no locks: any number of threads may call
 * it at once. It allocates nothing that outlives a call.
 *
 * Pixel layout: width x height pixels, 3 bytes each, rows from top to bottom,
 * pixels of a row from left to right, no padding between rows (the row
 * stride is 3 * width bytes). Each pixel is stored as blue, green, red, in
 * that byte order.
 *
 * Results are libXpm's result codes, returned unchanged (see below).
 * No exception ever leaves the library; out of memory gives XpmNoMemory.
 */
#ifndef XPMIMAGE_H
#define XPMIMAGE_H

#include <stddef.h>
#include <stdint.h>

#define XPMIMAGE_VERSION_MAJOR 1
#define XPMIMAGE_VERSION_MINOR 0
#define XPMIMAGE_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(XPMIMAGE_BUILD)
#    define XPMIMAGE_API __declspec(dllexport)
#  else
#    define XPMIMAGE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define XPMIMAGE_API __attribute__((visibility("default")))
#else
#  define XPMIMAGE_API
#endif

/*
 * Result codes. These are libXpm's own values (<X11/xpm.h> defines the same
 * names with the same numbers, so a caller may include both headers).
 *
 *   XpmSuccess      0  done
 *   XpmColorError   1  WriteXpm: no pixels were given (see WriteXpm)
 *   XpmOpenFailed  -1  the file could not be opened or created, or no file
 *                      name was given
 *   XpmFileInvalid -2  the file is not a valid XPM image; WriteXpm: the
 *                      image has no pixels (width or height 0)
 *   XpmNoMemory    -3  memory ran out, or the image is too large to be
 *                      addressed (3 * width * height overflows)
 *   XpmColorFailed -4  ReadXpm: a colour table entry has no usable colour
 */
#ifndef XpmSuccess
#  define XpmSuccess 0
#endif
#ifndef XpmColorError
#  define XpmColorError 1
#endif
#ifndef XpmOpenFailed
#  define XpmOpenFailed -1
#endif
#ifndef XpmFileInvalid
#  define XpmFileInvalid -2
#endif
#ifndef XpmNoMemory
#  define XpmNoMemory -3
#endif
#ifndef XpmColorFailed
#  define XpmColorFailed -4
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The record both functions exchange with the caller. The caller owns the
 * record and the pixel buffer; the library never allocates, frees or keeps
 * either. Fields in this order, natural alignment (on a 64-bit build the
 * offsets are 0, 4, 8, 16, 24 and the size is 32 bytes).
 */
typedef struct XpmPixelBuffer {
  uint32_t width;      /* pixels per row */
  uint32_t height;     /* rows */
  uint32_t colorCount; /* ReadXpm: entries in the file's colour table;
                          WriteXpm: not read */
  uint8_t* pixels;     /* 3 * width * height bytes, blue-green-red, top row
                          first; see each function for what null means */
  void* deviceContext; /* reserved for the caller; never used */
} XpmPixelBuffer;

/*
 * ReadXpm: reads the XPM file fileName (a zero-terminated 8-bit path, handed
 * to libXpm unchanged) into image.
 *
 * With image->pixels null only width, height and colorCount are reported, so
 * the caller can size a buffer and call again. Otherwise image->pixels must
 * hold at least 3 * width * height bytes of the file's dimensions, and every
 * pixel is written there as blue, green, red. A file of 0 x 0 pixels reads
 * with XpmSuccess and nothing is written to pixels; libXpm refuses a file
 * with only one of width and height 0 (XpmFileInvalid).
 *
 * Colours: each colour table entry is resolved once, trying its keys in the
 * order c, g, g4, m (s is never used); the first key whose value resolves
 * wins.
 *   - "None" (any case) is transparent and reads as black (0, 0, 0); there is
 *     no mask.
 *   - "#rrggbb": two hex digits per component. "#rrrrggggbbbb": the high
 *     byte of each 16-bit component. "#rgb": each digit is the high nibble
 *     repeated, as today's colour syntax reads it ("#fff" is white, "#8a0"
 *     is 0x88, 0xaa, 0x00). A character that is not a hex digit counts as 0.
 *     Any other length does not resolve, and the entry's next key is tried.
 *   - Any other value is a colour name: blanks are removed, case is ignored
 *     and "grey" reads as "gray" ("Grey50", "gray 50"). Names come from the
 *     library's own table of 234 colours, whose values differ from today's
 *     X11 database for some names (Aquamarine is 50, 191, 193; Transparent
 *     is the opaque colour 0, 0, 1). A name that is not in the table reads
 *     as pure red (255, 0, 0) and is not an error.
 *
 * Results: XpmSuccess; XpmOpenFailed (file missing or unreadable, or
 * fileName or image null); XpmFileInvalid (not valid XPM); XpmNoMemory
 * (memory ran out, or 3 * width * height does not fit in a size_t);
 * XpmColorFailed (an entry has no key that resolves). On any failure the
 * record's fields and the pixel buffer are left unchanged.
 *
 * libXpm decides which variants of the file it accepts (for example, names
 * ending in ".Z" or ".gz" are decompressed through the system's
 * uncompress/gzip programs).
 *
 * Speed: reading takes time linear in the file's size. libXpm looks pixel
 * codes of three or more characters up in a hash table that clusters badly
 * once a file has more than about 90,000 colours (its reading then costs
 * pixels x colours: minutes for a photograph written by WriteXpm). Files it
 * would read that way (three or more characters per pixel, more than four
 * colours) are parsed by this library itself when they are of the common C
 * form that WriteXpm and most programs write: the result, record and pixels
 * are exactly libXpm's. Files of other forms (XPM 2, long or unclosed
 * comments, compressed files and others) still go to libXpm and read at its
 * speed. Each colour is resolved once and each pixel copies three bytes.
 */
XPMIMAGE_API int32_t ReadXpm(const char* fileName, XpmPixelBuffer* image);

/*
 * WriteXpm: writes the width x height pixels of image as an XPM file named
 * fileName (a zero-terminated 8-bit path handed to libXpm unchanged),
 * replacing an existing file. colorCount and deviceContext are not read.
 *
 * The file holds one colour table entry per distinct colour, in order of
 * first appearance (row-major scan), each with only a c key of the form
 * "#rrggbb" in lower-case hex; the file never holds "None" or colour names.
 * Pixel codes use the smallest number of characters n with 92^n >= the
 * number of colours (1 up to 92 colours, 2 up to 8464, 3 up to 778688, 4
 * beyond). Reading the file back with ReadXpm gives the same bytes.
 *
 * Results: XpmSuccess; XpmColorError (image or image->pixels null: nothing
 * is written and the file is not touched); XpmOpenFailed (fileName null, the
 * file cannot be created, or it was not written completely, as on a full
 * disk: the incomplete file is left behind); XpmFileInvalid (width or height
 * 0: an image without pixels is refused at once and the file is not
 * touched); XpmNoMemory (memory ran out, or 3 * width * height does not fit
 * in a size_t; the file is not touched when this happens before writing
 * starts).
 *
 * libXpm does not report failed writes itself, so the written file is
 * checked afterwards (it must end with the closing "};" and be long enough
 * to hold every pixel code). That is only possible for regular files: a
 * device or pipe gets libXpm's result as it is.
 *
 * A name ending in ".Z" or ".gz" is compressed by libXpm through the
 * system's compress or gzip program, which libXpm starts in the background
 * and does not wait for: the file may still be incomplete when WriteXpm
 * returns, and a failure of that program (compress is often not installed,
 * which leaves an empty file) is not seen. Such names get libXpm's result
 * as it is; write to a plain name and compress it yourself when that
 * matters.
 */
XPMIMAGE_API int32_t WriteXpm(const char* fileName, const XpmPixelBuffer* image);

#ifdef __cplusplus
}
#endif

#endif /* XPMIMAGE_H */
