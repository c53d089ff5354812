// One update of one instrument: the loader's side of the bootloader's dialogue, the image, the
// block sender, the watchdog and the outcome. It owns all of its state, so several updates run side
// by side, and it reports what happens through UpdateEvents to whichever front end drives it. It
// talks to the instrument through a Link (core/link.h) and measures every wait on a ProtocolClock
// (core/clock.h): a serial port and the system clock in the programs, memory and a test's clock in
// the tests.
//
// Threads: every call except the observers, Interrupt and EndTransfer is made on one thread, the
// update's own (the thread that reads its line: the panel thread of the window, a reader thread
// of the command line). The block sender (EnvoiBlocs, core/block_sender.h) runs on a worker thread
// of its own, which reports through Log, BlockSent, Progress and TransferDone; the worker never
// waits for the update's thread. The observers may be called from any thread.
//
// Blocking: the protocol's pauses are in protocol seconds, scaled by the clock's time scale; a
// write blocks at most the link's write time-out (1 s on the loader's ports). Ending the worker
// (EndWorker, and the calls that begin with it) waits for the chunk it is writing, never for the
// rest of a block: its pauses and its wait for "LOAD DATA" end as soon as the transfer does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/block_sender.h"
#include "core/clock.h"
#include "core/firmware_image.h"
#include "core/link.h"
#include "core/protocol.h"
#include "platform/worker_thread.h"

// Why an update ended, or why it never started.
enum class EndReason {
  kNone,            // not ended (yet)
  kSuccess,         // "SUCCESSFUL UPDATE" after the whole image
  kEarlySuccess,    // "SUCCESSFUL UPDATE" before the whole image was sent: a failure
  kBootloaderError, // "ERROR"
  kSilence,         // the bootloader said nothing for kSilenceLimitSeconds
  kLinkLost,        // the port's device went away
  kInterrupted,     // the front end ended it (Ctrl+C)
  kFileRefused,     // the firmware file was refused at its check, or could not be read whole, or
                    // changed, when "START OK" came
  kNoPack,          // a B model with no language pack chosen: never started
};

// Each reason's word in the reports, and whether it refuses the update for something the operator
// must put right first (a file, a pack), rather than report how the dialogue went.
struct EndReasonWord {
  EndReason reason;
  const char* text;
  bool refusal;
};
inline constexpr EndReasonWord kEndReasonWords[] = {
    {EndReason::kNone, "none", false},
    {EndReason::kSuccess, "successful update", false},
    {EndReason::kEarlySuccess, "early success", false},
    {EndReason::kBootloaderError, "bootloader error", false},
    {EndReason::kSilence, "silence", false},
    {EndReason::kLinkLost, "link lost", false},
    {EndReason::kInterrupted, "interrupted", false},
    {EndReason::kFileRefused, "file refused", true},
    {EndReason::kNoPack, "no language pack", true},
};
// "successful update", "bootloader error", ...
const char* ReasonText(EndReason reason);
bool IsRefusal(EndReason reason);

// How an update ended, for the records: it succeeded, it failed once begun, or it never began
// (refused before "START").
enum class Outcome { kSuccess, kFailure, kNotStarted };
// "success", "failure", "not started"
const char* OutcomeText(Outcome outcome);

struct UpdateOutcome {
  bool success = false;
  EndReason reason = EndReason::kNone;
};

class UpdateEvents {
 public:
  virtual ~UpdateEvents() = default;
  // A text for the log, UTF-8: the instrument's words as received (Latin-1 shown as such) and the
  // loader's own lines, exactly as worded. Update thread or worker.
  virtual void Log(const std::string& text) = 0;
  // The update ended itself, for kFileRefused, kSilence or kLinkLost: the front end says so in its
  // own words. Update thread.
  virtual void Ended(EndReason) {}
  // The bootloader's stage changed. Update thread.
  virtual void StageChanged(DeviceStage) {}
  // A block was written and the percentage grew. Worker.
  virtual void Progress(std::int64_t /*bytesSent*/, unsigned /*percent*/) {}
  // A block was written, or cut short after some of its bytes: every block, with the bytes and the
  // percentage of this transfer whether they grew or not. A repeated "START OK" starts the transfer
  // again, and its blocks count again from 0. Worker.
  virtual void BlockSent(std::int64_t /*bytesSent*/, unsigned /*percent*/) {}
  // The block sender is about to return, having sent `bytesSent` in all. Worker.
  virtual void TransferDone(std::int64_t /*bytesSent*/) {}
  // The worker has been joined: nothing more comes from it. Update thread.
  virtual void WorkerJoined() {}
};

class InstrumentUpdate {
 public:
  explicit InstrumentUpdate(UpdateEvents& events, ProtocolClock& clock = SystemClock());
  InstrumentUpdate(const InstrumentUpdate&) = delete;
  InstrumentUpdate& operator=(const InstrumentUpdate&) = delete;
  // Ends the worker, if any (waits as EndWorker). The line is the front end's to close.
  ~InstrumentUpdate();

