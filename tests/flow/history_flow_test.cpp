// The window's update history: each bound instrument's update leaves one line, written where its
// outcome is decided, and nothing of it shows on the panels.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "bootsim_child.h"
#include "gui/firmware_choice.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/update_history.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "pty_pair.h"

namespace {

constexpr std::size_t kTwoBlocks = 40000;

std::string Text(const QJsonValue& value) { return value.toString().toStdString(); }

// XDG_STATE_HOME is a folder of the test's own.
class HistoryFlow : public LoaderTest {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_STATE_HOME")) previous_ = previous;
    setenv("XDG_STATE_HOME", state_.path().toLocal8Bit().constData(), 1);
    LoaderTest::SetUp();
  }
  void TearDown() override {
    LoaderTest::TearDown();
    setenv("XDG_STATE_HOME", previous_.c_str(), 1);
  }
  // Every line of the history, each of which must be a JSON object.
  std::vector<QJsonObject> Lines() const {
    std::ifstream file(state_.filePath("qelt5-loader/history.jsonl").toStdString(), std::ios::binary);
    std::vector<QJsonObject> lines;
    for (std::string line; std::getline(file, line);) {
      QJsonParseError error{};
      const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
      lines.push_back(document.object());
    }
    return lines;
  }

  QTemporaryDir state_;
  std::string previous_;
};

TEST_F(HistoryFlow, ASuccessAndAStopEachLeaveTheirLine) {
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, kTwoBlocks);
  const std::string sha256 = QCryptographicHash::hash(QByteArray::fromStdString(ReadFile(firmware)),
                                                      QCryptographicHash::Sha256).toHex().toStdString();
  {
    SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware)});
    UsePorts({{4, sim.Port()}});
    PressStart();
    ASSERT_TRUE(WaitUntil([] { return state.session.Bound(); })) << Log();
    ASSERT_TRUE(WaitUntil([] { return Idle(); }, 30000)) << Log();
    EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
    const std::vector<QJsonObject> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject& line = lines[0];
    EXPECT_EQ(line["schema"].toInt(), 1);
    EXPECT_EQ(Text(line["program"]), "loaderQelt5");
    EXPECT_EQ(Text(line["version"]), "1.07");
    EXPECT_EQ(Text(line["front_end"]), "window");
    EXPECT_EQ(line["port"].toInt(), 4);
    EXPECT_EQ(Text(line["device"]), sim.Port());
    EXPECT_EQ(Text(line["banner"]).rfind("Qelt5 Bootloader v", 0), 0u) << Text(line["banner"]);
    EXPECT_EQ(Text(line["model"]), "base");
    EXPECT_TRUE(line["pack"].isNull());
    const QJsonObject file = line["firmware"].toObject();
    EXPECT_EQ(Text(file["file"]), WorkPath(kBaseFirmwareFile));
    EXPECT_EQ(file["size"].toInt(), static_cast<int>(kTwoBlocks));
    EXPECT_EQ(Text(file["sha256"]), sha256);
    EXPECT_EQ(line["blocks_sent"].toInt(), 2);
    EXPECT_EQ(line["blocks_total"].toInt(), 2);
    EXPECT_EQ(Text(line["outcome"]), "success");
    EXPECT_EQ(Text(line["reason"]), "successful update");
    EXPECT_LE(Text(line["start"]), Text(line["end"]));
    EXPECT_GT(line["duration_s"].toDouble(), 0.0);
  }
  // The history is silent in the window.
  EXPECT_EQ(Log().find("history"), std::string::npos) << Log();
  EXPECT_EQ(popups_.count(), 0u);

  // An instrument that says nothing after "START": Stop, which only the time before the erase
  // allows, ends the update.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  UsePorts({{5, pty.slavePath()}});
  PressStart();
  ASSERT_TRUE(pty.WriteMaster("Qelt5 Bootloader v1.07\r"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("START : ") != std::string::npos; })) << Log();
  ASSERT_EQ(pty.ReadMaster(5), "START");
  Press(state.mainPanel, MAIN_STOP);
  ASSERT_TRUE(WaitUntil([] { return Idle(); })) << Log();
  const std::vector<QJsonObject> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const QJsonObject& stopped = lines[1];
  EXPECT_EQ(stopped["port"].toInt(), 5);
  EXPECT_EQ(Text(stopped["device"]), pty.slavePath());
  EXPECT_EQ(Text(stopped["banner"]), "Qelt5 Bootloader v1.07\r");
  EXPECT_EQ(Text(stopped["outcome"]), "failure");
  EXPECT_EQ(Text(stopped["reason"]), "interrupted");
  EXPECT_EQ(stopped["blocks_sent"].toInt(), 0);
  EXPECT_EQ(stopped["blocks_total"].toInt(), 2);
  // No "START OK", so no image was built: nothing of the file went out.
  EXPECT_TRUE(stopped["firmware"].toObject()["sha256"].isNull());

  // Stop with nothing bound adds nothing.
  Press(state.mainPanel, MAIN_STOP);
  EXPECT_EQ(Lines().size(), 2u);
}

// Another program holds the history's lock: the window's panel thread goes on at once, and the
// line is written once the lock is free.
TEST_F(HistoryFlow, TheWindowNeverWaitsForTheHistorysLock) {
  const std::string folder = state_.filePath("qelt5-loader").toStdString();
  std::filesystem::create_directories(folder);
  const std::string history = folder + "/history.jsonl";
  const int holder = open(history.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Let go in the end whatever happens, so that a window that waits is seen waiting, not hung.
  std::atomic<bool> released{false};
  std::thread safety([&] {
    for (int i = 0; i < 200 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!released.exchange(true)) flock(holder, LOCK_UN);
  });

  const std::string firmware = MakeFirmware(kBaseFirmwareFile, kTwoBlocks);
  SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware)});
  UsePorts({{4, sim.Port()}});
  PressStart();
  const bool idle = WaitUntil([] { return Idle(); }, 30000);
  const bool whileHeld = !released.exchange(true);
  if (whileHeld) flock(holder, LOCK_UN);
  safety.join();
  EXPECT_TRUE(idle) << Log();
  EXPECT_TRUE(whileHeld) << "the panel thread waited for the lock";
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(FinishHistoryLines(10));
  close(holder);
  const std::vector<QJsonObject> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Text(lines[0]["outcome"]), "success");
}

}  // namespace
