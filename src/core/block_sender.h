// The block sender: EnvoiBlocs writes the firmware image to the bootloader, one block each time it
// asks for data, on a worker thread of its own; and SharedTransfer, everything that worker shares
// with the update's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/link.h"

class UpdateEvents;

// The fields the update's thread and its block sender share, with who writes each and what guards
// it. `mutex` and `changed` are the pair's one lock and one signal: every change that a wait of the
// other thread looks at is made under `mutex`, or announced with Notify after it, so that no wait
// misses it. The update's own end (InstrumentUpdate's end reason) is claimed under the same lock,
// for the same waits.
struct SharedTransfer {
  // The gate that paces the worker: shut, it waits; "LOAD DATA" opens it for one block.
  enum class Gate { kOpen, kShut };

  std::mutex mutex;
  std::condition_variable changed;

  // 1 while a transfer is under way: the worker runs while it is 1. Set by the update's thread
  // (Begin, a repeated "START OK"), never once the update has ended. Cleared by the worker (the
  // last block, a short block, nothing left to send), and by any thread that ends the transfer
  // ("ERROR", an interruption, Stop, a new update). Atomic.
  std::atomic<int> transferActive{0};
  // Shut: the worker must wait for the bootloader's next "LOAD DATA" before it sends a block. Shut
  // by the update's thread before a worker starts and by the worker as it takes each block;
  // opened by "LOAD DATA" (OpenGate) on the update's thread. Atomic.
  std::atomic<Gate> sendGate{Gate::kOpen};
  // Offset in the image of the next block to be checksummed and sent. Set to 0 by the update's
  // thread while no worker runs; moved on by the worker once a block is written, under `mutex`,
  // where a checksum request reads it. Atomic, for the observers.
  std::atomic<std::uint32_t> blockCursor{0};
  // Sum of what the port writes of this transfer returned. The worker's (under `mutex`, with the
  // cursor); 0 from the update's thread while no worker runs. Atomic, for the observers.
  std::atomic<std::int64_t> bytesSent{0};
  // The last percentage shown: the worker's; 0 from the update's thread while no worker runs.
  std::atomic<unsigned> lastPercent{0};

  // Under `mutex`. A block is under way from the "LOAD DATA" that opens the gate for it until its
  // last chunk is written or it is abandoned; only a live worker has blocks under way.
  bool blockUnderWay = false;
  // Under `mutex`: the write of the block's last chunk has begun and the block is not yet ended.
  bool lastChunkUnderWay = false;
  // Under `mutex`: a worker has been started and has not yet returned.
  bool senderAlive = false;

  // Wakes every wait on `changed`. Any thread.
  void Notify();
  void SetTransferActive(int value);
  void SetSendGate(Gate gate);
  // "LOAD DATA": the worker may take the gate at any moment from here, so the block counts as under
  // way at once.
  void OpenGate();
};

// The worker of one transfer: `image` (`imageSize` bytes) stays alive and unchanged until it has
// returned, and `link` is the bound instrument's. The update's thread starts it with the gate shut
// and the transfer active, and ends it by clearing transferActive.
class BlockSender {
 public:
  BlockSender(SharedTransfer& shared, std::shared_ptr<Link> link, const std::uint8_t* image, std::uint32_t imageSize,
              ProtocolClock& clock, UpdateEvents& events);

  // Worker thread. Each time the gate opens: 0.1 s (scaled), then the block at the cursor in 128
  // chunks of 256 bytes, each write at least 256 bytes' time on a 38400-baud line plus 0.05 s
  // (scaled) after the start of the one before. Waits for the gate in looks of 1 s (scaled) at
  // most. Returns 0 after the last block, a short block, or once transferActive is cleared: a
  // pause or a wait for the gate ends at once, a chunk being written is finished first (its write
  // blocks at most the link's time-out). Reports Log, BlockSent, Progress and TransferDone from
  // this thread. Never waits for the update's thread.
  int EnvoiBlocs();

 private:
  bool Active() const { return shared_.transferActive.load() == 1; }
  void WaitForGate();
  void PauseUntil(ProtocolClock::TimePoint until);
  void EndBlock(std::uint32_t cursor, std::int64_t blockSent);
  void ShowPercent(std::int64_t blockSent);

  SharedTransfer& shared_;
  const std::shared_ptr<Link> link_;
  const std::uint8_t* const image_;
  const std::uint32_t imageSize_;
  ProtocolClock& clock_;
  UpdateEvents& events_;
};
