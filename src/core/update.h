// One update of one instrument: the loader's side of the bootloader's dialogue, the image, the
// block sender, the watchdog and the outcome. It owns all of its state, so several updates run side
// by side, and it reports what happens through UpdateEvents to whichever front end drives it.
//
// Threads: every call except the observers, Interrupt and EndTransfer is made on one thread, the
// update's own (the thread that reads its port: the panel thread of the window, a reader thread
// of the command line). The block sender runs on a worker of its own, which reports through Log,
// Progress and TransferDone. The observers may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/firmware_image.h"
#include "core/protocol.h"
#include "platform/worker_pool.h"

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
  explicit InstrumentUpdate(UpdateEvents& events);
  InstrumentUpdate(const InstrumentUpdate&) = delete;
  InstrumentUpdate& operator=(const InstrumentUpdate&) = delete;
  // Ends the worker, if any. The port is the front end's to close.
  ~InstrumentUpdate();

  // The bootloader on `port` (open) is the one this update talks to; the block count restarts.
  void Bind(int port);
  int Port() const { return port_.load(); }
  // Whether "START" has gone out to the bound port since it was bound. Update thread.
  bool Begun() const { return begun_; }
  // Checks the firmware file (see FirmwareImage::VerifierFichier), once any worker has ended: the
  // check drops the last image. 0 or -1; Image().Refusal() says why.
  int VerifierFichier(const std::string& path, const std::string& expectedSha256 = "");
  // Begins the dialogue: after 0.1 s, "START" to the bound port, and "START : " to the log. The
  // stage, the bytes sent, the final word and the outcome start again, with no image until
  // "START OK" builds this update's own; the silence is counted from here. The pause is cut short
  // by Interrupt, or once `interrupted` (if given) holds, and then nothing is sent. Returns true
  // once "START" has gone out whole; false if the update ended before (Decide() says why:
  // kInterrupted, or kLinkLost for a write that failed): the instrument has not begun.
  bool Begin(const std::function<bool()>& interrupted = {});
  // Reacts to a message received from the bound port, logging `text` (raw bytes) after its own
  // lines; text with no message (kNone) is only logged. A request that comes after the
  // bootloader's last word gets no answer, nor does a checksum request while a block is being
  // written.
  void OnMessage(BootMessage message, const std::string& text);
  // The watchdog, once a second during an update: a lost link or a bootloader silent for too
  // long ends the update, as "ERROR" does. Returns true if it ended it now.
  bool Watch();
  // Ends the update from outside (Ctrl+C): nothing more is sent. An update that has ended already
  // (its last word, a failure) keeps its own outcome. Any thread; StageChanged then comes from the
  // calling thread.
  void Interrupt();
  // Ends the transfer: the worker stops after the chunk it is writing. Any thread.
  void EndTransfer();
  // Ends the worker, if any, and waits until it has returned. Returns 1 if a transfer was active.
  int EndWorker();
  // Drops the image once no worker runs (the check's results stay).
  void ReleaseImage() { image_.Release(); }
  // The outcome: a success only for "SUCCESSFUL UPDATE" after the whole image, with no "ERROR"
  // before or after it. What ended the update first decides (its last word, the watchdog, a file
  // refused, Interrupt), once: the first call that finds it ended fixes the outcome, and every
  // later call gives that same answer. Ends the transfer. Meant for a finished stage.
  UpdateOutcome Decide();

  // Observers, any thread.
  DeviceStage Stage() const { return stage_.load(); }
  int BlockCounter() const { return blockCounter_.load(); }
  std::int64_t BytesSent() const { return bytesSent_.load(); }
  unsigned Percent() const { return lastPercent_.load(); }
  FinalWord LastWord() const { return finalWord_.load(); }
  std::uint32_t BlockCursor() const { return blockCursor_.load(); }
  bool TransferActive() const { return transferActive_.load() == 1; }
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
  void NotifyGate();
  void SetSendGate(int value);
  void OpenGate();
  void SetTransferActive(int value);
  void WaitForGate();
  void PauseUntil(std::chrono::steady_clock::time_point until);
  void PauseWhileActive(double seconds);
  void EndBlock(std::uint32_t cursor, std::int64_t blockSent);
  // False if the update ended before the number went out.
  bool SendNumber(std::uint32_t value);
  void OnStartOk(const std::string& text);
  void OnLoadCrc();
  void StartWorker();
  int EnvoiBlocs();
  void ShowPercent(std::int64_t blockSent);

  UpdateEvents& events_;
  FirmwareImage image_;
  std::atomic<int> port_{0};
  std::atomic<DeviceStage> stage_{kStageNone};
  std::atomic<FinalWord> finalWord_{FinalWord::kNone};
  // What ended the update first, claimed once (Claim); "SUCCESSFUL UPDATE" claims kSuccess, which an
  // "ERROR" after it may still turn into kBootloaderError until the outcome is decided.
  std::atomic<EndReason> endReason_{EndReason::kNone};
  std::atomic<EndReason> decided_{EndReason::kNone};  // Decide()'s answer, once given
  std::atomic<int> blockCounter_{0};
  std::chrono::steady_clock::time_point lastMessageTime_{};
  bool begun_ = false;

  // Shared with the worker.
  std::atomic<std::uint32_t> blockCursor_{0};  // offset in the image of the next block
  std::atomic<int> transferActive_{0};
  std::atomic<int> sendGate_{0};
  std::atomic<std::int64_t> bytesSent_{0};
  std::atomic<unsigned> lastPercent_{0};
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  // Under gateMutex_. A block is under way from the "LOAD DATA" that opens the gate for it until
  // its last chunk is written or it is abandoned; only a live worker has blocks under way.
  bool blockUnderWay_ = false;
  // Under gateMutex_: the write of the block's last chunk has begun and the block is not yet ended.
  bool lastChunkUnderWay_ = false;
  bool senderAlive_ = false;
  std::unique_ptr<WorkerPool> worker_;
};
