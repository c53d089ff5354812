// The core's test driver, its recorded events, and the simulated instrument as a child process.
#include "core_support.h"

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

#include <gtest/gtest.h>

#include "core/line_reception.h"
#include "platform/serial.h"
#include "stand_in_firmware.h"

// --- Events -------------------------------------------------------------------------------------

void RecordingEvents::Log(const std::string& text) {
  std::lock_guard lock(mutex_);
  events_.log.push_back(text);
}

void RecordingEvents::Ended(EndReason reason) {
  std::lock_guard lock(mutex_);
  events_.ended.push_back(reason);
}

void RecordingEvents::StageChanged(DeviceStage stage) {
  std::lock_guard lock(mutex_);
  events_.stages.push_back(stage);
}

void RecordingEvents::Progress(std::int64_t bytesSent, unsigned percent) {
  std::lock_guard lock(mutex_);
  events_.progressBytes.push_back(bytesSent);
  events_.progressPercents.push_back(percent);
}

void RecordingEvents::TransferDone(std::int64_t bytesSent) {
  std::lock_guard lock(mutex_);
  events_.transferDone.push_back(bytesSent);
}

void RecordingEvents::WorkerJoined() {
  std::lock_guard lock(mutex_);
  events_.workersJoined += 1;
}

RecordedEvents RecordingEvents::Copy() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// --- The driver ---------------------------------------------------------------------------------

UpdateDriver::UpdateDriver(int port, const std::string& device, const std::string& firmware,
                           std::function<void()> afterCheck)
    : port_(port), firmware_(firmware), afterCheck_(std::move(afterCheck)) {
  const int result = OpenComConfig(port_, device.c_str(), kBaudRate, kParityNone, 8, 1, 512, -1);
  if (result != 0) {
    ADD_FAILURE() << "cannot open " << device << " as port " << port_ << ": " << result;
    return;
  }
  opened_ = true;
  reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
}

UpdateDriver::~UpdateDriver() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  std::lock_guard lock(mutex_);
  if (opened_ && !ended_) {
    update_.EndWorker();
    CloseCom(port_);
  }
}

void UpdateDriver::Read(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  bool bound = false;
  auto nextWatch = Clock::now() + std::chrono::seconds(1);
  while (!stop.stop_requested()) {
    const int waiting = ComWaitForInput(port_, 0.1);
    if (waiting == 1) {
      const std::string text = ReceiveText(port_);
      const BootMessage message = RecognizeMessage(text);
      if (message == BootMessage::kBanner) {
        if (!bound) {
          bound = true;
          update_.Bind(port_);
          EXPECT_EQ(update_.VerifierFichier(firmware_), 0) << firmware_;
          if (afterCheck_) afterCheck_();
          update_.Begin();
        }
      } else if (bound && !text.empty()) {
        update_.OnMessage(message, text);
      }
    } else if (waiting < 0) {
      // A lost port answers at once: leave it to the watchdog without spinning on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (bound && Clock::now() >= nextWatch) {
      update_.Watch();
      nextWatch += std::chrono::seconds(1);
    }
    if (bound && update_.Stage() == kStageFinished) {
      Finish();
      return;
    }
  }
}

void UpdateDriver::Finish() {
  update_.EndWorker();
  const UpdateOutcome outcome = update_.Decide();
  CloseCom(port_);
  {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    ended_ = true;
  }
  endedChanged_.notify_all();
}

bool UpdateDriver::WaitForEnd(double seconds) {
  std::unique_lock lock(mutex_);
  return endedChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ended_; });
}

UpdateOutcome UpdateDriver::Outcome() {
  std::lock_guard lock(mutex_);
  return outcome_;
}

// --- The simulator ------------------------------------------------------------------------------

Simulator::Simulator(const std::vector<std::string>& arguments) {
  char name[] = "/tmp/qelt5-core-sim-XXXXXX";
  if (mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "no scratch directory for qelt5-bootsim";
    return;
  }
  dir_ = name;
  std::vector<std::string> words = {BOOTSIM_PATH, "--time-scale", std::to_string(kTestTimeScale),
                                    "--report", dir_ + "/report.json"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string errors = dir_ + "/stderr.txt";

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for qelt5-bootsim";
    return;
  }
  // A plain fork and exec, as the window's end-to-end tests do: ThreadSanitizer follows a fork.
  pid_ = fork();
  if (pid_ == 0) {
    const int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out[1], STDOUT_FILENO);
    if (errorFd >= 0) dup2(errorFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    ADD_FAILURE() << "qelt5-bootsim did not start";
    return;
  }
  // The first line names the loader's side of the link; the rest of its output is not needed.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd ready{out[0], POLLIN, 0};
  char byte = 0;
  while (std::chrono::steady_clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (read(out[0], &byte, 1) != 1 || byte == '\n') break;
    line.push_back(byte);
  }
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << "qelt5-bootsim said '" << line << "' instead of its port";
    return;
  }
  port_ = line.substr(5);
}

Simulator::~Simulator() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

int Simulator::WaitForExit(double seconds) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (status_ < 0) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = 128;
      return -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status_;
}

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string Simulator::ReportField(const std::string& name) const {
  const std::string report = ReadWhole(dir_ + "/report.json");
  const std::string key = "\"" + name + "\": ";
  std::size_t at = report.find(key);
  if (at == std::string::npos) return "<no " + name + ">";
  at += key.size();
  return report.substr(at, report.find_first_of(",\n}", at) - at);
}

std::string Simulator::Diagnostics() const {
  return ReadWhole(dir_ + "/report.json") + "\n" + ReadWhole(dir_ + "/stderr.txt");
}

// --- Files --------------------------------------------------------------------------------------

ScratchDir::ScratchDir() {
  char name[] = "/tmp/qelt5-core-test-XXXXXX";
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
