// Child processes for test_cli: posix_spawn with the environment, streams and files each needs.
#include "cli_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "stand_in_firmware.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point In(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

QJsonObject JsonFile(const std::string& path) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(path))).object();
}

// This process's environment with `settings` in place of any earlier values of theirs.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!settings.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> environment, posix_spawn_file_actions_t& files) {
  pid_t pid = -1;
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

int WaitFor(pid_t& pid, double seconds) {
  const auto deadline = In(seconds);
  while (pid > 0) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void Kill(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  char name[] = "/tmp/qelt5-cli-test-XXXXXX";
  if (mkdtemp(name) != nullptr) path_ = name;
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string WriteFirmware(const ScratchDir& dir, const std::string& name, std::size_t size) {
  const std::string bytes = StandInFirmware(name, size);
  std::ofstream(dir / name, std::ios::binary) << bytes;
  return bytes;
}

Simulator::Simulator(const std::vector<std::string>& arguments, const std::string& timeScale) {
  std::vector<std::string> words = {BOOTSIM_PATH,       "--time-scale", timeScale,       "--report",
                                    dir_ / "report.json", "--link",       dir_ / "port"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for qelt5-bootsim";
    return;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, output[1], 1);
  posix_spawn_file_actions_addopen(&files, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = Spawn(words, EnvironmentWith({}), files);
  close(output[1]);
  output_ = output[0];
  // The first line names the loader's side of the link.
  std::string line;
  const auto deadline = In(10);
  char byte = 0;
  pollfd ready{output[0], POLLIN, 0};
  while (pid_ > 0 && Clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (read(output[0], &byte, 1) != 1 || byte == '\n') break;
    line.push_back(byte);
  }
  if (line.rfind("PORT ", 0) == 0) {
    port_ = dir_ / "port";
  } else {
    ADD_FAILURE() << "qelt5-bootsim said '" << line << "' instead of its port: " << Errors();
  }
}

Simulator::~Simulator() {
  Kill(pid_);
  if (output_ >= 0) close(output_);
}

int Simulator::Wait(double seconds) { return WaitFor(pid_, seconds); }

int Simulator::Terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return Wait(10);
}

QJsonObject Simulator::Report() const { return JsonFile(dir_ / "report.json"); }

std::string Simulator::Errors() const { return ReadFile(dir_ / "stderr.txt"); }

UpdateRun::UpdateRun(const std::vector<std::string>& arguments, const std::map<int, std::string>& ports,
                     const std::string& timeScale, bool brokenOutput) {
  std::vector<std::string> words = {QELT5_UPDATE_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end()) {
    words.push_back("--json");
    words.push_back(ReportPath());
  }
  std::string list;
  for (const auto& [number, device] : ports) list += (list.empty() ? "" : ",") + std::to_string(number) + "=" + device;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  if (brokenOutput && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&files, 1, (dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&files, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The reading end is closed at once: every write to standard output meets a broken pipe.
  if (pipeEnds[0] >= 0) close(pipeEnds[0]);
  pid_ = Spawn(words, EnvironmentWith({{"QELT5_PORTS", list}, {"QELT5_TIME_SCALE", timeScale}}), files);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (pid_ <= 0) ADD_FAILURE() << "qelt5-update did not start";
}

UpdateRun::~UpdateRun() { Kill(pid_); }

bool UpdateRun::WaitForOutput(const std::string& text, double seconds, int times) {
  const auto deadline = In(seconds);
  auto count = [&] {
    const std::string output = Output();
    int found = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++found;
    return found;
  };
  while (count() < times) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void UpdateRun::Interrupt() {
  if (pid_ > 0) kill(pid_, SIGINT);
}

int UpdateRun::Wait(double seconds) { return WaitFor(pid_, seconds); }

std::string UpdateRun::Output() const { return ReadFile(dir_ / "stdout.txt"); }

std::string UpdateRun::Errors() const { return ReadFile(dir_ / "stderr.txt"); }

QJsonObject UpdateRun::Report() const { return JsonFile(ReportPath()); }
