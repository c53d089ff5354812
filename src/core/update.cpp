// One instrument's update: reactions to the bootloader, the paced block sender, watchdog, outcome.
#include "core/update.h"

#include <algorithm>

#include "core/line_reception.h"
#include "text/numbers.h"

InstrumentUpdate::InstrumentUpdate(UpdateEvents& events, ProtocolClock& clock) : events_(events), clock_(clock) {}

namespace {

// The longest a checksum request waits for the write of a block's last chunk to return. Unscaled:
// what it waits for is a driver and a thread, not the protocol.
constexpr auto kLastChunkWaitLimit = std::chrono::seconds(1);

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

void InstrumentUpdate::Bind(std::shared_ptr<Link> link) {
  link_ = std::move(link);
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
  transfer_.blockCursor = 0;
  transfer_.bytesSent = 0;
  transfer_.lastPercent = 0;
  stage_ = kStageNone;
  finalWord_ = FinalWord::kNone;
  {
    std::lock_guard lock(transfer_.mutex);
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
  if (Write("START", 5) != 5) {
    Finish(EndReason::kLinkLost);
    return false;
  }
  begun_ = true;
  events_.Log("START : ");
  ResumeTransfer();
  lastMessageTime_ = clock_.Now();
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
  std::lock_guard lock(transfer_.mutex);
  EndReason none = EndReason::kNone;
  const bool claimed = endReason_.compare_exchange_strong(none, reason);
  transfer_.transferActive = 0;
  transfer_.changed.notify_all();
  return claimed;
}

void InstrumentUpdate::OnRepeatedBanner(std::string_view recognised) {
  if (!begun_) return;
  if (const BootMessage beside = MessageBesideBanner(recognised); beside != BootMessage::kNone) OnMessage(beside, "");
}

void InstrumentUpdate::Finish(EndReason reason) {
  if (Claim(reason)) events_.Ended(reason);
  SetStage(kStageFinished);
}

bool InstrumentUpdate::ResumeTransfer() {
  std::lock_guard lock(transfer_.mutex);
  if (Ended()) return false;
  transfer_.transferActive = 1;
  transfer_.changed.notify_all();
  return true;
}

bool InstrumentUpdate::PauseBeforeWord(double seconds, const std::function<bool()>& interrupted) {
  // Interrupt wakes the wait at once; a front end's own flag is looked at every few milliseconds.
  constexpr auto kLook = std::chrono::milliseconds(10);
  const auto until = clock_.Now() + ScaledOn(clock_, seconds);
  const std::function<bool()> over = [this, &interrupted] { return Ended() || (interrupted && interrupted()); };
  std::unique_lock lock(transfer_.mutex);
  while (!over()) {
    const auto now = clock_.Now();
    if (now >= until) break;
    clock_.PauseUntil(lock, transfer_.changed, std::min(until, now + kLook), over);
  }
  return !over();
}

int InstrumentUpdate::Write(const char* bytes, int count) {
  return link_ != nullptr ? link_->Write(bytes, count) : -1;
}

bool InstrumentUpdate::SendNumber(std::uint32_t value) {
  const std::string digits = Hex8(value);
  if (!PauseBeforeWord(kBeforeNumberSeconds)) return false;
  Write(digits.data(), static_cast<int>(digits.size()));
  return true;
}

void InstrumentUpdate::OnMessage(BootMessage message, const std::string& text) {
  // Text that holds no message may come from anything on the line: only the bootloader's words
  // show that it is still there.
  if (message != BootMessage::kNone) lastMessageTime_ = clock_.Now();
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
      transfer_.OpenGate();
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
  transfer_.blockCursor = 0;
  if (image_.ChargerFichier() != 0) {
    Finish(EndReason::kFileRefused);
    return;
  }
  // An interruption that came while this reaction ran has ended the update: the transfer stays
  // off, and neither the block count nor a worker goes out after it.
  if (wasActive && !ResumeTransfer()) return;
  if (!SendNumber(static_cast<std::uint32_t>(image_.BlockCount()))) return;
  transfer_.SetSendGate(SharedTransfer::Gate::kShut);
  events_.Log("Number of blocks to transfer: " + std::to_string(image_.BlockCount()) + "\n");
  StartWorker();
}

void InstrumentUpdate::OnLoadCrc() {
  bool blockUnderWay = false;
  std::uint32_t cursor = 0;
  {
    std::unique_lock lock(transfer_.mutex);
    // The bootloader asks for the next checksum as soon as it holds the whole block, which can be
    // before the write of the block's last chunk has returned to the block sender (a driver that
    // reports its queue late, a sender that wakes late): that request waits for the write, a
    // matter of one chunk, and is answered from the moved cursor.
    clock_.AwaitUntil(lock, transfer_.changed, clock_.Now() + kLastChunkWaitLimit,
                      [this] { return !transfer_.lastChunkUnderWay; });
    blockUnderWay = transfer_.blockUnderWay;
    cursor = transfer_.blockCursor.load();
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
  if (link_ != nullptr && link_->Lost()) {
    reason = EndReason::kLinkLost;
  } else {
    const double silent = std::chrono::duration<double>(clock_.Now() - lastMessageTime_).count();
    if (silent > kSilenceLimitSeconds * clock_.TimeScale()) reason = EndReason::kSilence;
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

void InstrumentUpdate::EndTransfer() { transfer_.SetTransferActive(0); }

UpdateOutcome InstrumentUpdate::Decide() {
  transfer_.SetTransferActive(0);
  EndReason reason = decided_.load();
  if (reason == EndReason::kNone) {
    reason = endReason_.load();
    const std::uint32_t size = image_.ImageSize();
    const bool whole = size > 0 && transfer_.bytesSent.load() == static_cast<std::int64_t>(size);
    if (reason == EndReason::kSuccess && !whole) reason = EndReason::kEarlySuccess;
    EndReason none = EndReason::kNone;
    if (reason != EndReason::kNone && !decided_.compare_exchange_strong(none, reason)) reason = none;
  }
  UpdateOutcome outcome;
  outcome.reason = reason;
  outcome.success = reason == EndReason::kSuccess;
  return outcome;
}

int InstrumentUpdate::EndWorker() {
  const int wasActive = transfer_.transferActive.exchange(0);
  transfer_.Notify();
  if (worker_) {
    worker_->Wait();
    worker_.reset();
    events_.WorkerJoined();
  }
  return wasActive;
}

void InstrumentUpdate::StartWorker() {
  {
    std::lock_guard lock(transfer_.mutex);
    transfer_.senderAlive = true;
    transfer_.blockUnderWay = false;
  }
  // The worker keeps its own hold on the line and reads the image only until it has returned,
  // which the update waits for (EndWorker) before it replaces or drops either.
  worker_ = std::make_unique<WorkerThread>();
  BlockSender sender(transfer_, link_, image_.Data(), image_.ImageSize(), clock_, events_);
  worker_->Schedule([sender = std::move(sender)]() mutable { return sender.EnvoiBlocs(); });
}
