#include <gtest/gtest.h>

#include <QApplication>

#include "fetch/stack/TileStack.h"
#include "settings/Settings.h"

using namespace satview;

int main(int argc, char** argv) {
  // The window tests need no display; listing the tests at build time must
  // not need one either.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Never the user's settings file; nothing listens on this loopback port.
  TSettings settings;
  settings.TileServerHost = "127.0.0.1:9";
  satview::InstallRun(settings);
  return RUN_ALL_TESTS();
}
