// One instrument's update: reactions to the bootloader, the paced block sender, watchdog, outcome.
#include "core/update.h"

#include <algorithm>

#include "core/line_reception.h"
#include "platform/serial.h"
#include "platform/sleep.h"
#include "text/numbers.h"

InstrumentUpdate::InstrumentUpdate(UpdateEvents& events) : events_(events) {}

namespace {

using Clock = std::chrono::steady_clock;

// The longest a checksum request waits for the write of a block's last chunk to return. Real time:
// what it waits for is a driver and a thread, not the protocol.
constexpr auto kLastChunkWaitLimit = std::chrono::seconds(1);

// `seconds` of the protocol's time, scaled, never rounded down.
Clock::duration Scaled(double seconds) {
  return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds * TimeScale()));
}

const EndReasonWord& WordOf(EndReason reason) {
  for (const EndReasonWord& word : kEndReasonWords) {
    if (word.reason == reason) return word;
  }
  return kEndReasonWords[0];
}

}  // namespace

const char* ReasonText(EndReason reason) { return WordOf(reason).text; }

bool IsRefusal(EndReason reason) { return WordOf(reason).refusal; }

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess: return "success";
    case Outcome::kFailure: return "failure";
    case Outcome::kNotStarted: return "not started";
  }
  return "failure";
}

InstrumentUpdate::~InstrumentUpdate() { EndWorker(); }

void InstrumentUpdate::Bind(int port) {
  port_ = port;
  blockCounter_ = 0;
  begun_ = false;
}

int InstrumentUpdate::VerifierFichier(const std::string& path, const std::string& expectedSha256) {
  EndWorker();
  return image_.VerifierFichier(path, expectedSha256);
}

bool InstrumentUpdate::Begin(const std::function<bool()>& interrupted) {
  // Whatever an earlier update left is not this one's: a checksum request before "START OK" finds
  // no image to answer from.
  EndWorker();
  image_.Release();
  blockCursor_ = 0;
  bytesSent_ = 0;
  lastPercent_ = 0;
  stage_ = kStageNone;
  finalWord_ = FinalWord::kNone;
  {
    std::lock_guard lock(gateMutex_);
    endReason_ = EndReason::kNone;
    decided_ = EndReason::kNone;
  }
  // An instrument that never got "START" has not begun, whatever the front end was doing when it
  // was interrupted.
  if (!PauseBeforeWord(kBeforeStartSeconds, interrupted)) {
    if (interrupted && interrupted()) Claim(EndReason::kInterrupted);
    SetStage(kStageFinished);
    return false;
  }
  if (ComWrt(port_.load(), "START", 5) != 5) {
    if (Claim(EndReason::kLinkLost)) events_.Ended(EndReason::kLinkLost);
    SetStage(kStageFinished);
    return false;
  }
  begun_ = true;
  events_.Log("START : ");
  ResumeTransfer();
  lastMessageTime_ = std::chrono::steady_clock::now();
  return true;
}

void InstrumentUpdate::SetStage(DeviceStage stage) {
  // Only a new update (Begin) leaves the finished stage: a reaction that was under way when the
  // update ended on another thread must not bring it back.
  DeviceStage current = stage_.load();
  do {
    if (current == stage || current == kStageFinished) return;
  } while (!stage_.compare_exchange_weak(current, stage));
  events_.StageChanged(stage);
}

bool InstrumentUpdate::Claim(EndReason reason) {
  std::lock_guard lock(gateMutex_);
  EndReason none = EndReason::kNone;
  const bool claimed = endReason_.compare_exchange_strong(none, reason);
  transferActive_ = 0;
  gateChanged_.notify_all();
  return claimed;
}

void InstrumentUpdate::Finish(EndReason reason) {
  if (Claim(reason)) events_.Ended(reason);
  SetStage(kStageFinished);
}

bool InstrumentUpdate::ResumeTransfer() {
  std::lock_guard lock(gateMutex_);
  if (Ended()) return false;
  transferActive_ = 1;
  gateChanged_.notify_all();
  return true;
}

