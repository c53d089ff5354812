// Entry point of the Windows panel tests: the panel thread made as the window makes it, then
// GoogleTest. The protocol's waits run at a small time scale unless QELT5_TIME_SCALE says otherwise.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/panels.h"

int main(int argc, char** argv) {
  if (std::getenv("QELT5_TIME_SCALE") == nullptr) _putenv("QELT5_TIME_SCALE=0.02");
  InitUserInterface(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  CloseUserInterface();
  return result;
}
