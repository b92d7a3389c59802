/* A C caller of the shared library: what an outside program sees. Writes a
 * small image, asks for its size, reads it back and compares. Exits 0 when
 * everything matches; the file lives in a folder of its own. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "xpmimage.h"

int main(int argc, char** argv) {
  static const uint8_t source[2 * 2 * 3] = {0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  uint8_t pixels[sizeof source];
  XpmPixelBuffer image;
  char dir[] = "/tmp/xpmimage-c-client-XXXXXX";
  char path[sizeof dir + 16];
  int32_t status;

  (void)argc;
  (void)argv;
  if (mkdtemp(dir) == NULL) return 2;
  snprintf(path, sizeof path, "%s/c_client.xpm", dir);

  memset(&image, 0, sizeof image);
  image.width = 2;
  image.height = 2;
  image.pixels = (uint8_t*)source;
  status = WriteXpm(path, &image);
  if (status != XpmSuccess) {
    fprintf(stderr, "WriteXpm: %d\n", (int)status);
    return 1;
  }

  memset(&image, 0, sizeof image);
  status = ReadXpm(path, &image);
  if (status != XpmSuccess || image.width != 2 || image.height != 2 || image.colorCount != 3) {
    fprintf(stderr, "ReadXpm (size): %d %ux%u %u\n", (int)status, image.width, image.height,
            image.colorCount);
    return 1;
  }
  image.pixels = pixels;
  status = ReadXpm(path, &image);
  if (status != XpmSuccess || memcmp(pixels, source, sizeof source) != 0) {
    fprintf(stderr, "ReadXpm (pixels): %d\n", (int)status);
    return 1;
  }
  remove(path);
  rmdir(dir);
  return 0;
}