bool InstrumentUpdate::PauseBeforeWord(double seconds, const std::function<bool()>& interrupted) {
  // Interrupt wakes the wait at once; a front end's own flag is looked at every few milliseconds.
  constexpr auto kLook = std::chrono::milliseconds(10);
  const auto until = Clock::now() + Scaled(seconds);
  const auto over = [this, &interrupted] { return Ended() || (interrupted && interrupted()); };
  std::unique_lock lock(gateMutex_);
  while (!over()) {
    const auto now = Clock::now();
    if (now >= until) break;
    gateChanged_.wait_until(lock, std::min(until, now + kLook));
  }
  return !over();
}

bool InstrumentUpdate::SendNumber(std::uint32_t value) {
  const std::string digits = Hex8(value);
  if (!PauseBeforeWord(kBeforeNumberSeconds)) return false;
  ComWrt(port_.load(), digits.data(), static_cast<int>(digits.size()));
  return true;
}

void InstrumentUpdate::OnMessage(BootMessage message, const std::string& text) {
  // Text that holds no message may come from anything on the line: only the bootloader's words
  // show that it is still there.
  if (message != BootMessage::kNone) lastMessageTime_ = std::chrono::steady_clock::now();
  // After the bootloader's last word the update is over: a request that comes after it gets no
  // answer, so nothing more reaches the instrument. Only the last word itself may still change.
  const bool request = message == BootMessage::kStartOk || message == BootMessage::kLoadCrc ||
                       message == BootMessage::kLoadData;
  if (request && stage_.load() == kStageFinished) {
    events_.Log(ReceivedTextForLog(text));
    return;
  }
  switch (message) {
    case BootMessage::kStartOk:
      OnStartOk(text);
      return;  // logs the text itself
    case BootMessage::kLoadCrc:
      OnLoadCrc();
      break;
    case BootMessage::kLoadData:
      OpenGate();
      events_.Log(std::to_string(blockCounter_.load()) + " - ");
      break;
    case BootMessage::kSuccess: {
      // Once "ERROR" has come the update has failed, whatever follows.
      FinalWord none = FinalWord::kNone;
      finalWord_.compare_exchange_strong(none, FinalWord::kSuccess);
      // A worker still waiting for data (success came early) ends too. Whole or early is told
      // once the worker has ended (Decide).
      Claim(EndReason::kSuccess);
      SetStage(kStageFinished);
      break;
    }
    case BootMessage::kError: {
      finalWord_ = FinalWord::kError;
      // An "ERROR" straight after "SUCCESSFUL UPDATE" still fails the update, until it is decided.
      if (!Claim(EndReason::kBootloaderError) && decided_.load() == EndReason::kNone) {
        EndReason success = EndReason::kSuccess;
        endReason_.compare_exchange_strong(success, EndReason::kBootloaderError);
      }
      SetStage(kStageFinished);
      break;
    }
    case BootMessage::kBanner:
    case BootMessage::kNone:
      break;
  }
  if (!text.empty()) events_.Log(ReceivedTextForLog(text));
}

void InstrumentUpdate::OnStartOk(const std::string& text) {
  SetStage(kStageErasing);
  if (!text.empty()) events_.Log(ReceivedTextForLog(text));
  events_.Log("Erasing FLASH ...\n");

  // A repeated "START OK" restarts the transfer: the worker of the first one must be gone before
  // its image is replaced.
  const int wasActive = EndWorker();
  blockCursor_ = 0;
  if (image_.ChargerFichier() != 0) {
    Finish(EndReason::kFileRefused);
    return;
  }
  // An interruption that came while this reaction ran has ended the update: the transfer stays
  // off, and neither the block count nor a worker goes out after it.
  if (wasActive && !ResumeTransfer()) return;
  if (!SendNumber(static_cast<std::uint32_t>(image_.BlockCount()))) return;
  SetSendGate(1);
  events_.Log("Number of blocks to transfer: " + std::to_string(image_.BlockCount()) + "\n");
  StartWorker();
}

