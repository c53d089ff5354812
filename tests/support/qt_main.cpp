// Test entry point: a QApplication on the offscreen platform, then GoogleTest. Serial callbacks
// and panels need the application's event loop; serial callbacks also need the runner that the
// panel services give the serial layer, as at the window's own start. The protocol's waits run at
// a small time scale unless QELT5_TIME_SCALE says otherwise (the simulator, started from tests,
// inherits it). The update history is written in a scratch folder.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/panels.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QELT5_TIME_SCALE", "0.02", 0);
  // The window's update history goes to a scratch folder, never to the user's.
  const QTemporaryDir stateDir;
  setenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  InitUserInterface(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
