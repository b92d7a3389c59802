#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No QGuiApplication here on purpose: the library makes its own on the
  // first caption, which is the path a console program takes (offscreen
  // when there is no display).

  // Encoder statistics would bury the test report.
  av_log_set_level(AV_LOG_ERROR);
  return RUN_ALL_TESTS();
}
