// libFuzzer target: received serial text, through a real pseudo-terminal into Reception (framing,
// NUL removal, the 500-byte limit per read, recognition and the reactions), and RecognizeMessage.
// The loader is bound to the port as during an update, so protocol words are acted on; with no
// firmware file in the working directory "START OK" ends the update without any popup.
#include <QApplication>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui/reception.h"
#include "platform/panels.h"
#include "platform/program_dir.h"
#include "platform/serial.h"
#include "platform/sleep.h"
#include "pty_pair.h"

namespace {

constexpr int kPort = 1;
// The line discipline holds 4096 bytes; this leaves room and still makes several 500-byte reads.
constexpr std::size_t kMaxInput = 2048;
PtyPair* pty = nullptr;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "fuzz_reception: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(*argc, *argv);
  // Every protocol wait becomes a few nanoseconds; a small timer slack keeps them that short.
  SetTimeScale(1e-6);
  prctl(PR_SET_TIMERSLACK, 1UL);

  // A scratch working directory without firmware files, so "START OK" finds no image.
  char dir[] = "/tmp/qelt5-fuzz-reception-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) Die("no scratch directory");
  SetProjectDirOverride(dir);

  RegisterLoaderCallbacks();
  if (StartUp() != 0) Die("the main panel did not load (loaderQelt5.uir beside the program?)");

  pty = new PtyPair;
  if (!pty->ok()) Die("no pseudo-terminal");
  setenv("QELT5_PORTS", ("1=" + pty->slavePath()).c_str(), 1);
  if (OpenComConfig(kPort, "", 38400, kParityNone, 8, 1, 512, -1) != 0) Die("cannot open the port");
  SetComTime(kPort, 0.1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const BootMessage direct = RecognizeMessage(input).message;
  if (direct != BootMessage::kNone && size < 5) Die("a message recognised in fewer than 5 characters");

  // As during an update: bound to this port and begun afresh, the worker (if "START OK" made one)
  // gone with the last update; what Begin says to the port and the log is cleared below.
  state.session.Bind(kPort, "", ReceivedText{});
  state.update.Begin();
  ResetTextBox(state.mainPanel, MAIN_LOG, "");
  state.receivedTails[kPort].clear();
  FlushInQ(kPort);
  pty->DrainMaster();

  if (!pty->WriteMaster(input)) Die("cannot write into the pseudo-terminal");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (GetInQLen(kPort) < static_cast<int>(size)) {
    if (std::chrono::steady_clock::now() > deadline) Die("the input did not arrive");
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }

  // One call reads at most 500 bytes; the rest waits for the next call, as it would for
  // the next input notification.
  int calls = 0;
  while (GetInQLen(kPort) > 0) {
    Reception(kPort, kComEventRxChar, nullptr);
    if (++calls > static_cast<int>(kMaxInput / kReceiveCapacity) + 1) Die("Reception read nothing");
  }
  if (calls == 1) {
    std::size_t kept = 0;
    for (char c : input) kept += c != '\0';
    std::string log;
    GetCtrlVal(state.mainPanel, MAIN_LOG, &log);
    if (kept < static_cast<std::size_t>(kShortestMessage) && !log.empty()) Die("a short text was logged");
  }
  return 0;
}
