// Replays fuzzer inputs (files or folders of files) without libFuzzer, so
// that the corpus runs as a plain test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Walks the paths given on the command line, descending into folders, and passes the bytes of each
// file it can open to the fuzz target once. Failures to stat or open a path are or'ed into the
// exit status, so one bad entry makes the run return 1 but does not keep the remaining inputs from
// being replayed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 1;
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return 1;
    int rc = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") rc |= replay(path + "/" + name);
    }
    ::closedir(d);
    return rc;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), n);
  return 0;
}

int main(int argc, char** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) rc |= replay(argv[i]);
  return rc;
}
