// The shared library exports exactly the functions its header declares.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

// Defined in header_c_check.c, so the test program builds only if the header compiles as C.
extern "C" int qvx_header_c_check(void);

TEST(QvxExports, MatchTheHeader) {
  // 264 for the name buffer plus 16 for the time text.
  EXPECT_EQ(qvx_header_c_check(), 280);
  std::ifstream in(QVX_HEADER_PATH);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string header = ss.str();
  std::set<std::string> declared;
  // Neither ';' nor '(' may stand between QVX_API and the name, which keeps a match within one
  // declaration, even across lines. Group 1 is the function name.
  const std::regex decl(R"(QVX_API[^;(]*\b(Qvx\w+)\()");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), decl); it != std::sregex_iterator();
       ++it) {
    declared.insert((*it)[1]);
  }
  // An unreadable header would give an empty set and stops here.
  ASSERT_GT(declared.size(), 40u);

  std::string out;
  ASSERT_EQ(qvxtest::run(std::string("nm -D --defined-only '") + QVX_LIBRARY_PATH + "'", &out), 0);
  std::set<std::string> exported;
  std::istringstream lines(out);
  std::string addr, type, name;
  // Defined symbols have an address, so reading in threes stays in step.
  while (lines >> addr >> type >> name) {
    // Linker-made markers (_edata, __bss_start, ...) are not exports of ours.
    if ((type == "T" || type == "D" || type == "B") && name[0] != '_') exported.insert(name);
  }
  EXPECT_EQ(exported, declared);
}
