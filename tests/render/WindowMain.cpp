#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // No display is needed; listing the tests at build time must not need one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
