// Paths as Windows users type them: the \\?\ form, and a quoted drive root on the command line.
#include <gtest/gtest.h>

#include <string>

#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "platform/file.h"

TEST(WindowsPaths, TheLongFormIsAlreadyAbsoluteAndKeptAsItIs) {
  for (const std::string path : {"\\\\?\\Z:\\tmp", "\\\\?\\Z:\\tmp\\..\\tmp\\fw.bin", "\\\\?\\UNC\\server\\share\\fw"}) {
    EXPECT_EQ(AbsoluteUtf8Path(path), path);
  }
  EXPECT_EQ(AbsoluteUtf8Path("Z:\\tmp\\..\\tmp\\.\\fw.bin"), "Z:\\tmp\\fw.bin");
  EXPECT_EQ(AbsoluteUtf8Path("Z:/tmp/fw.bin"), "Z:\\tmp\\fw.bin");
}

// "E:\" and "C:\Firmware QELT5\" typed in a console reach the program as E:" and C:\Firmware QELT5".
TEST(WindowsPaths, AQuoteLeftInPlaceOfTheLastBackslashIsReadAsIt) {
  struct Case {
    const char* given;
    const char* folder;
  } cases[] = {
      {"E:\"", "E:\\"}, {"C:\\Firmware QELT5\"", "C:\\Firmware QELT5\\"}, {"E:\\", "E:\\"}, {"D:\\fw", "D:\\fw"},
      {"\"", "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderArgument(c.given), c.folder) << c.given;
}

TEST(WindowsPaths, TheWindowTakesAQuotedDriveRootAsItsFolder) {
  std::string program = "loaderQelt5.exe", folder = "Z:\"";
  char* argv[] = {program.data(), folder.data(), nullptr};
  ASSERT_EQ(ReadCommandLine(2, argv), 0);
  EXPECT_EQ(state.firmwareFolderArgument, "Z:\\");
  state.firmwareFolderArgument.clear();
}
