// Scratch folders, firmware files and child processes for the tests, qelt5-bootsim among them,
// with POSIX calls only: test_core runs under ThreadSanitizer and links no Qt of its own.
#include "bootsim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/program_dir.h"
#include "stand_in_firmware.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reaps child `pid` if it has ended, with `status` as WaitForChild gives it; never waits.
bool Reaped(pid_t& pid, int& status) {
  int raw = 0;
  if (pid <= 0 || waitpid(pid, &raw, WNOHANG) != pid) return false;
  pid = -1;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

}  // namespace

ScratchDir::ScratchDir() {
  char name[] = "/tmp/qelt5-test-XXXXXX";
  if (mkdtemp(name) != nullptr) path_ = name;
  else ADD_FAILURE() << "no scratch directory";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string WriteFirmware(const std::string& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << StandInFirmware(path.substr(path.find_last_of('/') + 1), size);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int WaitForChild(pid_t& pid, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int status = -1;
  while (pid > 0 && !Reaped(pid, status)) {
    if (Clock::now() >= deadline) {
      KillChild(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

void KillChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

pid_t StartChild(std::vector<std::string> words, int outputFd, const std::string& errorPath) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A plain fork and exec: the child shares nothing with this process, and ThreadSanitizer follows
  // a fork where it cannot follow a process started in the parent's memory. The child makes
  // async-signal-safe calls only, whatever threads the parent has.
  const pid_t pid = fork();
  if (pid == 0) {
    const int errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(outputFd, STDOUT_FILENO);
    if (errorFd >= 0) dup2(errorFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outputFd);
  return pid;
}

BootsimChild::BootsimChild(const std::vector<std::string>& arguments, bool linked) {
  std::vector<std::string> words = {GetExecutableDir() + "/qelt5-bootsim"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.insert(words.end(), {"--report", dir_ / "report.json"});
  if (linked) words.insert(words.end(), {"--link", dir_ / "port"});

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for qelt5-bootsim";
    return;
  }
  pid_ = StartChild(words, out[1], dir_ / "stderr.txt");
  output_ = out[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "qelt5-bootsim did not start";
    return;
  }
  // The first line names the loader's side of the link.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  pollfd ready{output_, POLLIN, 0};
  char byte = 0;
  while (Clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (read(output_, &byte, 1) != 1 || byte == '\n') break;
    line.push_back(byte);
  }
  if (line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << "qelt5-bootsim said '" << line << "' instead of its port: " << Errors();
    return;
  }
  port_ = linked ? dir_ / "port" : line.substr(5);
}

BootsimChild::~BootsimChild() {
  KillChild(pid_);
  if (output_ >= 0) close(output_);
}

bool BootsimChild::Ended() {
  Reaped(pid_, status_);
  return pid_ <= 0;
}

int BootsimChild::Wait(double seconds) {
  if (pid_ > 0) status_ = WaitForChild(pid_, seconds);
  return status_;
}

int BootsimChild::Terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return Wait(10);
}

std::string BootsimChild::Report() const { return ReadFile(dir_ / "report.json"); }

std::string BootsimChild::Errors() const { return ReadFile(dir_ / "stderr.txt"); }

std::string BootsimChild::Output() const {
  std::string text;
  char buffer[4096];
  pollfd ready{output_, POLLIN, 0};
  while (output_ >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text + Errors();
}
