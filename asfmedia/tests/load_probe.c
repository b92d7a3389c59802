/* Loads a shared library by path in a process of its own and reports
 * whether the load worked: exit 0 when it did, 1 when it failed (the
 * loader's message goes to the file named by the second argument). */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib) return 0;
  FILE* f = fopen(argv[2], "w");
  if (f) {
    fputs(dlerror(), f);
    fclose(f);
  }
  return 1;
}
