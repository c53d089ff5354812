// The Win32 serial layer under Wine: qelt5-serial-probe.exe runs one case against a COM port that
// is a pseudo-terminal here, and this side is the far end of the cable. Wine shows what the layer
// does with the Win32 calls; it is not a Windows serial driver (see the README).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bootsim_child.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// `program` run with the prefix's Wine settings as tests/wine/wine_env.sh makes them (the prefix
// made first if it is not there yet).
std::vector<std::string> WithWineEnvironment(const std::vector<std::string>& program) {
  std::vector<std::string> words = {"/bin/bash", "-c", "QELT5_WINEPREFIX=$1 && . \"$0\" && shift && exec \"$@\"",
                                    QELT5_SOURCE_DIR "/tests/wine/wine_env.sh", QELT5_WINEPREFIX};
  words.insert(words.end(), program.begin(), program.end());
  return words;
}

// The Windows program under Wine, its standard output read line by line.
class WineProbe {
 public:
  explicit WineProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> program = {"wine", std::string(QELT5_WINDOWS_BIN) + "/qelt5-serial-probe.exe"};
    program.insert(program.end(), arguments.begin(), arguments.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = StartChild(WithWineEnvironment(program), out[1], scratch_ / "stderr.txt");
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~WineProbe() {
    KillChild(pid_);
    if (out_ >= 0) close(out_);
  }

  // Waits until the program has said `line`; false if it ended or `seconds` passed first.
  bool WaitForLine(const std::string& line, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      if (const size_t found = output_.find(line + "\n", seen_); found != std::string::npos) {
        seen_ = found + line.size() + 1;
        return true;
      }
      if (ReadSome()) continue;
      if (ended_ || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Its exit status once it has ended, its whole output read.
  int Finish(double seconds = 60) {
    const int status = WaitForChild(pid_, seconds);
    while (ReadSome()) {
    }
    return status;
  }
  std::string Output() const { return output_ + ReadFile(scratch_ / "stderr.txt").substr(0, 2000); }

 private:
  bool ReadSome() {
    char buffer[512];
    const ssize_t got = out_ >= 0 ? read(out_, buffer, sizeof buffer) : -1;
    if (got == 0) ended_ = true;
    if (got <= 0) return false;
    // A Windows program's text output ends its lines with CR LF.
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\r') output_.push_back(buffer[i]);
    }
    return true;
  }

  ScratchDir scratch_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string output_;
  size_t seen_ = 0;
};

class WineSerial : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The prefix is made before any case's clock runs (once, under a lock: cases run side by side).
    pid_t prepare = StartChild(WithWineEnvironment({"true"}), open("/dev/null", O_WRONLY | O_CLOEXEC), "/dev/null");
    ASSERT_EQ(WaitForChild(prepare, 300), 0) << "the Wine prefix could not be made";
  }

  void TearDown() override {
    std::error_code ignored;
    for (const auto& link : links_) std::filesystem::remove(link, ignored);
  }

  // The pty's slave end becomes COMn for the Windows programs. The cases here take COM8 to COM18,
  // each its own, since they run side by side in one prefix with update_test.sh, which takes COM20
  // and up: two tests on one number would read each other's bytes.
  std::string MapCom(int number, const PtyPair& pty) {
    const std::string link = std::string(QELT5_WINEPREFIX) + "/dosdevices/com" + std::to_string(number);
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(pty.slavePath(), link);
    links_.push_back(link);
    return "COM" + std::to_string(number);
  }

  std::vector<std::string> links_;
};

// Bytes both ways, every value; and the line really set to 38400 8N1, raw, no flow control.
TEST_F(WineSerial, OpensSetsTheLineAndExchangesEveryByteValue) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  WineProbe probe({"roundtrip", MapCom(10, pty)});
  ASSERT_TRUE(probe.WaitForLine("READY")) << probe.Output();
  EXPECT_EQ(pty.ReadMaster(4, std::chrono::seconds(10)), "PING");

  termios line{};
  ASSERT_EQ(tcgetattr(pty.slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B38400);
  EXPECT_EQ(cfgetispeed(&line), B38400);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);

  ASSERT_TRUE(pty.WriteMaster("PONG\r\n"));
  std::string upwards, downwards;
  for (int i = 0; i < 256; ++i) {
    upwards.push_back(static_cast<char>(i));
    downwards.push_back(static_cast<char>(255 - i));
  }
  EXPECT_EQ(pty.ReadMaster(256, std::chrono::seconds(10)), upwards);
  ASSERT_TRUE(pty.WriteMaster(downwards));
  EXPECT_EQ(probe.Finish(), 0) << probe.Output();
}

// Each case runs on the Windows side alone; the far end only holds the line (and reads nothing).
struct AloneCase {
  const char* name;
  const char* probeCase;
  int com;  // its own COM numbers, this and the next: the cases run side by side in one prefix
};

void PrintTo(const AloneCase& alone, std::ostream* out) { *out << alone.probeCase; }

class WineSerialAlone : public WineSerial, public ::testing::WithParamInterface<AloneCase> {};

TEST_P(WineSerialAlone, Passes) {
  PtyPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  const int com = GetParam().com;
  WineProbe probe({GetParam().probeCase, MapCom(com, first), MapCom(com + 1, second)});
  EXPECT_EQ(probe.Finish(), 0) << probe.Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, WineSerialAlone,
                         ::testing::Values(AloneCase{"OnlyOneOpenAndRefusals", "exclusive", 11},
                                           AloneCase{"WriteEndsAtTheTimeOut", "write-timeout", 13},
                                           AloneCase{"CloseComEndsAWrite", "close-race", 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cable pulled while a read waits: the port is lost, every call says so, CloseCom still works.
TEST_F(WineSerial, DeviceGoneIsALostPort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  WineProbe probe({"gone", MapCom(17, pty)});
  ASSERT_TRUE(probe.WaitForLine("READY")) << probe.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let its read start
  pty.CloseMaster();
  EXPECT_EQ(probe.Finish(), 0) << probe.Output();
}

// The cable pulled right after the far end's last words: they are still read, then the ports are lost.
TEST_F(WineSerial, AHungUpPortHandsOutWhatItTookInBeforeItIsLost) {
  PtyPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  WineProbe probe({"last-words", MapCom(8, first), MapCom(9, second)});
  ASSERT_TRUE(probe.WaitForLine("READY")) << probe.Output();
  ASSERT_TRUE(first.WriteMaster("SUCCESSFUL UPDATE\r"));
  ASSERT_TRUE(second.WriteMaster("SUCCESSFUL UPDATE\r"));
  ASSERT_TRUE(probe.WaitForLine("TAKEN")) << probe.Output();
  first.CloseMaster();
  second.CloseMaster();
  EXPECT_EQ(probe.Finish(), 0) << probe.Output();
}

// Input reaches the callback on the program's own panel thread; removed, it is not called; a
// callback may close its port.
TEST_F(WineSerial, CallbacksRunOnThePanelThread) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  WineProbe probe({"callbacks", MapCom(18, pty)});
  ASSERT_TRUE(probe.WaitForLine("READY")) << probe.Output();
  ASSERT_TRUE(pty.WriteMaster("HELLO\r"));
  ASSERT_TRUE(probe.WaitForLine("AGAIN")) << probe.Output();
  ASSERT_TRUE(pty.WriteMaster("BYE\r"));
  EXPECT_EQ(probe.Finish(), 0) << probe.Output();
}

}  // namespace