void InstrumentUpdate::OnLoadCrc() {
  bool blockUnderWay = false;
  std::uint32_t cursor = 0;
  {
    std::unique_lock lock(gateMutex_);
    // The bootloader asks for the next checksum as soon as it holds the whole block, which can be
    // before the write of the block's last chunk has returned to the block sender (a driver that
    // reports its queue late, a sender that wakes late): that request waits for the write, a
    // matter of one chunk, and is answered from the moved cursor.
    gateChanged_.wait_for(lock, kLastChunkWaitLimit, [this] { return !lastChunkUnderWay_; });
    blockUnderWay = blockUnderWay_;
    cursor = blockCursor_.load();
  }
  const std::uint32_t size = image_.ImageSize();
  // Answer only for a whole block inside this update's image: before its image or after the last
  // block there is nothing to answer for. Nor while a block is being written: the digits would
  // land among its bytes, and an answer kept for later would be the next block's, sent when
  // nobody asked for it. A bootloader that asks mid-block has lost count; what it does next is
  // answered as usual, or ends in the watchdog's failure, never in a corrupted block.
  if (!blockUnderWay && image_.Data() != nullptr && cursor <= size && size - cursor >= kBlockSize) {
    SendNumber(SommeBloc(image_.Data() + cursor, kBlockSize));
  }
  SetStage(kStageProgramming);
  blockCounter_ += 1;
  events_.Log(std::to_string(blockCounter_.load()) + " - ");
}

bool InstrumentUpdate::Watch() {
  if (stage_.load() == kStageFinished) return false;
  EndReason reason = EndReason::kNone;
  if (ComLost(port_.load()) == 1) {
    reason = EndReason::kLinkLost;
  } else {
    const double silent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lastMessageTime_).count();
    if (silent > kSilenceLimitSeconds * TimeScale()) reason = EndReason::kSilence;
  }
  if (reason == EndReason::kNone || !Claim(reason)) return false;
  events_.Ended(reason);
  SetStage(kStageFinished);
  return true;
}

void InstrumentUpdate::Interrupt() {
  Claim(EndReason::kInterrupted);
  SetStage(kStageFinished);
}

void InstrumentUpdate::EndTransfer() { SetTransferActive(0); }

UpdateOutcome InstrumentUpdate::Decide() {
  SetTransferActive(0);
  EndReason reason = decided_.load();
  if (reason == EndReason::kNone) {
    reason = endReason_.load();
    const std::uint32_t size = image_.ImageSize();
    const bool whole = size > 0 && bytesSent_.load() == static_cast<std::int64_t>(size);
    if (reason == EndReason::kSuccess && !whole) reason = EndReason::kEarlySuccess;
    EndReason none = EndReason::kNone;
    if (reason != EndReason::kNone && !decided_.compare_exchange_strong(none, reason)) reason = none;
  }
  UpdateOutcome outcome;
  outcome.reason = reason;
  outcome.success = reason == EndReason::kSuccess;
  return outcome;
}

// --- The block sender ---------------------------------------------------------------------------

void InstrumentUpdate::NotifyGate() {
  std::lock_guard lock(gateMutex_);
  gateChanged_.notify_all();
}

void InstrumentUpdate::SetSendGate(int value) {
  sendGate_ = value;
  NotifyGate();
}

void InstrumentUpdate::OpenGate() {
  std::lock_guard lock(gateMutex_);
  sendGate_ = 0;
  // The worker may take the gate at any moment from here.
  if (senderAlive_) blockUnderWay_ = true;
  gateChanged_.notify_all();
}

void InstrumentUpdate::SetTransferActive(int value) {
  transferActive_ = value;
  NotifyGate();
}

// Returns when the bootloader has asked for the next block or the transfer has ended. Each wait is
// bounded by one (scaled) second, so a change without a notification is still seen.
void InstrumentUpdate::WaitForGate() {
  const auto bound = std::chrono::duration<double>(kGateLookSeconds * TimeScale());
  std::unique_lock lock(gateMutex_);
  while (sendGate_.load() == 1 && transferActive_.load() == 1) gateChanged_.wait_for(lock, bound);
}

