// Writes the interop cases into a folder, or checks the files found there:
//
//   zor_interop write <folder>     one <case>.zor per case
//   zor_interop check <folder>     reads each file back against the input
//
// The Windows step runs it on both sides and compares the written files
// byte for byte. Exit status 0 when everything matched.
#include "interop_cases.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string file_of(const std::string& folder, const zorwin::InteropCase& c) {
  return folder + "/" + c.name + ".zor";
}

int run(const char* mode, const std::string& folder) {
  int failures = 0;
  for (const zorwin::InteropCase& c : zorwin::interop_cases()) {
    const std::string path = file_of(folder, c);
    const std::string err =
        std::strcmp(mode, "write") == 0 ? zorwin::write_case(c, path) : zorwin::check_case(c, path);
    if (!err.empty()) {
      std::fprintf(stderr, "zor_interop %s %s: %s\n", mode, path.c_str(), err.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "write") == 0 || std::strcmp(argv[1], "check") == 0))
    return run(argv[1], argv[2]);
  std::fprintf(stderr, "usage: zor_interop write|check <folder>\n");
  return 2;
}
