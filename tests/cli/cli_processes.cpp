// Child processes for test_cli: qelt5-update spawned with the environment, streams and files it
// needs, and the JSON reports of both programs.
#include "cli_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock, so a change of the system's time neither shortens nor stretches a wait. The cast
// is needed because a count of seconds in a double does not convert to the clock's whole ticks by
// itself.
Clock::time_point In(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Text that does not parse gives an empty object rather than an error, so the test fails at the
// value it looks up.
QJsonObject Json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

std::vector<std::string> WithTimeScale(const std::vector<std::string>& arguments, const std::string& timeScale) {
  std::vector<std::string> words = {"--time-scale", timeScale};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// This process's environment with `settings` in place of any earlier values of theirs.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name is what stands before the "=". An inherited TERM is dropped when `settings` has
    // one, because with two entries of one name it would be up to the reader which counts.
    if (!settings.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  return environment;
}

// The pointers lead into `words` itself, so it must outlive them and stay unchanged. The null at
// the end is how exec finds the end of a list.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Takes both lists by value, so the strings behind argv and envp live until the call is over. It
// also destroys `files`, started or not: the caller must not use them again. The first argument is
// used as a path, with no search of PATH. Returns -1 on failure.
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> environment, posix_spawn_file_actions_t& files) {
  pid_t pid = -1;
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

}  // namespace

std::string Text(const QJsonValue& value) { return value.toString().toStdString(); }

// Fills in ports 1..count and leaves other entries of `ports` alone. The caller must keep the
// returned simulators for as long as the run needs their devices.
std::vector<std::unique_ptr<Simulator>> Instruments(int count, const std::string& firmware,
                                                    std::map<int, std::string>& ports) {
  std::vector<std::unique_ptr<Simulator>> instruments;
  for (int port = 1; port <= count; ++port) {
    instruments.push_back(std::make_unique<Simulator>(std::vector<std::string>{"--firmware", firmware}, kScale));
    ports[port] = instruments.back()->Port();
  }
  return instruments;
}

// An EXPECT, since an ASSERT cannot be used in a function that returns a value. With two
// instruments the failure is noted and the first is returned.
QJsonObject OnlyInstrument(const QJsonObject& report) {
  const QJsonArray instruments = report["instruments"].toArray();
  EXPECT_EQ(instruments.size(), 1);
  return instruments.isEmpty() ? QJsonObject{} : instruments[0].toObject();
}

// A bound event, a stage event with stage "starting" and an outcome event give "bound starting
// outcome". Every event must have "event" as a string, and a stage event "stage" too.
std::string Shape(const std::vector<nlohmann::json>& events) {
  std::string shape;
  for (const nlohmann::json& event : events) {
    shape += (shape.empty() ? "" : " ") + (event["event"] == "stage" ? event["stage"] : event["event"]).get<std::string>();
  }
  return shape;
}

std::string Sha256Of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

Simulator::Simulator(const std::vector<std::string>& arguments, const std::string& timeScale)
    : child_(WithTimeScale(arguments, timeScale), true) {}

QJsonObject Simulator::Report() const { return Json(child_.Report()); }

// Prepares the words, then the list of file actions, then the environment, and spawns last. The
// child carries out the file actions in the order they were added, so descriptor 1 must be set
// before 2 is copied from it.
UpdateRun::UpdateRun(const std::vector<std::string>& arguments, const std::map<int, std::string>& ports,
                     const std::string& timeScale, StandardOutput output,
                     const std::map<std::string, std::string>& environment) {
  std::vector<std::string> words = {QELT5_UPDATE_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // --list-ports writes its list as JSON where --json says: the test says where, if anywhere.
  if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end() &&
      std::find(arguments.begin(), arguments.end(), "--list-ports") == arguments.end()) {
    // Only --json as a word of its own is noticed above, so a test that names its report gives the
    // path as the next word.
    words.push_back("--json");
    words.push_back(ReportPath());
  }
  std::string list;
  // Two ports give "1=/dev/pts/3,2=/dev/pts/4", in order of number; no ports give an empty string.
  for (const auto& [number, device] : ports) list += (list.empty() ? "" : ",") + std::to_string(number) + "=" + device;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  // -1 marks an end that was not opened, which the closing code below relies on.
  int pipeEnds[2] = {-1, -1};
  std::string terminal;
  if (output == StandardOutput::kTerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // grantpt and unlockpt must both succeed before the other side can be opened by its name.
    // ptsname may reuse its buffer, so the name is copied into `terminal` at once.
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr) {
      terminal = ptsname(master);
      pipe_ = master;
    } else if (master >= 0) {
      close(master);
    }
  }
  if (!terminal.empty()) {
    posix_spawn_file_actions_addopen(&files, 1, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  } else if (output == StandardOutput::kFull) {
    posix_spawn_file_actions_addopen(&files, 1, "/dev/full", O_WRONLY, 0);
  } else if ((output == StandardOutput::kPipe || output == StandardOutput::kGoneReader) &&
             pipe2(pipeEnds, O_CLOEXEC) == 0) {
    // Both ends close on exec, but the copy made by dup2 does not, so the child keeps descriptor 1
    // only. If it also held the reading end, a gone reader would never show as a broken pipe.
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 1);
  } else {
    // Also the fallback when the pseudo-terminal or the pipe could not be made; pipe_ is then -1
    // and NextLine gives nothing.
    posix_spawn_file_actions_addopen(&files, 1, (dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (terminal.empty()) {
    posix_spawn_file_actions_addopen(&files, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // A gone reader's end is closed at once: every write to standard output meets a broken pipe.
  if (output == StandardOutput::kPipe) {
    pipe_ = pipeEnds[0];
  } else if (pipeEnds[0] >= 0) {
    close(pipeEnds[0]);
  }
  // A terminal that can move its cursor, whatever the test runs in, unless the test says otherwise.
  std::map<std::string, std::string> settings = {{"QELT5_PORTS", list},
                                                 {"QELT5_TIME_SCALE", timeScale},
                                                 {"XDG_STATE_HOME", dir_ / "state"},
                                                 {"TERM", "xterm"}};
  // Comes after the defaults, so a test can replace any of them.
  for (const auto& [name, value] : environment) settings[name] = value;
  pid_ = Spawn(words, EnvironmentWith(settings), files);
  // Closed only after the spawn, which copies from it. Left open here, it would keep the pipe from
  // ever reading as ended, and RestOfOutput would wait out its whole time.
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  // Not fatal: the object still exists with pid_ at -1, and Signal and LimitFileSize then do
  // nothing.
  if (pid_ <= 0) ADD_FAILURE() << "qelt5-update did not start";
}

UpdateRun::~UpdateRun() {
  KillChild(pid_);
  if (pipe_ >= 0) close(pipe_);
}

// The call returns the size really set, which the kernel may round up, so any result from 0 up is
// a success.
bool UpdateRun::LimitPipe(int bytes) { return pipe_ >= 0 && fcntl(pipe_, F_SETPIPE_SZ, bytes) >= 0; }

// Serves from pending_ before it reads. If "a\nb\nc" arrives in one read, this call returns "a",
// the next "b", and "c" waits for its line end. A timeout keeps the unfinished part for a later
// call.
std::optional<std::string> UpdateRun::NextLine(double seconds) {
  const auto deadline = In(seconds);
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{pipe_, POLLIN, 0};
    // The time left is worked out anew on each round, so output that trickles in does not extend
    // the deadline. It is tested before poll, for which a negative timeout means to wait for ever.
    if (pipe_ < 0 || left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char bytes[4096];
    const ssize_t got = read(pipe_, bytes, sizeof bytes);
    if (got <= 0) return std::nullopt;
    pending_.append(bytes, static_cast<std::size_t>(got));
  }
}

// Reads stdout.txt afresh every 10 ms, so it serves runs whose output goes to the file. The text
// is looked for before the deadline is, so even 0 seconds gives one look.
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

void UpdateRun::Interrupt() { Signal(SIGINT); }

void UpdateRun::Signal(int signal) {
  // The guard matters: kill with -1 would signal every process this user may signal, and with 0
  // the test's own group.
  if (pid_ > 0) kill(pid_, signal);
}

bool UpdateRun::LimitFileSize(long bytes) {
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  // Sets the soft and the hard limit of the child while it runs. A pid of 0 would mean the calling
  // process, so without the guard the test could limit itself.
  return pid_ > 0 && prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// Begins with what NextLine read but did not hand out. A timeout and the end of the output both
// return the text so far, and the caller cannot tell them apart.
std::string UpdateRun::RestOfOutput(double seconds) {
  std::string text = pending_;
  pending_.clear();
  const auto deadline = In(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{pipe_, POLLIN, 0};
    if (pipe_ < 0 || left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return text;
    char bytes[4096];
    const ssize_t got = read(pipe_, bytes, sizeof bytes);
    if (got <= 0) return text;  // a pseudo-terminal's master reads EIO once the program has gone
    text.append(bytes, static_cast<std::size_t>(got));
  }
}

int UpdateRun::Wait(double seconds) { return WaitForChild(pid_, seconds); }

std::string UpdateRun::Output() const { return ReadFile(dir_ / "stdout.txt"); }

std::string UpdateRun::Errors() const { return ReadFile(dir_ / "stderr.txt"); }

// Looks at ReportPath() alone; a test that names another path for --json reads that file itself.
QJsonObject UpdateRun::Report() const { return Json(ReadFile(ReportPath())); }
