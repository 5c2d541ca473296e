#include <gtest/gtest.h>

#include <QApplication>

#include "fetch/stack/TileStack.h"
#include "settings/Settings.h"

using namespace satview;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A screen of two device pixels per point, as a HiDPI desktop gives; it
  // must be set before the application starts.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Never the user's settings file; nothing listens on this loopback port.
  TSettings settings;
  settings.TileServerHost = "127.0.0.1:9";
  satview::InstallRun(settings);
  return RUN_ALL_TESTS();
}
