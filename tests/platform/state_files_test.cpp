// Whole-line appends: the folder is made, a torn last line stays a line apart, and a file that
// cannot be appended to says why.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bootsim_child.h"
#include "platform/state_files.h"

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

// A lock that another holder keeps is waited for as long as asked, and no longer once the
// caller gives up; nothing is written then. A FIFO is refused at once.
TEST(AppendLine, ALockHeldElsewhereIsWaitedForABoundedTime) {
  QTemporaryDir scratch;
  const std::string path = scratch.filePath("history.jsonl").toStdString();
  const int holder = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::string reason;
  EXPECT_EQ(AppendLine(path, "{}", reason, 0.3), kAppendLockBusy);
  EXPECT_NE(reason.find("held its lock"), std::string::npos) << reason;
  int asked = 0;
  EXPECT_EQ(AppendLine(path, "{}", reason, 600, [&asked] { return ++asked >= 3; }), kAppendLockBusy);
  EXPECT_EQ(asked, 3);
  close(holder);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(AppendLine(path, "{}", reason, 0.3), 0) << reason;
  EXPECT_EQ(ReadFile(path), "{}\n");

  const std::string fifo = scratch.filePath("fifo").toStdString();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(AppendLine(fifo, "{}", reason, 600), -1);
  EXPECT_EQ(reason, "it is not a regular file");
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
