// qelt5-bootsim seen from the loader's side: the real executable on its pseudo-terminal, a
// client that plays the loader straight from the protocol, and the simulator's JSON report.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Starts the simulator executable as a child process and plays the loader's part against it. Sim
// owns the process and its output files and learns the device name from its standard output;
// Client opens that device and turns the byte stream into keywords; PlayUpdate answers those
// keywords and returns them as a list. A dialogue test checks the end of that list, closes the
// client, waits for the exit status and then reads the JSON report. The order matters: the report
// is read once the process has ended. Variations come from the simulator's options and from a Plan
// that makes the client err.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 32768;

// Fractions of a second survive the cast: In(0.5) lies 500 ms ahead. The steady clock keeps
// deadlines right when the system time is changed.
Clock::time_point In(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Never negative, because poll takes a negative timeout as "wait forever". A deadline already
// passed gives 0, and poll then still reports data that is ready.
int MsLeft(Clock::time_point deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// A file that cannot be opened gives an empty string, so a missing report shows up as a failed
// expectation with nothing in it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The raw token after "name": in the report (numbers, true/false/null, quoted strings).
std::string Field(const std::string& json, const std::string& name) {
  // The closing quote is part of the key, so "fault" does not match "fault_injected". The report
  // must have exactly one space after the colon.
  const std::string key = "\"" + name + "\": ";
  size_t p = json.find(key);
  if (p == std::string::npos) return "<missing " + name + ">";
  p += key.size();
  // The token ends before the first comma, line feed or closing brace, so an empty list followed
  // by a comma reads as "[]". Quotes around a string stay in the result, which is why the
  // expectations include them.
  return json.substr(p, json.find_first_of(",\n}", p) - p);
}

// The loader's checksum, written here from its definition rather than taken from the simulator.
uint32_t Checksum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += data[i];
  return ~sum;
}

// Zero-padded to eight upper-case digits, the form the simulator demands of a block count: 10
// becomes "0000000A".
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// With i * 7 alone the pattern would repeat every 256 bytes and all blocks would be equal, as
// 32768 is a multiple of 256. The i / 251 term makes them differ, so a block sent in the wrong
// place does not match.
std::vector<uint8_t> FileBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// What the loader sends for a file: size / 32768 + 1 blocks, 0xFF after the file's bytes.
std::vector<uint8_t> ImageOf(const std::vector<uint8_t>& file) {
  // 100 bytes give 0 + 1 = 1 block; 65536 bytes give 2 + 1 = 3, the last one all padding.
  std::vector<uint8_t> image((file.size() / kBlock + 1) * kBlock, 0xFF);
  std::copy(file.begin(), file.end(), image.begin());
  return image;
}

// A directory that lives as long as the object. If none can be made the path falls back to /tmp
// itself, which the destructor must then leave alone.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array and not a
    // string constant.
    char name[] = "/tmp/bootsim-test-XXXXXX";
    path_ = mkdtemp(name) ? name : "/tmp";
  }
  ~TempDir() {
    // With an error_code remove_all reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code ec;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One qelt5-bootsim process; killed if a test leaves it running.
class Sim {
 public:
  // Starts the process with its standard output on a pipe and its standard error in a file. If the
  // pipe or the start fails, pid_ stays or becomes -1; Port then returns "" and Wait returns -1,
  // so the test fails on its own checks.
  explicit Sim(const std::vector<std::string>& args, const std::string& timeScaleEnv = "") {
    reportPath_ = dir_ / "report.json";
    errPath_ = dir_ / "stderr.txt";
    int p[2];
    // Close-on-exec keeps both pipe ends from leaking into the child under their own numbers. The
    // copy that dup2 puts on descriptor 1 does not carry the flag and stays open there.
    if (pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {BOOTSIM_PATH, "--report", reportPath_};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings inside `all`, so that vector must not change or go away
    // before posix_spawn has returned. The same holds for env and envp below.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // A time scale set in the shell that runs the tests is dropped, so the child sees one only
    // when the test asks for it. 17 is the length of the prefix, equals sign included.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "QELT5_TIME_SCALE=", 17) != 0) env.push_back(*e);
    if (!timeScaleEnv.empty()) env.push_back("QELT5_TIME_SCALE=" + timeScaleEnv);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, BOOTSIM_PATH, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its copy of the write end; otherwise the read in Port would not
    // see end of file when the child exits without printing a line.
    close(p[1]);
    out_ = p[0];
  }
  // Kills a process that was not waited for and reaps it, so no zombie stays behind. This runs
  // before dir_ is destroyed, so the process is gone when its files are removed.
  ~Sim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The device named on the first line of standard output, or "" if none came.
  std::string Port() {
    std::string line;
    const auto deadline = In(10);
    // The line may arrive in pieces, and all of them share the one ten-second deadline. Bytes
    // behind the first line feed are dropped with the local buffer, so call this once and keep the
    // result.
    while (line.find('\n') == std::string::npos) {
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, MsLeft(deadline)) <= 0) return "";
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      line.append(buf, static_cast<size_t>(n));
    }
    line.resize(line.find('\n'));
    return line.rfind("PORT ", 0) == 0 ? line.substr(5) : "";
  }

  // The exit status, or -1 if it is still running after the given seconds (it is then killed).
  int Wait(double seconds = 20) {
    const auto deadline = In(seconds);
    // WNOHANG with a short sleep, since a plain waitpid would block with no time limit.
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        // Death by a signal becomes 128 plus its number, 139 for a segmentation fault (11), so a
        // crash cannot pass for one of the statuses 0 to 3 that the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // The process is reaped, so its number may be given to another one. -1 keeps the
        // destructor from signalling that.
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached when there is no process to wait for: it never started, or an earlier call already
    // took its status.
    return -1;
  }

  // Reads the file anew at each call. The tests call it after Wait, when the process can no longer
  // be writing.
  std::string Report() const { return ReadFile(reportPath_); }
  std::string Stderr() const { return ReadFile(errPath_); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string reportPath_, errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// How a write ended. Timeout means the port took no more bytes before the deadline, as when the
// other side stops reading; HangUp means the write failed or poll reported the line gone.
enum class Io { Ok, Timeout, HangUp };

// The loader's side of the port: it frames what arrives at each CR, drops NULs, ignores letter
// case and skips texts that hold no keyword, as the loader does.
class Client {
 public:
  // Non-blocking, so that poll sets the limit on every wait; O_NOCTTY keeps the pseudo-terminal
  // from becoming the controlling terminal of the test program. An empty name does not open, and
  // Opened then returns false.
  explicit Client(const std::string& port) : fd_(open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Client() { Close(); }
  bool Opened() const { return fd_ >= 0; }
  // May be called again, also by the destructor after a test has closed the port. Tests close
  // before they wait for the process, so that the simulator can see the loader leave.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The next keyword ("BANNER" for either banner), or "TIMEOUT" or "HANGUP".
  std::string Next() {
    // Left the text looked for, right the name returned. The left side is in capitals because each
    // text is raised to capitals before the search, and the first row found anywhere in the text
    // wins. "QELT5-B" needs its own row, as the other banner text does not occur in it.
    static const char* const kKeywords[][2] = {
        {"QELT5 BOOTLOADER V", "BANNER"}, {"QELT5-B BOOTLOADER V", "BANNER"}, {"START OK", "START OK"},
        {"LOAD CRC", "LOAD CRC"},         {"LOAD DATA", "LOAD DATA"},        {"SUCCESSFUL UPDATE", "SUCCESSFUL UPDATE"},
        {"ERROR", "ERROR"}};
    // One deadline for the whole call: texts skipped as noise do not start it afresh.
    const auto deadline = In(readTimeout);
    for (;;) {
      // Texts already received are handed out before the port is read again, as one read can bring
      // several. What follows the last CR stays in pending_ until its own CR comes.
      const size_t cr = pending_.find('\r');
      if (cr != std::string::npos) {
        std::string text = pending_.substr(0, cr);
        pending_.erase(0, cr + 1);
        for (char& c : text)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (const auto& k : kKeywords)
          if (text.find(k[0]) != std::string::npos) return k[1];
        continue;  // noise
      }
      pollfd pfd{fd_, POLLIN, 0};
      const int r = poll(&pfd, 1, MsLeft(deadline));
      if (r == 0) return "TIMEOUT";
      char buf[1024];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        raw.append(buf, static_cast<size_t>(n));
        // NULs are left out here but kept in raw, so "LO\0AD DATA" is recognised as LOAD DATA
        // while a test can still prove that the NUL was sent.
        for (ssize_t i = 0; i < n; ++i)
          if (buf[i] != '\0') pending_ += buf[i];
      } else if (n == 0 || errno != EAGAIN) {
        // EAGAIN only means that nothing is there yet. On Linux a read fails with EIO once the
        // other end of a pseudo-terminal has closed, and that counts as a hang-up just as end of
        // file does.
        return "HANGUP";
      }
    }
  }

  Io Send(const std::string& bytes) { return Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
  Io Send(const uint8_t* data, size_t n) {
    const auto deadline = In(writeTimeout);
    size_t done = 0;
    // A non-blocking write may take part of a block, so the loop goes on from `done`. The deadline
    // covers the whole transfer, not each piece.
    while (done < n) {
      const ssize_t w = write(fd_, data + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (errno != EAGAIN) return Io::HangUp;
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, MsLeft(deadline)) == 0) return Io::Timeout;
      // Without this test a line that has gone away could send the loop back to write instead of
      // ending the transfer here.
      if (pfd.revents & (POLLHUP | POLLERR)) return Io::HangUp;
    }
    return Io::Ok;
  }

  std::string raw;  // every byte received, NULs included
  // Seconds allowed to one call of Next, and below to one Send. The fault tests lower both to 0.5,
  // because some of their cases end by running into the limit.
  double readTimeout = 10;
  double writeTimeout = 10;

 private:
  int fd_;
  // Received bytes without their NULs that Next has not used yet: whole texts, an unfinished one,
  // or both.
  std::string pending_;
};

// How the client departs from a correct loader, if at all.
struct Plan {
  unsigned banners = 1;         // banners awaited before "START"
  std::string beforeStart;      // sent just ahead of "START"
  std::string countText;        // sent instead of the right block count
  unsigned badChecksumBlock = 0;  // from 1: its checksum is off by one bit
  unsigned corruptBlock = 0;      // from 1: one byte changed, checksum of what is sent
  std::string quietAfter;         // keyword after which the client stops answering
};

// Plays the update of `image` and returns every keyword seen, ending with the last event
// ("SUCCESSFUL UPDATE", "ERROR", "TIMEOUT", "HANGUP" or "WRITE TIMEOUT").
std::vector<std::string> PlayUpdate(Client& c, const std::vector<uint8_t>& image, const Plan& plan = {}) {
  std::vector<std::string> seen;
  // Records the event before anyone acts on it, so the last entry of `seen` tells how the dialogue
  // ended.
  auto next = [&] {
    seen.push_back(c.Next());
    return seen.back();
  };
  // Turns a failed write into the last event and returns false, on which the callers return at
  // once.
  auto sent = [&](Io io) {
    if (io == Io::Timeout) seen.push_back("WRITE TIMEOUT");
    if (io == Io::HangUp) seen.push_back("HANGUP");
    return io == Io::Ok;
  };
  // Exact, because ImageOf pads the image to whole blocks.
  const size_t count = image.size() / kBlock;
  // Called once for the checksum and once for the data, with the same change in both, so a corrupt
  // block still carries a matching checksum. The index counts from 0 and the plan from 1, so a
  // plan value of 0 changes no block. XOR with a non-zero value always alters the byte.
  auto blockToSend = [&](size_t index) {
    std::vector<uint8_t> data(image.begin() + index * kBlock, image.begin() + (index + 1) * kBlock);
    if (plan.corruptBlock == index + 1) data[100] ^= 0x5A;
    return data;
  };
  // START must not go out before the awaited banners have come; any other event here ends the
  // play.
  for (unsigned i = 0; i < plan.banners; ++i)
    if (next() != "BANNER") return seen;
  bool quiet = plan.quietAfter == "BANNER";  // once quiet, the client only listens
  if (!quiet && !sent(c.Send(plan.beforeStart + "START"))) return seen;
  size_t block = 0;
  for (;;) {
    const std::string k = next();
    // The keyword named in the plan is itself left unanswered. From then on requests are recorded
    // and ignored, and the loop ends at a closing word, a timeout or a hang-up.
    if (quiet || k == plan.quietAfter) {
      if (k == "TIMEOUT" || k == "HANGUP" || k == "ERROR" || k == "SUCCESSFUL UPDATE") return seen;
      quiet = true;
      continue;
    }
    if (k == "START OK") {
      // The simulator may say START OK twice. The count is then sent again and the blocks start
      // over from the first.
      block = 0;
      if (!sent(c.Send(plan.countText.empty() ? Hex8(static_cast<uint32_t>(count)) : plan.countText))) return seen;
    } else if (k == "LOAD CRC" && block < count) {
      const std::vector<uint8_t> data = blockToSend(block);
      uint32_t sum = Checksum(data.data(), data.size());
      // Flipping the lowest bit is the smallest possible error: 0xFF807FFF becomes 0xFF807FFE.
      if (plan.badChecksumBlock == block + 1) sum ^= 1;
      if (!sent(c.Send(Hex8(sum)))) return seen;
    } else if (k == "LOAD DATA" && block < count) {
      const std::vector<uint8_t> data = blockToSend(block);
      if (!sent(c.Send(data.data(), data.size()))) return seen;
      // Advances after the data, not after the checksum, so that both requests of one round refer
      // to the same block.
      ++block;
    } else if (k == "BANNER") {
      continue;  // an instrument that repeats its banner
    } else {
      // The closing words, a timeout and a hang-up end here, and so does a request for a block
      // beyond the last one.
      return seen;
    }
  }
}

size_t CountOf(const std::vector<std::string>& seen, const std::string& word) {
  return static_cast<size_t>(std::count(seen.begin(), seen.end(), word));
}

std::string Joined(const std::vector<std::string>& seen) {
  std::string out;
  for (const std::string& s : seen) out += s + " | ";
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a simulator is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Shortens the simulator's scaled times fifty-fold: a banner delay of 5 s takes 0.1 s.
const std::vector<std::string> kFast = {"--time-scale", "0.02"};

// Puts the fast time scale ahead of the case's own options. Tests about the time scale itself pass
// their options directly instead.
std::vector<std::string> With(std::vector<std::string> args) {
  args.insert(args.begin(), kFast.begin(), kFast.end());
  return args;
}

// Worked by hand: 32768 * 255 = 0x7F8000, whose complement is 0xFF807FFF; a sum of 0 gives all
// ones; "abc" adds up to 97 + 98 + 99 = 0x126, whose complement is 0xFFFFFED9.
TEST(BootsimReference, ClientChecksumMatchesKnownValues) {
  const std::vector<uint8_t> ff(kBlock, 0xFF), zeros(kBlock, 0);
  EXPECT_EQ(Checksum(ff.data(), ff.size()), 0xFF807FFFu);
  EXPECT_EQ(Checksum(zeros.data(), zeros.size()), 0xFFFFFFFFu);
  EXPECT_EQ(Checksum(reinterpret_cast<const uint8_t*>("abc"), 3), 0xFFFFFED9u);
}

// --- the main path --------------------------------------------------------------------------

struct MainCase {
  const char* name;
  size_t fileSize;
  size_t blocks;
};

// GoogleTest finds this overload by argument type and shows the case's name where it would
// otherwise dump the bytes of the struct. The other case types do the same.
void PrintTo(const MainCase& c, std::ostream* os) { *os << c.name; }

class BootsimMainPath : public testing::TestWithParam<MainCase> {};

TEST_P(BootsimMainPath, CorrectUpdateOfTheFirmwareSucceeds) {
  // Declared before the simulator and so destroyed after it: the firmware file and the link's
  // directory outlast the process.
  TempDir files;
  const std::vector<uint8_t> file = FileBytes(GetParam().fileSize);
  WriteFile(files / "fw.bin", file);
  const std::string link = files / "port";
  Sim sim(With({"--firmware", files / "fw.bin", "--link", link}));
  const std::string port = sim.Port();
  ASSERT_FALSE(port.empty()) << sim.Stderr();
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), port);

  // Opens the port through the link, which shows that the link works and not just that it points
  // to the right name.
  Client client(link);
  ASSERT_TRUE(client.Opened());
  const std::vector<std::string> seen = PlayUpdate(client, ImageOf(file));
  EXPECT_EQ(seen.back(), "SUCCESSFUL UPDATE") << Joined(seen);
  EXPECT_EQ(CountOf(seen, "LOAD DATA"), GetParam().blocks);
  // Every message is one text ended by a single CR, with no line feed.
  EXPECT_NE(client.raw.find("Qelt5 Bootloader v1.07\rSTART OK\r"), std::string::npos) << client.raw;
  EXPECT_EQ(client.raw.find('\n'), std::string::npos);
  client.Close();

  EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
  const std::string report = sim.Report();
  EXPECT_EQ(Field(report, "image_matched"), "true") << report;
  EXPECT_EQ(Field(report, "block_count_expected"), std::to_string(GetParam().blocks));
  EXPECT_EQ(Field(report, "block_count_announced"), std::to_string(GetParam().blocks));
  EXPECT_EQ(Field(report, "violations"), "[]");
  EXPECT_EQ(Field(report, "final_message"), "\"SUCCESSFUL UPDATE\"");
  EXPECT_EQ(Field(report, "closed_by"), "\"loader\"");
  // symlink_status looks at the link itself. A plain exists would follow it and miss a link left
  // behind whose device is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(, BootsimMainPath,
                         testing::Values(MainCase{"OneBlockFile", 100, 1},
                                         // A whole number of blocks still gets one more, all 0xFF.
                                         MainCase{"ExactTwoBlockFileSendsThree", 2 * kBlock, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a loader that gets the protocol wrong ----------------------------------------------------

struct MistakeCase {
  const char* name;
  size_t fileSize;
  Plan plan;
  const char* violation;  // part of the recorded violation
};

void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.name; }

class BootsimLoaderMistake : public testing::TestWithParam<MistakeCase> {};

TEST_P(BootsimLoaderMistake, IsAnsweredWithErrorAndFails) {
  TempDir files;
  const std::vector<uint8_t> file = FileBytes(GetParam().fileSize);
  WriteFile(files / "fw.bin", file);
  Sim sim(With({"--firmware", files / "fw.bin", "--stop-timeout", "1"}));
  Client client(sim.Port());
  ASSERT_TRUE(client.Opened());
  const std::vector<std::string> seen = PlayUpdate(client, ImageOf(file), GetParam().plan);
  EXPECT_EQ(seen.back(), "ERROR") << Joined(seen);
  client.Close();
  // Status 1 stands for a dialogue that failed; the other tests expect 0 for a good update, 2 for
  // bad options or set-up, and 3 for a fault that was asked for.
  EXPECT_EQ(sim.Wait(), 1) << sim.Stderr();
  const std::string report = sim.Report();
  EXPECT_NE(report.find(GetParam().violation), std::string::npos) << report;
  EXPECT_EQ(Field(report, "final_message"), "\"ERROR\"");
}

// This and the next three helpers change one field and leave the others at their defaults, so each
// case departs from a correct loader in a single way.
Plan WithCount(const char* text) {
  Plan p;
  p.countText = text;
  return p;
}
Plan WithBadChecksum(unsigned block) {
  Plan p;
  p.badChecksumBlock = block;
  return p;
}
Plan WithCorruptBlock(unsigned block) {
  Plan p;
  p.corruptBlock = block;
  return p;
}
Plan WithBeforeStart(const char* bytes) {
  Plan p;
  p.beforeStart = bytes;
  return p;
}

// LowerCaseCount has the right value in the wrong case: 9 * 32768 + 5 bytes need 9 + 1 = 10
// blocks, 0000000A. CountOneShort announces 2 where 65536 bytes need 3. WrongImageBytes names byte
// 100 because that is the one blockToSend changes.
INSTANTIATE_TEST_SUITE_P(
    , BootsimLoaderMistake,
    testing::Values(
        MistakeCase{"WrongChecksum", 2 * kBlock, WithBadChecksum(2), "block 2: checksum received"},
        // Right checksum for the bytes sent, but they are not the firmware's.
        MistakeCase{"WrongImageBytes", 2 * kBlock, WithCorruptBlock(1), "block 1 differs from the firmware image at byte 100"},
        MistakeCase{"LowerCaseCount", 9 * kBlock + 5, WithCount("0000000a"), "not 8 upper-case hexadecimal digits"},
        MistakeCase{"CountEndedByCr", 100, WithCount("00000001\r"), R"(unexpected bytes after the block count: \"\\x0D\")"},
        MistakeCase{"ShortCount", 100, WithCount("1"), "timed out waiting for the block count"},
        // The classic off-by-one: a whole number of blocks needs one more.
        MistakeCase{"CountOneShort", 2 * kBlock, WithCount("00000002"), "block count 00000002 but the firmware needs 00000003"},
        MistakeCase{"BytesBeforeStart", 100, WithBeforeStart("\r\n"), "unexpected bytes before START"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- faults -------------------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  const char* last;       // the client's last event
  size_t blocksSent;      // "LOAD DATA" the client saw
  const char* fault;      // report's fault field
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BootsimFault : public testing::TestWithParam<FaultCase> {};

TEST_P(BootsimFault, PlaysTheFaultAndSaysSo) {
  const FaultCase& fc = GetParam();
  Sim sim(With(fc.args));
  Client client(sim.Port());
  ASSERT_TRUE(client.Opened());
  client.readTimeout = 0.5;  // long enough for any answer at this time scale; silence is longer
  client.writeTimeout = 0.5;
  // Two full blocks of file make an image of three, which is why the case that fails after the
  // last block asks for 3.
  const std::vector<std::string> seen = PlayUpdate(client, ImageOf(FileBytes(2 * kBlock)));
  EXPECT_EQ(seen.back(), fc.last) << Joined(seen);
  // A block counts from the moment it is asked for, whether or not its data gets through. Stalling
  // after block 1 therefore gives 2: the second request arrives, and then the write runs into its
  // limit.
  EXPECT_EQ(CountOf(seen, "LOAD DATA"), fc.blocksSent) << Joined(seen);
  client.Close();
  EXPECT_EQ(sim.Wait(), 3) << sim.Stderr();
  const std::string report = sim.Report();
  EXPECT_EQ(Field(report, "fault"), std::string("\"") + fc.fault + "\"");
  EXPECT_EQ(Field(report, "fault_injected"), "true");
  // The client played correctly, so the simulator must not blame its own fault on the loader.
  EXPECT_EQ(Field(report, "violations"), "[]") << report;
}

INSTANTIATE_TEST_SUITE_P(
    , BootsimFault,
    testing::Values(
        FaultCase{"ErrorAfterBlocks", {"--error-after-blocks", "1"}, "ERROR", 1, "error-after-blocks 1"},
        FaultCase{"ErrorAfterLastBlock", {"--error-after-blocks", "3"}, "ERROR", 3, "error-after-blocks 3"},
        FaultCase{"ErrorMidBlock", {"--error-mid-block", "2"}, "ERROR", 2, "error-mid-block 2"},
        FaultCase{"SilentAfterBlocks", {"--silent-after-blocks", "1"}, "TIMEOUT", 1, "silent-after-blocks 1"},
        FaultCase{"HangupAfterBlocks", {"--hangup-after-blocks", "1"}, "HANGUP", 1, "hangup-after-blocks 1"},
        FaultCase{"HangupMidBlock", {"--hangup-mid-block", "1"}, "HANGUP", 1, "hangup-mid-block 1"},
        FaultCase{"StallAfterBlocks", {"--stall-after-blocks", "1"}, "WRITE TIMEOUT", 2, "stall-after-blocks 1"},
        FaultCase{"EarlySuccess", {"--early-success", "1"}, "SUCCESSFUL UPDATE", 1, "early-success 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The client writes a whole block before it reads again, so it meets ERROR only afterwards. Half
// of 32768 is 16384, and the other 16384 bytes are counted as arriving after the end.
TEST(BootsimFaults, ErrorMidBlockRecordsHalfTheBlock) {
  Sim sim(With({"--error-mid-block", "1"}));
  Client client(sim.Port());
  PlayUpdate(client, ImageOf(FileBytes(100)));
  client.Close();
  EXPECT_EQ(sim.Wait(), 3);
  const std::string report = sim.Report();
  EXPECT_EQ(Field(report, "bytes_received"), "16384") << report;
  // The loader finishes the block it is writing; the rest is drained, not held against it.
  EXPECT_EQ(Field(report, "bytes_after_end"), "16384") << report;
}

// --- disturbances a correct loader rides out -----------------------------------------------------

struct DisturbanceCase {
  const char* name;
  std::vector<std::string> args;
  std::string rawShows;  // bytes the client must have received
  bool rawHasHighBytes = false;  // only binary noise sends bytes above 0x7F
};

void PrintTo(const DisturbanceCase& c, std::ostream* os) { *os << c.name; }

class BootsimDisturbance : public testing::TestWithParam<DisturbanceCase> {};

TEST_P(BootsimDisturbance, UpdateStillSucceeds) {
  const DisturbanceCase& dc = GetParam();
  TempDir files;
  // One block and ten bytes make two blocks, so the disturbances meet more than one round of
  // checksum and data.
  const std::vector<uint8_t> file = FileBytes(kBlock + 10);
  WriteFile(files / "fw.bin", file);
  std::vector<std::string> args = With(dc.args);
  args.insert(args.end(), {"--firmware", files / "fw.bin"});
  Sim sim(args);
  Client client(sim.Port());
  ASSERT_TRUE(client.Opened());
  const std::vector<std::string> seen = PlayUpdate(client, ImageOf(file));
  EXPECT_EQ(seen.back(), "SUCCESSFUL UPDATE") << Joined(seen);
  // Shows that the disturbance really reached the client; a successful update alone would also fit
  // a simulator that ignored the option.
  EXPECT_NE(client.raw.find(dc.rawShows), std::string::npos) << dc.name;
  // Masking the top bit gives the same answer whether char is signed or not; comparing with 0x7F
  // would not.
  const bool high = std::any_of(client.raw.begin(), client.raw.end(), [](char c) { return (c & 0x80) != 0; });
  EXPECT_EQ(high, dc.rawHasHighBytes);
  client.Close();
  EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
  const std::string report = sim.Report();
  EXPECT_EQ(Field(report, "image_matched"), "true") << report;
}

// Strings with a NUL are given their length, 11 and 10 bytes, because without it they would end at
// the NUL and the search would look for "LO" alone. RepeatBanner sends a banner even after START
// OK, which PlayUpdate passes over.
INSTANTIATE_TEST_SUITE_P(
    , BootsimDisturbance,
    testing::Values(
        DisturbanceCase{"SecondStartOk", {"--second-start-ok"}, "START OK\rLOAD CRC"},
        DisturbanceCase{"RepeatBanner", {"--repeat-banner"},
                        "Qelt5 Bootloader v1.07\rQelt5 Bootloader v1.07\rSTART OK\rQelt5 Bootloader v1.07\r"},
        DisturbanceCase{"NoiseShort", {"--noise", "short"}, "\rOK\r"},
        DisturbanceCase{"NoiseLong", {"--noise", "long"}, std::string(600, '-') + "\r"},
        DisturbanceCase{"NoiseBinary", {"--noise", "binary"}, "LOAD CRC\r", true},
        DisturbanceCase{"NoiseLowercase", {"--noise", "lowercase"}, "load crc\r"},
        DisturbanceCase{"NoiseNul", {"--noise", "nul"}, std::string("LO\0AD DATA\r", 11)},
        // A split leaves no trace in the bytes: this case shows only that the dialogue survives it.
        DisturbanceCase{"NoiseSplit", {"--noise", "split"}, "LOAD DATA\r"},
        DisturbanceCase{"AllNoiseAndSecondStartOk", {"--noise", "all", "--second-start-ok"}, std::string("lo\0ad crc\r", 10), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The switch alone, or in the --name=value form the other options take.
TEST(BootsimDisturbances, SecondStartOkAsksForTheCountTwice) {
  for (const auto& [option, twice] : {std::pair{"--second-start-ok", true}, std::pair{"--second-start-ok=1", true},
                                      std::pair{"--second-start-ok=0", false}}) {
    SCOPED_TRACE(option);
    Sim sim(With({option}));
    Client client(sim.Port());
    const std::vector<std::string> seen = PlayUpdate(client, ImageOf(FileBytes(100)));
    // Both START OK texts land in the list, since PlayUpdate answers the second with the count
    // once more and carries on.
    EXPECT_EQ(CountOf(seen, "START OK"), twice ? 2u : 1u) << Joined(seen);
    EXPECT_EQ(seen.back(), "SUCCESSFUL UPDATE");
    client.Close();
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(Field(sim.Report(), "second_start_ok"), twice ? "true" : "false");
  }
}

TEST(BootsimDisturbances, SlowReaderPacesTheBlock) {
  // 3840 bytes/s at time scale 0.02 reads a block in no less than 32768 / 192000 s.
  Sim sim(With({"--slow-reader", "3840"}));
  Client client(sim.Port());
  EXPECT_EQ(PlayUpdate(client, ImageOf(FileBytes(100))).back(), "SUCCESSFUL UPDATE");
  client.Close();
  EXPECT_EQ(sim.Wait(), 0);
  const std::string report = sim.Report();
  // stod throws on the "<missing ...>" text, so a report without these times fails the test
  // instead of passing as 0.
  const double took = std::stod(Field(report, "end_s")) - std::stod(Field(report, "start_s"));
  // The file fits one block, for which the sum above gives about 0.17 s; the limit lies a little
  // below that.
  EXPECT_GE(took, 0.15) << report;
}

// --- banner ----------------------------------------------------------------------------------

TEST(BootsimBanner, WaitsForTheLoaderToOpenThePortThenRepeats) {
  // Banner delay 5 s at scale 0.02 is 0.1 s, counted from the open, not from start-up.
  Sim sim(With({"--variant", "b", "--banner-delay", "5", "--banner-repeat", "2", "--banner-interval", "2"}));
  const std::string port = sim.Port();
  // Three times the scaled banner delay. Were the delay counted from start-up, the banner would be
  // waiting by now and come at once, and the check for 0.09 s would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Client client(port);
  const auto opened = Clock::now();
  ASSERT_EQ(client.Next(), "BANNER");
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - opened).count(), 0.09);
  // The call of Next above has taken the first banner, so the plan waits for one more before START
  // is sent.
  const std::vector<std::string> seen = PlayUpdate(client, ImageOf(FileBytes(100)), [] {
    Plan p;
    p.banners = 1;  // the second of the two
    return p;
  }());
  EXPECT_EQ(seen.back(), "SUCCESSFUL UPDATE") << Joined(seen);
  // rfind with position 0 tests the beginning of the string: nothing came before the two banners,
  // and START OK follows them directly.
  EXPECT_EQ(client.raw.rfind("Qelt5-B Bootloader v1.00\rQelt5-B Bootloader v1.00\rSTART OK\r", 0), 0u) << client.raw;
  client.Close();
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(Field(sim.Report(), "banners_sent"), "2");
}

TEST(BootsimBanner, GreetsAgainWhenTheLoaderReopensBeforeStart) {
  Sim sim(With({}));
  const std::string port = sim.Port();
  {
    Client first(port);
    EXPECT_EQ(first.Next(), "BANNER");
  }
  // The inner block has closed the first client. The pause gives the simulator time to notice that
  // before the port is opened again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Client again(port);
  EXPECT_EQ(PlayUpdate(again, ImageOf(FileBytes(100))).back(), "SUCCESSFUL UPDATE");
  again.Close();
  EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
}

// --- deadlines and options -----------------------------------------------------------------

TEST(BootsimDeadline, EndsWhenNoLoaderEverOpensThePort) {
  Sim sim(With({"--connect-timeout", "0.3"}));
  // Reading the port's name proves that the simulator was up; the device is deliberately never
  // opened.
  ASSERT_FALSE(sim.Port().empty());
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(sim.Report().find("no loader had the port open"), std::string::npos) << sim.Report();
}

struct QuietCase {
  const char* name;
  const char* quietAfter;
  const char* violation;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class BootsimQuietLoader : public testing::TestWithParam<QuietCase> {};

TEST_P(BootsimQuietLoader, DeadlineEndsTheDialogueWithError) {
  Sim sim(With({"--connect-timeout", "0.5", "--stop-timeout", "0.3"}));
  Client client(sim.Port());
  Plan plan;
  plan.quietAfter = GetParam().quietAfter;
  const std::vector<std::string> seen = PlayUpdate(client, ImageOf(FileBytes(100)), plan);
  // The silent client goes on listening, and so still receives the ERROR that the simulator sends
  // at its deadline.
  EXPECT_EQ(seen.back(), "ERROR") << Joined(seen);
  client.Close();
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(sim.Report().find(GetParam().violation), std::string::npos) << sim.Report();
}

INSTANTIATE_TEST_SUITE_P(, BootsimQuietLoader,
                         testing::Values(QuietCase{"NeverSendsStart", "BANNER", "timed out waiting for START"},
                                         QuietCase{"NeverSendsCount", "START OK", "timed out waiting for the block count"},
                                         QuietCase{"NeverSendsBlock", "LOAD DATA", "timed out waiting for the data of block 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BootsimOptions, BadOptionsExitTwoWithUsage) {
  // Each entry must be refused by itself: unknown names, values out of range or not numbers, a
  // decimal comma, two faults at once, and an option without its value.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "1"},
      {"--variant", "c"},
      {"--time-scale", "0"},
      {"--erase-time", "abc"},
      {"--erase-time", "1,5"},
      {"--second-start-ok=yes"},
      {"--repeat-banner=2"},
      {"--banner-repeat", "0"},
      {"--noise", "loud"},
      {"--error-mid-block", "0"},
      {"--error-after-blocks", "1", "--stall-after-blocks", "2"},
      {"--firmware"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    // Passed without the fast time scale, so the entry that sets a scale of 0 is the one place
    // where a scale is given.
    Sim sim(args);
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_NE(sim.Stderr().find("Usage: qelt5-bootsim"), std::string::npos) << sim.Stderr();
  }
}

TEST(BootsimOptions, SetUpFailuresExitTwo) {
  Sim missing({"--firmware", "/nonexistent/fw.bin"});
  EXPECT_EQ(missing.Wait(), 2);
  EXPECT_NE(missing.Stderr().find("cannot read firmware file"), std::string::npos);
  // No options at all: the bad value comes in through the environment, and the message has to name
  // the variable.
  Sim badScale({}, "fast");
  EXPECT_EQ(badScale.Wait(), 2);
  EXPECT_NE(badScale.Stderr().find("QELT5_TIME_SCALE"), std::string::npos);
}

TEST(BootsimOptions, TimeScaleComesFromTheEnvironmentUnlessGiven) {
  // With would add --time-scale and so hide the environment's value. Nobody opens the port, so the
  // connect timeout ends the run with status 1, and the report still states the scale.
  Sim fromEnv({"--connect-timeout", "0.1"}, "0.5");
  EXPECT_EQ(fromEnv.Wait(), 1);
  EXPECT_EQ(Field(fromEnv.Report(), "time_scale"), "0.5000");
  // Both sources are set to different values, so 0.2500 in the report can only have come from the
  // option.
  Sim given({"--connect-timeout", "0.1", "--time-scale", "0.25"}, "0.5");
  EXPECT_EQ(given.Wait(), 1);
  EXPECT_EQ(Field(given.Report(), "time_scale"), "0.2500");
}

TEST(BootsimOptions, HelpExitsZero) {
  Sim sim({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
}

}  // namespace