  // The bootloader on `link` (open; none: no instrument) is the one this update talks to; the
  // block count restarts. Does not wait. A worker still running keeps the line it was started
  // with until it ends (Begin and VerifierFichier end it first).
  void Bind(std::shared_ptr<Link> link);
  bool Bound() const { return link_ != nullptr; }
  // The bound line (update thread: for the update's reader, ReadUntilEnd), and the clock every
  // wait of the update and of its worker is measured on.
  Link* BoundLink() const { return link_.get(); }
  ProtocolClock& Time() const { return clock_; }
  // Whether "START" has gone out to the bound line since it was bound.
  bool Begun() const { return begun_; }
  // The update's check of its firmware file, one level above the file's own: it ends any worker
  // first (waits as EndWorker), since the check drops the last image, then checks the file
  // through FirmwareImage::VerifierFichier (reads and hashes the whole file, up to 16 MiB, on this
  // thread). 0 or -1; Image().Refusal() says why.
  int VerifierFichier(const std::string& path, const std::string& expectedSha256 = "");
  // Begins the dialogue: after 0.1 s (scaled), "START" to the bound line, and "START : " to the log.
  // The stage, the bytes sent, the final word and the outcome start again, with no image until
  // "START OK" builds this update's own; the silence is counted from here. Ends any worker first.
  // The pause is cut short by Interrupt, or once `interrupted` (if given) holds (looked at every
  // 10 ms), and then nothing is sent. Blocks for the pause and the write (at most the link's
  // time-out). Returns true once "START" has gone out whole; false if the update ended before
  // (Decide() says why: kInterrupted, or kLinkLost for a write that failed): the instrument has
  // not begun.
  bool Begin(const std::function<bool()>& interrupted = {});
  // Reacts to a message received from the bound line, logging `text` (raw bytes) after its own
  // lines; text with no message (kNone) is only logged. A request that comes after the
  // bootloader's last word gets no answer, nor does a checksum request while a block is being
  // written. Blocks: "START OK" ends the earlier worker, reads the file into the image, then
  // pauses 0.1 s (scaled) and writes the block count; "LOAD CRC" waits for the write of a block's
  // last chunk to return (1 s of real time at most), then pauses 0.1 s (scaled) and writes the
  // checksum. The other messages do not wait.
  void OnMessage(BootMessage message, const std::string& text);
  // A banner read from the bound port once "START" has gone out (an instrument that repeats it)
  // can carry the dialogue's next word in the same read, which the banner, found first, would
  // hide: that word is acted on. `recognised` is the read's (ReceivedText). Update thread.
  void OnRepeatedBanner(std::string_view recognised);
  // The watchdog, once a second during an update: a lost line or a bootloader silent for
  // kSilenceLimitSeconds (scaled) ends the update, as "ERROR" does. Returns true if it ended it
  // now. Does not wait.
  bool Watch();
  // Ends the update from outside (Ctrl+C): nothing more is sent. An update that has ended already
  // (its last word, a failure) keeps its own outcome. Any thread; StageChanged then comes from the
  // calling thread. Does not wait: a chunk being written is finished on the worker.
  void Interrupt();
  // Ends the transfer: the worker stops after the chunk it is writing. Any thread; does not wait.
  void EndTransfer();
  // Ends the worker, if any, and waits until it has returned: at most the chunk it is writing.
  // Returns 1 if a transfer was active.
  int EndWorker();
  // Drops the image once no worker runs (the check's results stay).
  void ReleaseImage() { image_.Release(); }
  // The outcome: a success only for "SUCCESSFUL UPDATE" after the whole image, with no "ERROR"
  // before or after it. What ended the update first decides (its last word, the watchdog, a file
  // refused, Interrupt), once: the first call that finds it ended fixes the outcome, and every
  // later call gives that same answer. Ends the transfer; does not wait. Meant for a finished stage.
  UpdateOutcome Decide();

  // Observers, any thread.
  DeviceStage Stage() const { return stage_.load(); }
  int BlockCounter() const { return blockCounter_.load(); }
  std::int64_t BytesSent() const { return transfer_.bytesSent.load(); }
  unsigned Percent() const { return transfer_.lastPercent.load(); }
  FinalWord LastWord() const { return finalWord_.load(); }
  std::uint32_t BlockCursor() const { return transfer_.blockCursor.load(); }
  bool TransferActive() const { return transfer_.transferActive.load() == 1; }
  // Update thread only, as is the image (the worker only reads it).
  bool WorkerRunning() const { return worker_ && worker_->Running(); }
  bool HasWorker() const { return worker_ != nullptr; }
  const FirmwareImage& Image() const { return image_; }

 private:
  void SetStage(DeviceStage stage);
  // Claims the end of the update for `reason`, unless something ended it first, and ends the
  // transfer. True if this call ended it.
  bool Claim(EndReason reason);
  bool Ended() const { return endReason_.load() != EndReason::kNone; }
  void Finish(EndReason reason);
  // Turns the transfer on, unless the update has ended. Update thread.
  bool ResumeTransfer();
  // A protocol pause before a word of the loader's: false, and at once, if the update ends meanwhile
  // or `interrupted` holds.
  bool PauseBeforeWord(double seconds, const std::function<bool()>& interrupted = {});
  // Writes to the bound line: what Link::Write returns, negative with none bound.
  int Write(const char* bytes, int count);
  // False if the update ended before the number went out.
  bool SendNumber(std::uint32_t value);
  void OnStartOk(const std::string& text);
  void OnLoadCrc();
  void StartWorker();

  UpdateEvents& events_;
  ProtocolClock& clock_;
  FirmwareImage image_;
  std::shared_ptr<Link> link_;
  std::atomic<DeviceStage> stage_{kStageNone};
  std::atomic<FinalWord> finalWord_{FinalWord::kNone};
  // What ended the update first, claimed once (Claim) under transfer_.mutex; "SUCCESSFUL UPDATE"
  // claims kSuccess, which an "ERROR" after it may still turn into kBootloaderError until the
  // outcome is decided.
  std::atomic<EndReason> endReason_{EndReason::kNone};
  std::atomic<EndReason> decided_{EndReason::kNone};  // Decide()'s answer, once given
  std::atomic<int> blockCounter_{0};
  ProtocolClock::TimePoint lastMessageTime_{};
  bool begun_ = false;

  // Everything shared with the block sender, in one place (core/block_sender.h).
  SharedTransfer transfer_;
  std::unique_ptr<WorkerThread> worker_;
};
