// Whole-line appends: the folder is made, a torn last line stays a line apart, and a file that
// cannot be appended to says why.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bootsim_child.h"
#include "platform/journal.h"

namespace {

TEST(AppendLine, MakesTheFolderAndEndsATornLastLineFirst) {
  QTemporaryDir scratch;
  const std::string path = scratch.filePath("state/qelt5-loader/history.jsonl").toStdString();
  std::string reason;
  ASSERT_EQ(AppendLine(path, "{\"n\": 1}", reason), 0) << reason;
  EXPECT_EQ(ReadFile(path), "{\"n\": 1}\n");
  // A power cut in the middle of the next append.
  {
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << "{\"n\": 2, \"to";
  }
  ASSERT_EQ(AppendLine(path, "{\"n\": 3}", reason), 0) << reason;
  EXPECT_EQ(ReadFile(path), "{\"n\": 1}\n{\"n\": 2, \"to\n{\"n\": 3}\n");
}

TEST(AppendLine, AFolderInThePlaceOfTheFileIsAFailureWithItsReason) {
  QTemporaryDir scratch;
  std::string reason;
  EXPECT_EQ(AppendLine(scratch.path().toStdString(), "{}", reason), -1);
  EXPECT_FALSE(reason.empty());
}

TEST(UserStateDir, FollowsAnAbsoluteXdgStateHomeOnly) {
  const char* previous = std::getenv("XDG_STATE_HOME");
  const std::string saved = previous != nullptr ? previous : "";
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  EXPECT_EQ(UserStateDir(), "/var/tmp/state/qelt5-loader");
  setenv("XDG_STATE_HOME", "relative", 1);
  if (!home.empty()) {
    EXPECT_EQ(UserStateDir(), home + "/.local/state/qelt5-loader");
  }
  if (previous != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
