// End-to-end test support: loader start-up in-process, the simulated instrument as a child.
#include "loader_harness.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <unistd.h>

#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui/port_scan.h"
#include "gui/update_session.h"
#include "platform/panels.h"
#include "platform/program_dir.h"

namespace {

std::vector<std::string> Words(const QStringList& arguments) {
  std::vector<std::string> words;
  for (const QString& argument : arguments) words.push_back(argument.toStdString());
  return words;
}

}  // namespace

SimulatedInstrument::SimulatedInstrument(const QStringList& arguments) : child_(Words(arguments)) {}

int SimulatedInstrument::WaitForExit(double seconds) {
  // The loader runs in this process: its events must go on while the simulator finishes.
  WaitUntil([this] { return child_.Ended(); }, static_cast<int>(seconds * 1000));
  // The waiting is already done above, so no more time is given here, whether the child ended or
  // the bound ran out.
  return child_.Wait(0);
}

QJsonObject SimulatedInstrument::Report() const {
  // Text that does not parse as a JSON object gives an empty QJsonObject, so a test sees missing
  // keys rather than an error.
  return QJsonDocument::fromJson(QByteArray::fromStdString(child_.Report())).object();
}

void LoaderTest::SetUp() {
  ASSERT_TRUE(work_.isValid());
  char cwd[4096];
  previousDir_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  // From here relative paths land in the scratch directory. A failed ASSERT leaves SetUp at once
  // and skips the test body, but GoogleTest still runs TearDown.
  ASSERT_EQ(chdir(work_.path().toLocal8Bit().constData()), 0);
  SetProjectDirOverride(work_.path().toStdString());
  UsePorts({});
  RegisterLoaderCallbacks();
  ASSERT_EQ(StartUp(), 0);
  DisplayPanel(state.mainPanel);
}

void LoaderTest::TearDown() {
  // Leave nothing bound or running for the next test, whatever this one did.
  RemovePopup(1);
  // A scan left running would go on watching for devices, and holding ports, into the next test.
  if (state.helpPanel > 0) EndScan();
  SetScanOpenForTests({});
  if (state.packPanel > 0) {
    DiscardPanel(state.packPanel);
    state.packPanel = 0;
  }
  StopUpdate();
  ShutDown();
  SetProjectDirOverride("");
  state.firmwareFolderArgument.clear();
  unsetenv("QELT5_PORTS");
  if (chdir(previousDir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previousDir_;
}

void UsePorts(const std::map<int, std::string>& ports) {
  // Builds the list in ascending port number, the map's order: {4: "/dev/b", 1: "/dev/a"} becomes
  // "1=/dev/a,4=/dev/b". The final 1 given to setenv replaces the earlier list.
  std::string list;
  for (const auto& [number, device] : ports) {
    if (!list.empty()) list += ",";
    list += std::to_string(number) + "=" + device;
  }
  setenv("QELT5_PORTS", list.c_str(), 1);
}

std::string LoaderTest::WorkPath(const std::string& name) const {
  return work_.filePath(QString::fromStdString(name)).toStdString();
}

std::string LoaderTest::MakeFirmware(const std::string& name, std::size_t size) {
  return WriteFirmware(WorkPath(name), size);
}

void LoaderTest::Press(int panel, int control) {
  // A failed ASSERT returns from Press only, so the calling test goes on with its next statement.
  ASSERT_TRUE(ClickControl(panel, control)) << "control " << control;
}

void LoaderTest::PressStart() {
  Press(state.mainPanel, MAIN_SEARCH);
  // The ports open on threads of their own: a test's instrument speaks once its port listens.
  EXPECT_TRUE(WaitUntil([] { return !state.ports.Opening(); })) << "the scan's opens never returned";
}

std::string LoaderTest::Log() const { return CtrlText(state.mainPanel, MAIN_LOG); }

bool Idle() {
  return state.session.Port() == 0 && !state.session.Bound() &&
         Attribute(state.mainPanel, MAIN_TIMER, ATTR_ENABLED) == 0;
}

::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    std::size_t found = log.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "'" << line << "' not found after offset " << at << " in:\n" << log;
    // Moving past the match makes a repeated line need a second occurrence: in "A\nB\nA", {"A",
    // "A"} matches at offsets 0 and 4, while {"B", "B"} fails after offset 3.
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}
