// End-to-end test support: loader start-up in-process, the simulated instrument as a child.
#include "loader_harness.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <fstream>
#include <unistd.h>

#include "engine/block_sender.h"
#include "engine/loader_state.h"
#include "engine/update_session.h"
#include "loaderQelt5.h"
#include "loader_main.h"
#include "platform/panels.h"
#include "platform/utility.h"

SimulatedInstrument::SimulatedInstrument(const QStringList& arguments) : process_(new QProcess) {
  QStringList all = arguments;
  all << "--report" << dir_.filePath("report.json");
  process_->setProgram(QString::fromStdString(GetExecutableDir() + "/qelt5-bootsim"));
  process_->setArguments(all);
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  process_->start();
  if (!process_->waitForStarted(10000)) {
    ADD_FAILURE() << "qelt5-bootsim did not start";
    return;
  }
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 10000 && !process_->canReadLine()) process_->waitForReadyRead(100);
  const QString line = QString::fromUtf8(process_->readLine()).trimmed();
  if (!line.startsWith("PORT ")) {
    ADD_FAILURE() << "qelt5-bootsim said '" << line.toStdString() << "' instead of its port";
    return;
  }
  port_ = line.mid(5).toStdString();
}

SimulatedInstrument::~SimulatedInstrument() {
  if (process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

int SimulatedInstrument::WaitForExit(double seconds) {
  if (!WaitUntil([&] { return process_->state() == QProcess::NotRunning; }, static_cast<int>(seconds * 1000))) {
    process_->kill();
    process_->waitForFinished(5000);
    return -1;
  }
  return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

QJsonObject SimulatedInstrument::Report() const {
  QFile file(dir_.filePath("report.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

std::string SimulatedInstrument::Output() const {
  return (process_->readAllStandardOutput() + process_->readAllStandardError()).toStdString();
}

void LoaderTest::SetUp() {
  ASSERT_TRUE(work_.isValid());
  char cwd[4096];
  previousDir_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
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
  if (state.helpPanel > 0) {
    DiscardPanel(state.helpPanel);
    state.helpPanel = 0;
  }
  if (state.packPanel > 0) {
    DiscardPanel(state.packPanel);
    state.packPanel = 0;
  }
  StopUpdate();
  ShutDown();
  SetProjectDirOverride("");
  unsetenv("QELT5_PORTS");
  if (chdir(previousDir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previousDir_;
}

void LoaderTest::UsePorts(const std::map<int, std::string>& ports) {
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
  std::string bytes(size, '\0');
  std::uint32_t seed = 2166136261u;
  for (char c : name) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  const std::string path = WorkPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void LoaderTest::Press(int panel, int control) {
  ASSERT_TRUE(ClickControl(panel, control)) << "control " << control;
}

void LoaderTest::PressStart() { Press(state.mainPanel, MAIN_SEARCH); }

std::string LoaderTest::Log() const {
  std::string text;
  GetCtrlVal(state.mainPanel, MAIN_LOG, &text);
  return text;
}

int LoaderTest::CtrlInt(int panel, int control) const {
  int value = -1;
  GetCtrlVal(panel, control, &value);
  return value;
}

std::string LoaderTest::Label(int panel, int control) const {
  std::string text;
  GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, &text);
  return text;
}

int LoaderTest::Attribute(int panel, int control, int attribute) const {
  int value = -1;
  GetCtrlAttribute(panel, control, attribute, &value);
  return value;
}

bool LoaderTest::Idle() const {
  return state.bootPort.load() == 0 && state.bootDetected == 0 &&
         Attribute(state.mainPanel, MAIN_TIMER, ATTR_ENABLED) == 0;
}

::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    std::size_t found = log.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "'" << line << "' not found after offset " << at << " in:\n" << log;
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}
