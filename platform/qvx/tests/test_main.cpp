#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs without CTest's environment; never try a display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // Encoder statistics would bury the test report.
  av_log_set_level(AV_LOG_ERROR);
  return RUN_ALL_TESTS();
}
