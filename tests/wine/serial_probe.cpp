// The Windows side of the serial tests: one case of the Win32 serial layer against a COM port whose
// far end the Linux test holds (a pseudo-terminal mapped into Wine). It says "READY" when the far
// end should act, and ends with "PASS" (exit 0) or "FAIL: why" (exit 1).
//   qelt5-serial-probe CASE COMn [COMm]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "serial_task_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 1;
constexpr int kOtherPort = 2;

struct Failure {
  std::string why;
};

void Check(bool condition, const std::string& why) {
  if (!condition) throw Failure{why};
}

void CheckResult(int result, int wanted, const std::string& call) {
  Check(result == wanted, call + " gave " + std::to_string(result) + ", not " + std::to_string(wanted));
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The loader's line: 8N1 at `baudRate`.
int OpenLine(int port, const std::string& device, long baudRate = 38400) {
  return OpenComConfig(port, device.c_str(), baudRate, kParityNone, 8, 1, 512, 512);
}

void Open(int port, const std::string& device) { CheckResult(OpenLine(port, device), 0, "opening " + device); }

// Closes `port` and waits until its device is released (free for the next open).
void CloseAndRelease(int port, const std::string& what) {
  CheckResult(CloseCom(port), 0, what);
  CheckResult(ComWaitForReleases(5.0), 0, "ComWaitForReleases after " + what);
}

std::string ReadText(int port, size_t count) {
  std::string text;
  while (text.size() < count) {
    const int byte = ComRdByte(port);
    Check(byte >= 0, "ComRdByte gave " + std::to_string(byte) + " after " + std::to_string(text.size()) + " bytes");
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::string AllBytes(bool upwards) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(upwards ? i : 255 - i));
  return bytes;
}

// Opens, exchanges text and every byte value both ways, and times a read out.
void RoundTrip(const std::string& device) {
  Open(kPort, device);
  Say("READY");
  CheckResult(ComWrt(kPort, "PING", 4), 4, "ComWrt of PING");
  CheckResult(ComWaitForInput(kPort, 10.0), 1, "ComWaitForInput");
  CheckResult(static_cast<int>(ReadText(kPort, 6).compare("PONG\r\n")), 0, "the reply PONG");
  const std::string upwards = AllBytes(true);
  CheckResult(ComWrt(kPort, upwards.data(), 256), 256, "ComWrt of 256 bytes");
  SetComTime(kPort, 5.0);
  Check(ReadText(kPort, 256) == AllBytes(false), "the 256 bytes from the far end differ");
  CheckResult(GetInQLen(kPort), 0, "GetInQLen after reading everything");

  SetComTime(kPort, 0.2);
  const auto start = Clock::now();
  CheckResult(ComRdByte(kPort), kComErrTimeout, "ComRdByte with nothing sent");
  Check(SecondsSince(start) >= 0.15, "the read time-out ended early");
  CheckResult(ComWaitForInput(kPort, 0.1), 0, "ComWaitForInput with nothing sent");
  CloseAndRelease(kPort, "CloseCom");
}

// A device is held by one open only, whatever its spelling; a port number by one device.
void Exclusive(const std::string& device, const std::string& otherDevice) {
  Open(kPort, device);
  CheckResult(OpenLine(kOtherPort, device), kComErrBusy, "a second open of " + device);
  const std::string spelled = "\\\\.\\" + device;
  CheckResult(OpenLine(kOtherPort, spelled), kComErrBusy, "a second open of " + spelled);
  CheckResult(OpenLine(kPort, otherDevice), kComErrBusy, "an open of a port number in use");
  CheckResult(OpenLine(kOtherPort, "COM98"), kComErrNoDevice, "an open of a COM port that does not exist");
  CheckResult(OpenLine(kOtherPort, device, 12345), kComErrBadArgument, "an open at a rate that is not standard");
  CloseAndRelease(kPort, "CloseCom");
  Open(kOtherPort, device);  // free again once released
  CloseAndRelease(kOtherPort, "CloseCom of the second port");
}

// The far end reads nothing: a write larger than every buffer on the way ends at the time-out.
void WriteTimeout(const std::string& device) {
  Open(kPort, device);
  SetComTime(kPort, 1.0);
  const std::string block(256 * 1024, 'W');
  const auto start = Clock::now();
  const int result = ComWrt(kPort, block.data(), static_cast<int>(block.size()));
  const double seconds = SecondsSince(start);
  Check(result == kComErrTimeout || (result > 0 && result < static_cast<int>(block.size())),
        "ComWrt into a stalled line gave " + std::to_string(result));
  Check(seconds >= 0.9 && seconds < 10.0, "ComWrt into a stalled line took " + std::to_string(seconds) + " s");
  CheckResult(FlushOutQ(kPort), 0, "FlushOutQ");
  CloseAndRelease(kPort, "CloseCom");
}

// CloseCom from another thread ends a write that would wait for half a minute, at once.
void CloseRacingWrite(const std::string& device) {
  Open(kPort, device);
  SetComTime(kPort, 30.0);
  std::atomic<int> result{1};
  std::thread writer([&] {
    const std::string block(256 * 1024, 'W');
    result.store(ComWrt(kPort, block.data(), static_cast<int>(block.size())));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  CheckResult(CloseCom(kPort), 0, "CloseCom during a write");
  const double seconds = SecondsSince(start);
  writer.join();
  CheckResult(result.load(), kComErrCancelled, "the cancelled ComWrt");
  Check(seconds < 10.0, "CloseCom waited " + std::to_string(seconds) + " s for the write");
  CheckResult(ComWrt(kPort, "x", 1), kComErrNotOpen, "ComWrt after CloseCom");
  CheckResult(ComWaitForReleases(5.0), 0, "ComWaitForReleases");
  Open(kPort, device);
  CloseAndRelease(kPort, "CloseCom after opening again");
}

// The far end goes away while a read waits: the port is lost, and stays open until CloseCom.
void DeviceGone(const std::string& device) {
  Open(kPort, device);
  CheckResult(ComLost(kPort), 0, "ComLost before the device went");
  Say("READY");
  CheckResult(ComWaitForInput(kPort, 30.0), kComErrIo, "ComWaitForInput when the device went");
  CheckResult(ComLost(kPort), 1, "ComLost after the device went");
  CheckResult(ComWrt(kPort, "x", 1), kComErrIo, "ComWrt on a lost port");
  CheckResult(ComRdByte(kPort), kComErrIo, "ComRdByte on a lost port");
  CheckResult(GetInQLen(kPort), kComErrIo, "GetInQLen on a lost port");
  CloseAndRelease(kPort, "CloseCom of a lost port");
}

struct CallbackSeen {
  std::string text;
  int calls = 0;
  bool offThread = false;
  bool closeOnBye = false;
  std::thread::id panelThread;
};

void OnInput(int port, int eventMask, void* data) {
  auto& seen = *static_cast<CallbackSeen*>(data);
  ++seen.calls;
  if (std::this_thread::get_id() != seen.panelThread || eventMask != kComEventRxChar) seen.offThread = true;
  while (GetInQLen(port) > 0) {
    const int byte = ComRdByte(port);
    if (byte < 0) break;
    seen.text.push_back(static_cast<char>(byte));
  }
  if (seen.closeOnBye && seen.text.find("BYE") != std::string::npos) CloseCom(port);
}

// Input is reported on the panel thread, never on a thread of the serial layer; a callback may
// close its own port.
void Callbacks(const std::string& device) {
  Open(kPort, device);
  CallbackSeen seen;
  seen.panelThread = std::this_thread::get_id();
  CheckResult(InstallComCallback(kPort, kComEventRxChar, 1, 13, OnInput, &seen), kComErrUnknown,
              "InstallComCallback without a runner");
  TaskQueue panel;
  SetComCallbackRunner([&panel](std::function<void()> task) { panel.Post(std::move(task)); });
  CheckResult(InstallComCallback(kPort, kComEventRxChar, 1, 13, OnInput, &seen), 0, "InstallComCallback");
  Say("READY");
  Check(panel.RunUntil([&] { return seen.text == "HELLO\r"; }, 10.0), "the callback read '" + seen.text + "'");
  Check(!seen.offThread, "a callback ran off the panel thread");

  // Removed: input stays in the queue; put back: it is reported.
  CheckResult(InstallComCallback(kPort, 0, 0, 0, nullptr, nullptr), 0, "removing the callback");
  seen.text.clear();
  seen.closeOnBye = true;
  Say("AGAIN");
  const auto start = Clock::now();
  while (GetInQLen(kPort) < 4 && SecondsSince(start) < 10.0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CheckResult(GetInQLen(kPort), 4, "GetInQLen with the callback removed");
  panel.RunUntil([] { return false; }, 0.3);
  CheckResult(static_cast<int>(seen.text.size()), 0, "bytes read with the callback removed");
  CheckResult(InstallComCallback(kPort, kComEventRxChar, 1, 13, OnInput, &seen), 0, "InstallComCallback again");
  Check(panel.RunUntil([&] { return seen.text == "BYE\r"; }, 10.0), "the callback read '" + seen.text + "'");
  CheckResult(ComWrt(kPort, "x", 1), kComErrNotOpen, "ComWrt after the callback closed its port");
  const int calls = seen.calls;
  panel.RunUntil([] { return false; }, 0.3);
  CheckResult(seen.calls, calls, "callbacks after the port was closed");
  Check(!seen.offThread, "a callback ran off the panel thread");
  SetComCallbackRunner({});
  CheckResult(ComWaitForReleases(5.0), 0, "ComWaitForReleases");
}

// The far end says its last words and hangs up: what each port took in before is still handed out,
// to the callback of one (through the panel thread) as to the waiting reader of the other, before
// either port is lost.
void LastWords(const std::string& device, const std::string& otherDevice) {
  const std::string words = "SUCCESSFUL UPDATE\r";
  const int length = static_cast<int>(words.size());
  Open(kPort, device);
  Open(kOtherPort, otherDevice);
  CallbackSeen seen;
  seen.panelThread = std::this_thread::get_id();
  TaskQueue panel;
  SetComCallbackRunner([&panel](std::function<void()> task) { panel.Post(std::move(task)); });
  CheckResult(InstallComCallback(kPort, kComEventRxChar, 1, 13, OnInput, &seen), 0, "InstallComCallback");
  Say("READY");
  const auto start = Clock::now();
  while ((GetInQLen(kPort) < length || GetInQLen(kOtherPort) < length) && SecondsSince(start) < 10.0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CheckResult(GetInQLen(kOtherPort), length, "GetInQLen before the far end went");
  Say("TAKEN");
  // A write fails once the far end has gone.
  for (int port : {kPort, kOtherPort}) {
    while (ComWrt(port, "x", 1) != kComErrIo && SecondsSince(start) < 20.0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CheckResult(ComWrt(port, "x", 1), kComErrIo, "ComWrt after the far end went");
    CheckResult(ComLost(port), 0, "ComLost with the words still queued");
    CheckResult(GetInQLen(port), length, "GetInQLen with the words still queued");
  }

  Check(panel.RunUntil([&] { return seen.text == words; }, 10.0), "the callback read '" + seen.text + "'");
  CheckResult(ComWaitForInput(kOtherPort, 5.0), 1, "ComWaitForInput with the words queued");
  Check(ReadText(kOtherPort, words.size()) == words, "the waiting reader did not get the words");
  const int calls = seen.calls;
  panel.RunUntil([] { return false; }, 0.3);
  CheckResult(seen.calls, calls, "callbacks once the port was lost");
  Check(!seen.offThread, "a callback ran off the panel thread");
  CheckResult(ComWaitForInput(kOtherPort, 5.0), kComErrIo, "ComWaitForInput once all was read");
  for (int port : {kPort, kOtherPort}) {
    CheckResult(ComLost(port), 1, "ComLost once all was read");
    CheckResult(GetInQLen(port), kComErrIo, "GetInQLen on a lost port");
    CheckResult(ComRdByte(port), kComErrIo, "ComRdByte on a lost port");
  }
  CheckResult(CloseCom(kPort), 0, "CloseCom");
  CloseAndRelease(kOtherPort, "CloseCom of the other port");
  SetComCallbackRunner({});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: qelt5-serial-probe CASE COMn [COMm]\n");
    return 2;
  }
  const std::string& name = args[0];
  const std::string& device = args[1];
  try {
    if (name == "roundtrip") RoundTrip(device);
    else if (name == "exclusive" && args.size() > 2) Exclusive(device, args[2]);
    else if (name == "write-timeout") WriteTimeout(device);
    else if (name == "close-race") CloseRacingWrite(device);
    else if (name == "gone") DeviceGone(device);
    else if (name == "callbacks") Callbacks(device);
    else if (name == "last-words" && args.size() > 2) LastWords(device, args[2]);
    else {
      std::fprintf(stderr, "qelt5-serial-probe: no case '%s'\n", name.c_str());
      return 2;
    }
  } catch (const Failure& failure) {
    std::printf("FAIL: %s\n", failure.why.c_str());
    std::fflush(stdout);
    return 1;
  }
  Say("PASS");
  return 0;
}
