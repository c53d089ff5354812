// Serial port services against real pseudo-terminals: the pty master plays the instrument.
#include "platform/serial.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

int Open(int port) { return OpenComConfig(port, "", 38400, kParityNone, 8, 1, 512, -1); }

void MapPorts(const std::map<int, std::string>& ports) {
  std::string list;
  for (const auto& [number, device] : ports) {
    if (!list.empty()) list += ',';
    list += std::to_string(number) + "=" + device;
  }
  setenv("QELT5_PORTS", list.c_str(), 1);
}

// Everything the port has received now (what the loader's line callback does, minus the pauses).
std::string ReadWaiting(int port) {
  std::string got;
  while (GetInQLen(port) > 0) {
    int byte = ComRdByte(port);
    if (byte < 0) break;
    got += static_cast<char>(byte);
  }
  return got;
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(other_.ok());
    MapPorts({{3, pty_.slavePath()}, {4, other_.slavePath()}});
  }
  void TearDown() override {
    SetReleaseHookForTests({});
    for (int port = 1; port <= 99; ++port) CloseCom(port);
    EXPECT_EQ(ComWaitForReleases(10.0), 0);
    unsetenv("QELT5_PORTS");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  PtyPair pty_;
  PtyPair other_;
};

TEST_F(SerialTest, OpensRawExclusiveAndRestoresTheLineAtClose) {
  termios cooked{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  cooked.c_iflag |= ICRNL | IXON;
  cfsetspeed(&cooked, B9600);
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);

  ASSERT_EQ(Open(3), 0);
  EXPECT_EQ(ComDeviceName(3), pty_.slavePath());
  termios line{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &line), 0);  // a pty's two ends share one set of settings
  EXPECT_EQ(cfgetospeed(&line), B38400);
  EXPECT_EQ(cfgetispeed(&line), B38400);
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);

  EXPECT_EQ(SetXMode(3, 0), 0);
  EXPECT_EQ(SetCTSMode(3, 1), 0);
  ASSERT_EQ(tcgetattr(pty_.slave(), &line), 0);
  EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(SetCTSMode(3, 0), 0);
  ASSERT_EQ(tcgetattr(pty_.slave(), &line), 0);
  EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);

  // The same number twice, or the same device under another number, is refused.
  EXPECT_EQ(Open(3), kComErrBusy);
  MapPorts({{3, pty_.slavePath()}, {5, pty_.slavePath()}});
  EXPECT_EQ(Open(5), kComErrBusy);
  ASSERT_EQ(tcgetattr(pty_.slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B38400) << "a refused open touched the owner's line";

  EXPECT_EQ(CloseCom(3), 0);
  ASSERT_EQ(ComWaitForReleases(5.0), 0);
  ASSERT_EQ(tcgetattr(pty_.slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B9600);
  EXPECT_NE(line.c_lflag & ICANON, 0u);
  EXPECT_NE(line.c_iflag & IXON, 0u);
  EXPECT_EQ(CloseCom(3), 0);  // not open: nothing happens
  EXPECT_EQ(Open(5), 0);      // the device was released
}

TEST_F(SerialTest, RefusesWhatCannotBeOpenedWithDistinctCodes) {
  char file[] = "/tmp/qelt5-serial-XXXXXX";
  int made = mkstemp(file);
  ASSERT_GE(made, 0);
  close(made);
  chmod(file, 0);
  // Not a tty. (Not /dev/null: other processes hold that open, so it is refused as busy.)
  char plain[] = "/tmp/qelt5-serial-XXXXXX";
  made = mkstemp(plain);
  ASSERT_GE(made, 0);
  close(made);
  MapPorts({{3, pty_.slavePath()}, {6, "/dev/does-not-exist"}, {7, plain}, {8, file}});

  struct Case {
    int port;
    long baud;
    int expected;
  };
  const Case cases[] = {
      {0, 38400, kComErrBadPort},     {100, 38400, kComErrBadPort},   {-3, 38400, kComErrBadPort},
      {5, 38400, kComErrNoDevice},    {6, 38400, kComErrNoDevice},    {7, 38400, kComErrConfig},
      {3, 12345, kComErrBadArgument},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OpenComConfig(c.port, "", c.baud, kParityNone, 8, 1, 512, -1), c.expected) << "port " << c.port;

  // Root ignores file modes, so look at the unreadable file as an ordinary account would.
  uid_t saved = geteuid();
  if (saved == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  int result = Open(8);
  if (saved == 0) {
    ASSERT_EQ(seteuid(saved), 0);
  }
  EXPECT_EQ(result, kComErrPermission);
  unlink(file);
  unlink(plain);

  // Calls on a port that is not open fail at once; closing it is harmless.
  char byte = 'x';
  EXPECT_EQ(ComWrt(5, &byte, 1), kComErrNotOpen);
  EXPECT_EQ(ComWrt(0, &byte, 1), kComErrBadPort);
  EXPECT_LT(ComRdByte(5), 0);
  EXPECT_LT(GetInQLen(5), 0);
  EXPECT_LT(FlushInQ(5), 0);
  EXPECT_EQ(ComLost(5), 0);
  EXPECT_EQ(CloseCom(5), 0);
}

TEST_F(SerialTest, BytesCrossUnchangedBothWays) {
  ASSERT_EQ(Open(3), 0);
  ASSERT_EQ(SetComTime(3, 1.0), 0);
  std::string every;
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  EXPECT_EQ(ComWrt(3, every.data(), static_cast<int>(every.size())), 256);
  EXPECT_EQ(pty_.ReadMaster(256), every);

  ASSERT_TRUE(pty_.WriteMaster(every));
  ASSERT_TRUE(QTest::qWaitFor([] { return GetInQLen(3) == 256; }, 5000));
  EXPECT_EQ(ReadWaiting(3), every);

  ASSERT_EQ(SetComTime(3, 0.05), 0);
  EXPECT_EQ(ComRdByte(3), kComErrTimeout);
  // A byte that arrives while ComRdByte waits is taken.
  std::thread late([this] {
    std::this_thread::sleep_for(20ms);
    pty_.WriteMaster("K");
  });
  ASSERT_EQ(SetComTime(3, 5.0), 0);
  EXPECT_EQ(ComRdByte(3), 'K');
  late.join();

  ASSERT_TRUE(pty_.WriteMaster("stale text\r"));
  ASSERT_TRUE(QTest::qWaitFor([] { return GetInQLen(3) == 11; }, 5000));
  EXPECT_EQ(FlushInQ(3), 0);
  EXPECT_EQ(GetInQLen(3), 0);
  EXPECT_EQ(FlushOutQ(3), 0);
}

struct CallRecord {
  int port;
  int events;
  void* data;
  bool onPanelThread;
};

struct Listener {
  std::vector<CallRecord> calls;
  int depth = 0;
  int deepest = 0;
  std::string received;
  PtyPair* other = nullptr;  // written from inside the first call, while it waits
  PtyPair* self = nullptr;
};

void Listen(int port, int events, void* data) {
  auto* listener = static_cast<Listener*>(data);
  listener->calls.push_back({port, events, data, QThread::currentThread() == qApp->thread()});
  listener->deepest = std::max(listener->deepest, ++listener->depth);
  listener->received += ReadWaiting(port);
  if (listener->calls.size() == 1) {
    // Input for both ports arrives while this call sits in a nested event loop, as it does
    // under a message box: neither may be delivered until this call has returned.
    listener->other->WriteMaster("LOAD DATA\r");
    listener->self->WriteMaster("again\r");
    QTest::qWait(300);
  }
  --listener->depth;
}

TEST_F(SerialTest, CallbacksRunOnThePanelThreadOneAtATime) {
  Listener listener;
  listener.other = &other_;
  listener.self = &pty_;
  for (int port : {3, 4}) {
    ASSERT_EQ(Open(port), 0);
    ASSERT_EQ(InstallComCallback(port, kComEventRxChar, 0, 13, Listen, &listener), 0);
  }
  ASSERT_TRUE(pty_.WriteMaster("Qelt5 Bootloader v1.2\r"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return listener.received.find("again") != std::string::npos &&
                                            listener.received.find("LOAD DATA") != std::string::npos; },
                              5000));
  EXPECT_EQ(listener.deepest, 1);
  ASSERT_GE(listener.calls.size(), 3u);
  EXPECT_EQ(listener.calls.front().port, 3);
  for (const auto& call : listener.calls) {
    EXPECT_EQ(call.events, kComEventRxChar);
    EXPECT_EQ(call.data, &listener);
    EXPECT_TRUE(call.onPanelThread);
  }
  EXPECT_EQ(listener.received.find("Qelt5 Bootloader v1.2\r"), 0u);

  // Removed: input stays in the queue and no call is made.
  size_t before = listener.calls.size();
  ASSERT_EQ(InstallComCallback(3, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_TRUE(pty_.WriteMaster("LOAD CRC\r"));
  ASSERT_TRUE(QTest::qWaitFor([] { return GetInQLen(3) == 9; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(listener.calls.size(), before);

  // Installed again at once after a removal, as the scan does between two looks: the callback is
  // still called, however the removed one's watcher and the new install meet.
  for (int round = 0; round < 20; ++round) {
    ReadWaiting(3);
    listener.received.clear();
    ASSERT_EQ(InstallComCallback(3, kComEventRxChar, 0, 13, Listen, &listener), 0);
    ASSERT_EQ(InstallComCallback(3, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(InstallComCallback(3, kComEventRxChar, 0, 13, Listen, &listener), 0);
    ASSERT_TRUE(pty_.WriteMaster("OK\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.received.find("OK\r") != std::string::npos; }, 5000))
        << "round " << round;
    ASSERT_EQ(InstallComCallback(3, 0, 0, 0, nullptr, nullptr), 0);
  }
}

int closedInCallback = 0;

void CloseBothPorts(int port, int, void*) {
  ++closedInCallback;
  EXPECT_EQ(CloseCom(port == 3 ? 4 : 3), 0);
  EXPECT_EQ(CloseCom(port), 0);
  EXPECT_EQ(GetInQLen(port), kComErrNotOpen);
}

TEST_F(SerialTest, CallbackMayCloseItsOwnPortAndOthers) {
  closedInCallback = 0;
  for (int port : {3, 4}) {
    ASSERT_EQ(Open(port), 0);
    ASSERT_EQ(InstallComCallback(port, kComEventRxChar, 0, 13, CloseBothPorts, nullptr), 0);
  }
  ASSERT_TRUE(pty_.WriteMaster("ERROR\r"));
  ASSERT_TRUE(other_.WriteMaster("ERROR\r"));
  ASSERT_TRUE(QTest::qWaitFor([] { return closedInCallback > 0; }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(closedInCallback, 1);
  // Both devices were really let go, not just forgotten.
  ASSERT_EQ(ComWaitForReleases(5.0), 0);
  EXPECT_EQ(Open(3), 0);
  EXPECT_EQ(Open(4), 0);
}

long ThreadCpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

int hangUpCalls = 0;

void CountAndRead(int port, int, void*) {
  ++hangUpCalls;
  ReadWaiting(port);
}

TEST_F(SerialTest, CloseFromAnotherThreadLetsTheDeviceGoThroughTheEventLoop) {
  hangUpCalls = 0;
  ASSERT_EQ(Open(3), 0);
  ASSERT_EQ(InstallComCallback(3, kComEventRxChar, 0, 13, CountAndRead, nullptr), 0);
  ASSERT_TRUE(pty_.WriteMaster("late line\r"));
  std::thread([] { EXPECT_EQ(CloseCom(3), 0); }).join();
  EXPECT_EQ(GetInQLen(3), kComErrNotOpen);
  ASSERT_TRUE(QTest::qWaitFor([] { return Open(3) == 0; }, 5000));
  EXPECT_EQ(hangUpCalls, 0);
}

TEST_F(SerialTest, HangUpMarksThePortLostWithoutSpinning) {
  hangUpCalls = 0;
  ASSERT_EQ(Open(3), 0);
  ASSERT_EQ(Open(4), 0);
  ASSERT_EQ(InstallComCallback(3, kComEventRxChar, 0, 13, CountAndRead, nullptr), 0);
  ASSERT_TRUE(pty_.WriteMaster("Qelt5 Bootloader v1\r"));
  ASSERT_TRUE(QTest::qWaitFor([] { return hangUpCalls == 1; }, 5000));
  EXPECT_EQ(ComLost(3), 0);

  // Cable pulled before the port looked at its input: the device discards it, and the port is
  // lost without reporting it.
  ASSERT_TRUE(pty_.WriteMaster("half a li"));
  pty_.CloseMaster();
  ASSERT_TRUE(QTest::qWaitFor([] { return ComLost(3) == 1; }, 5000));
  int callsAtLoss = hangUpCalls;
  long cpuBefore = ThreadCpuMicroseconds();
  QTest::qWait(300);
  long cpuUsed = ThreadCpuMicroseconds() - cpuBefore;
  EXPECT_LE(hangUpCalls, 2);
  EXPECT_EQ(hangUpCalls, callsAtLoss);
  EXPECT_LT(cpuUsed, 150'000) << "the panel thread kept waking on a dead descriptor";
  char byte = 'x';
  EXPECT_EQ(ComWrt(3, &byte, 1), kComErrIo);
  EXPECT_LT(GetInQLen(3), 0);
  EXPECT_LT(ComRdByte(3), 0);

  // A port with no callback learns it from its first failed write.
  other_.CloseMaster();
  EXPECT_EQ(ComWrt(4, &byte, 1), kComErrIo);
  EXPECT_EQ(ComLost(4), 1);
  EXPECT_EQ(CloseCom(3), 0);
  EXPECT_EQ(CloseCom(4), 0);
}

std::string heard;

void Hear(int port, int, void*) {
  ++hangUpCalls;
  heard += ReadWaiting(port);
}

// The cable pulled right after the device's last words: what the port took in before the hang-up
// is still handed out, to its callback (port 3) as to a reader that waits (port 4), and only then
// is the port lost.
TEST_F(SerialTest, AHungUpPortHandsOutWhatItTookInBeforeItIsLost) {
  hangUpCalls = 0;
  heard.clear();
  const std::string lastWords = "SUCCESSFUL UPDATE\r";
  const int length = static_cast<int>(lastWords.size());
  ASSERT_EQ(Open(3), 0);
  ASSERT_EQ(Open(4), 0);
  ASSERT_TRUE(pty_.WriteMaster(lastWords));
  ASSERT_TRUE(other_.WriteMaster(lastWords));
  ASSERT_TRUE(QTest::qWaitFor([&] { return GetInQLen(3) == length && GetInQLen(4) == length; }, 5000));
  pty_.CloseMaster();
  other_.CloseMaster();
  char byte = 'x';
  for (int port : {3, 4}) {
    EXPECT_EQ(ComWrt(port, &byte, 1), kComErrIo) << "the device of port " << port << " has gone";
    EXPECT_EQ(ComLost(port), 0) << port;
    EXPECT_EQ(GetInQLen(port), length) << port;
  }

  ASSERT_EQ(InstallComCallback(3, kComEventRxChar, 0, 13, Hear, nullptr), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= lastWords.size(); }, 5000));
  EXPECT_EQ(heard, lastWords);
  EXPECT_EQ(ComWaitForInput(4, 5.0), 1);
  EXPECT_EQ(ReadWaiting(4), lastWords);

  const int calls = hangUpCalls;
  QTest::qWait(100);
  EXPECT_EQ(hangUpCalls, calls) << "a lost port raised its callback";
  EXPECT_EQ(ComWaitForInput(4, 5.0), kComErrIo);
  for (int port : {3, 4}) {
    EXPECT_EQ(ComLost(port), 1) << port;
    EXPECT_EQ(GetInQLen(port), kComErrIo) << port;
    EXPECT_EQ(ComRdByte(port), kComErrIo) << port;
  }
}

// Input that a look other than the callback's took in (the watchdog asking whether the port is
// lost) no longer shows on the device, and is still reported: when it was taken in before the
// callback came, and when it arrives while the callback is there, whichever look takes it in.
TEST_F(SerialTest, InputTakenInByAnyLookReachesTheCallback) {
  heard.clear();
  ASSERT_EQ(Open(3), 0);
  const auto driverHolds = [this](int count) {
    int arrived = 0;
    for (int wait = 0; wait < 500 && arrived < count; ++wait) {
      std::this_thread::sleep_for(10ms);  // not the event loop: no callback may read first
      ioctl(pty_.slave(), FIONREAD, &arrived);
    }
    return arrived;
  };
  ASSERT_TRUE(pty_.WriteMaster("LOAD DATA\r"));
  ASSERT_EQ(driverHolds(10), 10);
  EXPECT_EQ(ComLost(3), 0);
  int left = -1;
  ioctl(pty_.slave(), FIONREAD, &left);
  ASSERT_EQ(left, 0) << "the look took the input in";
  ASSERT_EQ(InstallComCallback(3, kComEventRxChar, 0, 13, Hear, nullptr), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 10; }, 5000)) << "never reported";
  EXPECT_EQ(heard, "LOAD DATA\r");

  heard.clear();
  ASSERT_TRUE(pty_.WriteMaster("LOAD DATA\r"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ComLost(3), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 10; }, 5000)) << "never reported";
  EXPECT_EQ(heard, "LOAD DATA\r");
}

TEST_F(SerialTest, WriteGivesUpWhenThePeerStopsReading) {
  ASSERT_EQ(Open(3), 0);
  ASSERT_EQ(SetComTime(3, 0.2), 0);
  const std::string block(64 * 1024, 'x');
  int partial = ComWrt(3, block.data(), static_cast<int>(block.size()));
  EXPECT_GT(partial, 0);
  EXPECT_LT(partial, static_cast<int>(block.size()));
  EXPECT_EQ(ComWrt(3, block.data(), 256), kComErrTimeout);

  // Once the peer reads again the port works as before.
  EXPECT_EQ(pty_.ReadMaster(static_cast<size_t>(partial)).size(), static_cast<size_t>(partial));
  EXPECT_EQ(ComWrt(3, "START\r", 6), 6);
  EXPECT_EQ(pty_.ReadMaster(6), "START\r");
}

TEST_F(SerialTest, CloseComEndsAConcurrentWriteAndRead) {
  const std::string block(64 * 1024, 'x');
  for (int round = 0; round < 12; ++round) {
    ASSERT_EQ(Open(3), 0);
    ASSERT_EQ(SetComTime(3, 20.0), 0);
    std::atomic<int> writeResult{1};
    std::atomic<int> readResult{1};
    std::atomic<int> started{0};
    std::thread writer([&] {
      ++started;
      writeResult = ComWrt(3, block.data(), static_cast<int>(block.size()));
    });
    std::thread reader([&] {
      ++started;
      readResult = ComRdByte(3);
    });
    while (started < 2) std::this_thread::yield();
    if (round % 2 == 1) std::this_thread::sleep_for(5ms);  // now and then close mid-wait
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(CloseCom(3), 0);
    writer.join();
    reader.join();
    // Far below the 20 s time-out: the waits were cancelled, not timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
    EXPECT_TRUE(writeResult == kComErrCancelled || writeResult == kComErrNotOpen) << writeResult;
    EXPECT_TRUE(readResult == kComErrCancelled || readResult == kComErrNotOpen) << readResult;
    pty_.DrainMaster();
    ASSERT_EQ(ComWaitForReleases(5.0), 0);  // the next round opens the same device
  }
}

// Settings a line would never have under the loader (which sets 38400 raw), to tell whether it was
// put back, or left alone.
termios SetCookedAt9600(int fd) {
  termios cooked{};
  EXPECT_EQ(tcgetattr(fd, &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  cooked.c_iflag |= ICRNL;
  cfsetspeed(&cooked, B9600);
  EXPECT_EQ(tcsetattr(fd, TCSANOW, &cooked), 0);
  EXPECT_EQ(tcgetattr(fd, &cooked), 0);
  return cooked;
}

::testing::AssertionResult SameLine(const termios& expected, int fd) {
  termios actual{};
  if (tcgetattr(fd, &actual) != 0) return ::testing::AssertionFailure() << "tcgetattr failed";
  if (cfgetospeed(&actual) != cfgetospeed(&expected) || actual.c_lflag != expected.c_lflag ||
      actual.c_iflag != expected.c_iflag || actual.c_oflag != expected.c_oflag || actual.c_cflag != expected.c_cflag)
    return ::testing::AssertionFailure() << "the line's settings changed (speed " << cfgetospeed(&actual) << ")";
  return ::testing::AssertionSuccess();
}

// A driver that takes its time to put the line back and close (a stalled USB adapter waits out
// its closing time), until the test lets it go.
struct StalledRelease {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::thread::id thread;  // written before `entered` is set
  std::promise<void> go;
  std::shared_future<void> goSignal = go.get_future().share();
};

TEST_F(SerialTest, CloseDoesNotWaitForAStalledReleaseWhichKeepsTheDeviceLocked) {
  const termios cooked = SetCookedAt9600(pty_.slave());
  ASSERT_EQ(Open(3), 0);
  auto stall = std::make_shared<StalledRelease>();
  // Bounded, so that a CloseCom that waited for its release would fail the test, not hang it.
  SetReleaseHookForTests([stall] {
    stall->thread = std::this_thread::get_id();
    stall->entered = true;
    stall->goSignal.wait_for(10s);
    stall->finished = true;
  });
  EXPECT_EQ(CloseCom(3), 0);
  SetReleaseHookForTests({});
  EXPECT_FALSE(stall->finished) << "CloseCom waited for the release";
  ASSERT_TRUE(QTest::qWaitFor([&] { return stall->entered.load(); }, 5000));
  EXPECT_NE(stall->thread, std::this_thread::get_id());

  // The number is free at once; the device is not, neither for us nor for another program.
  EXPECT_EQ(GetInQLen(3), kComErrNotOpen);
  EXPECT_EQ(OpenComConfig(3, other_.slavePath().c_str(), 38400, kParityNone, 8, 1, 512, -1), 0);
  EXPECT_EQ(CloseCom(3), 0);
  MapPorts({{3, pty_.slavePath()}, {5, pty_.slavePath()}});
  EXPECT_EQ(Open(5), kComErrBusy);
  const int fresh = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fresh, 0);
  const int locked = flock(fresh, LOCK_EX | LOCK_NB);
  const int lockError = errno;
  close(fresh);
  EXPECT_EQ(locked, -1);
  EXPECT_EQ(lockError, EWOULDBLOCK);
  EXPECT_EQ(ComWaitForReleases(0.05), kComErrTimeout);

  stall->go.set_value();
  EXPECT_EQ(ComWaitForReleases(10.0), 0);
  EXPECT_TRUE(stall->finished);
  EXPECT_TRUE(SameLine(cooked, pty_.slave()));
  EXPECT_EQ(Open(5), 0);
}

TEST_F(SerialTest, ADeviceAnotherProgramHoldsIsRefusedAndLeftAsItIs) {
  const termios cooked = SetCookedAt9600(pty_.slave());
  ASSERT_EQ(access("/bin/sleep", X_OK), 0);
  // A terminal program: it opened the device before us, with no lock and no TIOCEXCL.
  const int held = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  const pid_t holder = fork();
  if (holder == 0) {
    dup2(held, STDIN_FILENO);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(held);
  ASSERT_GT(holder, 0);

  EXPECT_EQ(Open(3), kComErrBusy);
  EXPECT_TRUE(SameLine(cooked, pty_.slave()));

  kill(holder, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the holder had ended before it was asked to";
  EXPECT_EQ(Open(3), 0);
}

}  // namespace
