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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui/port_scan.h"
#include "gui/update_session.h"
#include "platform/panels.h"
#include "platform/utility.h"
#include "stand_in_firmware.h"

SimulatedInstrument::SimulatedInstrument(const QStringList& arguments) {
  // A plain fork and exec: the simulator shares nothing with this process, and thread checkers
  // follow a fork where they cannot follow a process started in the parent's memory.
  std::vector<std::string> words = {GetExecutableDir() + "/qelt5-bootsim"};
  for (const QString& argument : arguments) words.push_back(argument.toStdString());
  words.push_back("--report");
  words.push_back(dir_.filePath("report.json").toStdString());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string errors = dir_.filePath("stderr.txt").toStdString();

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for qelt5-bootsim";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out[1], STDOUT_FILENO);
    if (errorFd >= 0) dup2(errorFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  output_ = out[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "qelt5-bootsim did not start";
    return;
  }
  // The first line names the loader's side of the link.
  std::string line;
  QElapsedTimer clock;
  clock.start();
  char byte = 0;
  pollfd ready{output_, POLLIN, 0};
  while (clock.elapsed() < 10000 && poll(&ready, 1, 100) >= 0) {
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (read(output_, &byte, 1) != 1 || byte == '\n') break;
    line.push_back(byte);
  }
  if (line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << "qelt5-bootsim said '" << line << "' instead of its port";
    return;
  }
  port_ = line.substr(5);
}

SimulatedInstrument::~SimulatedInstrument() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
}

int SimulatedInstrument::WaitForExit(double seconds) {
  if (pid_ <= 0) return -1;
  auto ended = [&] {
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  };
  if (!WaitUntil(ended, static_cast<int>(seconds * 1000))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = true;
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

QJsonObject SimulatedInstrument::Report() const {
  QFile file(dir_.filePath("report.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

std::string SimulatedInstrument::Output() const {
  std::string text;
  char buffer[4096];
  pollfd ready{output_, POLLIN, 0};
  while (output_ >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  QFile errors(dir_.filePath("stderr.txt"));
  if (errors.open(QIODevice::ReadOnly)) text += errors.readAll().toStdString();
  return text;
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
  // A scan left running would go on watching for devices, and holding ports, into the next test.
  if (state.helpPanel > 0) EndScan();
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

void UsePorts(const std::map<int, std::string>& ports) {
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

std::string MakeFirmwareFile(const std::string& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << StandInFirmware(path.substr(path.find_last_of('/') + 1), size);
  return path;
}

std::string LoaderTest::MakeFirmware(const std::string& name, std::size_t size) {
  return MakeFirmwareFile(WorkPath(name), size);
}

void LoaderTest::Press(int panel, int control) {
  ASSERT_TRUE(ClickControl(panel, control)) << "control " << control;
}

void LoaderTest::PressStart() { Press(state.mainPanel, MAIN_SEARCH); }

std::string LoaderTest::Log() const { return CtrlText(state.mainPanel, MAIN_LOG); }

bool Idle() {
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