// The sender's pauses, cut short when the transfer ends, so that whoever ends it (Stop, a
// repeated "START OK", Start, exit) never waits for the rest of a block.
void InstrumentUpdate::PauseUntil(Clock::time_point until) {
  std::unique_lock lock(gateMutex_);
  gateChanged_.wait_until(lock, until, [this] { return transferActive_.load() != 1; });
}

void InstrumentUpdate::PauseWhileActive(double seconds) { PauseUntil(Clock::now() + Scaled(seconds)); }

// The block at `cursor` is written, or abandoned after `blockSent` bytes. Its count, the cursor and
// the end of the block change together for a checksum request, which looks at them under the
// same lock.
void InstrumentUpdate::EndBlock(std::uint32_t cursor, std::int64_t blockSent) {
  std::lock_guard lock(gateMutex_);
  bytesSent_ += blockSent;
  if (blockSent == kBlockSize) {
    blockCursor_ = cursor + kBlockSize;
    if (cursor + kBlockSize == image_.ImageSize()) transferActive_ = 0;
  } else {
    transferActive_ = 0;
    blockCursor_ = 0;
  }
  // A "LOAD DATA" that came during the block has opened the gate for the next one already.
  blockUnderWay_ = sendGate_.load() == 0;
  lastChunkUnderWay_ = false;
  gateChanged_.notify_all();
}

void InstrumentUpdate::ShowPercent(std::int64_t blockSent) {
  const std::int64_t sent = bytesSent_.load();
  const std::uint64_t size = image_.ImageSize();
  if (size == 0) return;
  const auto percent = static_cast<unsigned>(std::min<std::uint64_t>(100, sent * 100ull / size));
  if (blockSent > 0) events_.BlockSent(sent, percent);
  if (percent <= lastPercent_.load()) return;
  lastPercent_ = percent;
  events_.Progress(sent, percent);
}

// 128 chunks of 256 bytes per block, each time the bootloader asks for data, paced as the
// instrument expects.
int InstrumentUpdate::EnvoiBlocs() {
  const int port = port_.load();
  const std::uint8_t* image = image_.Data();
  const std::uint32_t imageSize = image_.ImageSize();

  bytesSent_ = 0;
  events_.Log("File transfert ...\n");
  while (transferActive_.load() == 1) {
    WaitForGate();
    if (transferActive_.load() != 1) break;
    sendGate_ = 1;
    PauseWhileActive(kBeforeBlockSeconds);
    if (transferActive_.load() != 1) break;

    const std::uint32_t cursor = blockCursor_.load();
    if (image == nullptr || cursor > imageSize || imageSize - cursor < kBlockSize) {
      transferActive_ = 0;  // nothing left inside the image to send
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
    Clock::time_point nextChunk = Clock::now();
    for (int chunk = 0; chunk < kChunksPerBlock; ++chunk) {
      if (chunk > 0) PauseUntil(nextChunk);
      if (transferActive_.load() != 1) break;
      if (chunk == kChunksPerBlock - 1) {
        std::lock_guard lock(gateMutex_);
        lastChunkUnderWay_ = true;
      }
      nextChunk = Clock::now() + Scaled(kChunkPeriodSeconds);
      const char* bytes = reinterpret_cast<const char*>(image + cursor + chunk * kChunkSize);
      const int written = ComWrt(port, bytes, kChunkSize);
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
    std::lock_guard lock(gateMutex_);
    senderAlive_ = false;
    blockUnderWay_ = false;
  }
  events_.TransferDone(bytesSent_.load());
  return 0;
}

int InstrumentUpdate::EndWorker() {
  const int wasActive = transferActive_.exchange(0);
  NotifyGate();
  if (worker_) {
    worker_->Wait();
    worker_.reset();
    events_.WorkerJoined();
  }
  return wasActive;
}

void InstrumentUpdate::StartWorker() {
  {
    std::lock_guard lock(gateMutex_);
    senderAlive_ = true;
    blockUnderWay_ = false;
  }
  worker_ = std::make_unique<WorkerPool>();
  worker_->Schedule([this] { return EnvoiBlocs(); });
}
