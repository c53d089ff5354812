// The block sender: 128 chunks of 256 bytes per block, paced as the instrument expects.
#include "engine/block_sender.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/loader_state.h"
#include "loaderQelt5.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "platform/utility.h"

namespace {

// Wakes the worker's gate wait as soon as the gate opens or the transfer ends.
std::mutex gateMutex;
std::condition_variable gateChanged;

void NotifyGate() {
  std::lock_guard lock(gateMutex);
  gateChanged.notify_all();
}

// Returns when the bootloader has asked for the next block or the transfer has ended. Each wait is
// bounded by one (scaled) second, so a change without a notification is still seen.
void WaitForGate() {
  const auto bound = std::chrono::duration<double>(1.0 * TimeScale());
  std::unique_lock lock(gateMutex);
  while (state.sendGate.load() == 1 && state.transferActive.load() == 1) {
    gateChanged.wait_for(lock, bound);
  }
}

// One of the sender's prescribed pauses, cut short when the transfer ends, so that whoever ends
// it (Stop, a repeated "START OK", Start, exit) never waits for the rest of a block.
void PauseWhileActive(double seconds) {
  const auto length = std::chrono::duration<double>(seconds * TimeScale());
  std::unique_lock lock(gateMutex);
  gateChanged.wait_for(lock, length, [] { return state.transferActive.load() != 1; });
}

void ShowPercent() {
  const std::int64_t sent = state.bytesSent.load();
  const std::uint64_t size = state.imageSize;
  if (size == 0) return;
  unsigned percent = static_cast<unsigned>(std::min<std::uint64_t>(100, sent * 100ull / size));
  if (percent <= state.lastPercent.load()) return;
  state.lastPercent = percent;
  SetCtrlVal(state.mainPanel, MAIN_PROGRESS, static_cast<int>(percent));
  SetCtrlAttribute(state.mainPanel, MAIN_PROGRESS, ATTR_LABEL_TEXT, std::to_string(percent) + " %");
}

}  // namespace

void SetSendGate(int value) {
  state.sendGate = value;
  NotifyGate();
}

void SetTransferActive(int value) {
  state.transferActive = value;
  NotifyGate();
}

int EnvoiBlocs(void*) {
  const int port = state.bootPort.load();
  const std::uint8_t* image = state.imageBuffer.get();
  const std::uint32_t imageSize = state.imageSize;

  state.bytesSent = 0;
  SetCtrlVal(state.mainPanel, MAIN_LOG, "File transfert ...\n");
  while (state.transferActive.load() == 1) {
    WaitForGate();
    if (state.transferActive.load() != 1) break;
    state.sendGate = 1;
    PauseWhileActive(0.1);
    if (state.transferActive.load() != 1) break;

    const std::uint32_t cursor = state.blockCursor.load();
    if (image == nullptr || cursor > imageSize || imageSize - cursor < kBlockSize) {
      state.transferActive = 0;  // nothing left inside the image to send
      break;
    }
    // A chunk that is not written whole breaks the block: nothing more of it is sent, since the
    // instrument would take the bytes after a gap for the ones it missed. The end of the transfer
    // is looked at between chunks.
    std::int64_t blockSent = 0;
    for (int chunk = 0; chunk < kChunksPerBlock; ++chunk) {
      if (chunk > 0) PauseWhileActive(0.05);
      if (state.transferActive.load() != 1) break;
      const char* bytes = reinterpret_cast<const char*>(image + cursor + chunk * kChunkSize);
      int written = ComWrt(port, bytes, kChunkSize);
      blockSent += std::max(written, 0);  // a failed write wrote nothing
      if (written != kChunkSize) break;
    }
    // The block is written: move the cursor before the last pause, not after it. The bootloader
    // asks for the next checksum as soon as it has the whole block, and that answer must come
    // from the moved cursor however late this thread wakes from a sleep.
    state.bytesSent += blockSent;
    if (blockSent == kBlockSize) {
      state.blockCursor = cursor + kBlockSize;
      if (cursor + kBlockSize == imageSize) state.transferActive = 0;
    } else {
      state.transferActive = 0;
      state.blockCursor = 0;
    }
    PauseWhileActive(0.05);
    ShowPercent();
  }
  SetCtrlVal(state.mainPanel, MAIN_KBYTES, static_cast<double>(state.bytesSent.load()) / 1024.0);
  return 0;
}

int EndWorker() {
  int wasActive = state.transferActive.exchange(0);
  NotifyGate();
  if (state.threadPool) {
    state.threadPool->Wait();
    state.threadPool.reset();
    // The worker's last panel writes may still be on their way to this thread: deliver them now,
    // so that they land before whatever the caller shows next (Start clears the panel) and not
    // on top of it.
    FlushPanelCalls();
  }
  return wasActive;
}

void StartWorker() {
  state.threadPool = std::make_unique<WorkerPool>();
  state.threadPool->Schedule([] { return EnvoiBlocs(nullptr); });
}
