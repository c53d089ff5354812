// EnvoiBlocs, the paced block sender, and the state it shares with the update's thread.
#include "core/block_sender.h"

#include <algorithm>

#include "core/protocol.h"
#include "core/update.h"

void SharedTransfer::Notify() {
  std::lock_guard lock(mutex);
  changed.notify_all();
}

void SharedTransfer::SetTransferActive(int value) {
  transferActive = value;
  Notify();
}

void SharedTransfer::SetSendGate(Gate gate) {
  sendGate = gate;
  Notify();
}

void SharedTransfer::OpenGate() {
  std::lock_guard lock(mutex);
  sendGate = Gate::kOpen;
  if (senderAlive) blockUnderWay = true;
  changed.notify_all();
}

BlockSender::BlockSender(SharedTransfer& shared, std::shared_ptr<Link> link, const std::uint8_t* image,
                         std::uint32_t imageSize, ProtocolClock& clock, UpdateEvents& events)
    : shared_(shared), link_(std::move(link)), image_(image), imageSize_(imageSize), clock_(clock), events_(events) {}

// Returns when the bootloader has asked for the next block or the transfer has ended. Each wait is
// bounded by one (scaled) second, so a change without a notification is still seen.
void BlockSender::WaitForGate() {
  const auto bound = ScaledOn(clock_, kGateLookSeconds);
  const auto waiting = [this] { return shared_.sendGate.load() == SharedTransfer::Gate::kShut && Active(); };
  std::unique_lock lock(shared_.mutex);
  while (waiting()) clock_.AwaitUntil(lock, shared_.changed, clock_.Now() + bound, [&waiting] { return !waiting(); });
}

// The sender's pauses, cut short when the transfer ends, so that whoever ends it (Stop, a
// repeated "START OK", Start, exit) never waits for the rest of a block.
void BlockSender::PauseUntil(ProtocolClock::TimePoint until) {
  std::unique_lock lock(shared_.mutex);
  clock_.PauseUntil(lock, shared_.changed, until, [this] { return !Active(); });
}

// The block at `cursor` is written, or abandoned after `blockSent` bytes. Its count, the cursor and
// the end of the block change together for a checksum request, which looks at them under the
// same lock.
void BlockSender::EndBlock(std::uint32_t cursor, std::int64_t blockSent) {
  std::lock_guard lock(shared_.mutex);
  shared_.bytesSent += blockSent;
  if (blockSent == kBlockSize) {
    shared_.blockCursor = cursor + kBlockSize;
    if (cursor + kBlockSize == imageSize_) shared_.transferActive = 0;
  } else {
    shared_.transferActive = 0;
    shared_.blockCursor = 0;
  }
  // A "LOAD DATA" that came during the block has opened the gate for the next one already.
  shared_.blockUnderWay = shared_.sendGate.load() == SharedTransfer::Gate::kOpen;
  shared_.lastChunkUnderWay = false;
  shared_.changed.notify_all();
}

void BlockSender::ShowPercent(std::int64_t blockSent) {
  const std::int64_t sent = shared_.bytesSent.load();
  const std::uint64_t size = imageSize_;
  if (size == 0) return;
  const auto percent = static_cast<unsigned>(std::min<std::uint64_t>(100, sent * 100ull / size));
  if (blockSent > 0) events_.BlockSent(sent, percent);
  if (percent <= shared_.lastPercent.load()) return;
  shared_.lastPercent = percent;
  events_.Progress(sent, percent);
}

int BlockSender::EnvoiBlocs() {
  shared_.bytesSent = 0;
  events_.Log("File transfert ...\n");
  while (Active()) {
    WaitForGate();
    if (!Active()) break;
    shared_.sendGate = SharedTransfer::Gate::kShut;
    PauseUntil(clock_.Now() + ScaledOn(clock_, kBeforeBlockSeconds));
    if (!Active()) break;

    const std::uint32_t cursor = shared_.blockCursor.load();
    if (image_ == nullptr || cursor > imageSize_ || imageSize_ - cursor < kBlockSize) {
      shared_.transferActive = 0;  // nothing left inside the image to send
      break;
    }
    // A chunk that is not written whole breaks the block: nothing more of it is sent, since the
    // instrument would take the bytes after a gap for the ones it missed. The end of the transfer
    // is looked at between chunks.
    //
    // The instrument needs 0.05 s of quiet on the line after each chunk. A write may return as
    // soon as the chunk sits in an adapter's own buffer, still on its way, so the gap is counted
    // from the start of the write, past the chunk's time on the line, whatever the port reports.
    std::int64_t blockSent = 0;
    ProtocolClock::TimePoint nextChunk = clock_.Now();
    for (int chunk = 0; chunk < kChunksPerBlock; ++chunk) {
      if (chunk > 0) PauseUntil(nextChunk);
      if (!Active()) break;
      if (chunk == kChunksPerBlock - 1) {
        std::lock_guard lock(shared_.mutex);
        shared_.lastChunkUnderWay = true;
      }
      nextChunk = clock_.Now() + ScaledOn(clock_, kChunkPeriodSeconds);
      const char* bytes = reinterpret_cast<const char*>(image_ + cursor + chunk * kChunkSize);
      // An update with no line bound writes nothing: its block is short.
      const int written = link_ != nullptr ? link_->Write(bytes, kChunkSize) : -1;
      blockSent += std::max(written, 0);  // a failed write wrote nothing
      if (written != kChunkSize) break;
    }
    // The block is written: move the cursor before the last gap, not after it. The bootloader
    // asks for the next checksum as soon as it has the whole block, and that answer must come
    // from the moved cursor however late this thread wakes from a sleep.
    EndBlock(cursor, blockSent);
    // Told before the last gap as well: the bootloader may answer the block at once (a repeated
    // "START OK"), and its reaction is told after the block, not before it.
    ShowPercent(blockSent);
    PauseUntil(nextChunk);
  }
  {
    std::lock_guard lock(shared_.mutex);
    shared_.senderAlive = false;
    shared_.blockUnderWay = false;
  }
  events_.TransferDone(shared_.bytesSent.load());
  return 0;
}
