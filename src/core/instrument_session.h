// One bound instrument, from the banner that bound it to its line in the update history: the model
// it named, the pack and the firmware file it receives, the file's check, "START", and how it
// ended. Both front ends drive one session per bound instrument and keep only what they ask the
// operator and what they show.
//
// Threads: Bind, Release, Start, Finish and HeardAgain are called on the update's thread (see
// InstrumentUpdate); the observers and Interrupt on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/firmware_image.h"
#include "core/history.h"
#include "core/line_reception.h"
#include "core/update.h"

// What a session asks of its front end before "START", on the update's thread: where the firmware
// file is, and what the operator is told of it.
class SessionFrontEnd {
 public:
  virtual ~SessionFrontEnd() = default;
  // The path of the firmware file `name` (a bare name), or "" when it is nowhere and the operator
  // has been told so. May ask the operator (a popup, a folder chooser).
  virtual std::string Locate(const std::string& name) = 0;
  // The file at `path` was refused at its check; `check` says why. The operator is told.
  virtual void Refused(const std::string& name, const std::string& path, const FirmwareImage& check) = 0;
  // The file at `path` was accepted, but the checksum file `list` beside it names only other
  // files: it goes out unchecked by that list.
  virtual void Unchecked(const std::string& path, const std::string& list) = 0;
  // Everything is ready and "START" is next: nothing can be refused from here on.
  virtual void BeforeStart() {}
};

class InstrumentSession {
 public:
  // Drives `update`, which outlives the session. `program` and `frontEnd` name the history's
  // writer ("loaderQelt5", "window").
  InstrumentSession(InstrumentUpdate& update, std::string program, std::string frontEnd);
  InstrumentSession(const InstrumentSession&) = delete;
  InstrumentSession& operator=(const InstrumentSession&) = delete;

  // The banner `banner` read from the open `port` (on `device`) binds the session to its
  // instrument: the update talks to it from now on, and its history line begins with the banner's
  // text and model. Whatever an earlier binding left, finished or not, is forgotten.
  void Bind(int port, const std::string& device, const ReceivedText& banner);
  // The bound instrument said its banner again (it restarted): its model counts, until Start has
  // chosen its firmware.
  void HeardAgain(const ReceivedText& banner);
  // Lets go of the instrument: nothing is bound, and the update talks to no port. The port is the
  // front end's to close or keep listening on; the history line stays as it is.
  void Release();

  // Prepares and begins the update, in this order: the pack (for a model that needs one: `pack`,
  // 0..kPackCount-1, else none), the firmware file for the model and pack (frontEnd.Locate), its
  // check (held to `expectedSha256` when not ""), then frontEnd.BeforeStart() and "START"
  // (InstrumentUpdate::Begin, cut short by Interrupt). Returns kNone once "START" has gone out.
  // Otherwise the instrument has not begun, and the result says why: before "START" was tried,
  // kNoPack, kFileRefused (the operator has been told), or kInterrupted; when "START" could not go
  // out, what ended the update (kInterrupted, kLinkLost; the update has decided it).
  EndReason Start(int pack, SessionFrontEnd& frontEnd, const std::string& expectedSha256 = "");
  // The session's file check, the highest of three, and the check of Start on its own: the
  // update's (InstrumentUpdate::VerifierFichier, core/update.h, which ends the worker and drops the
  // last image before the file check itself, FirmwareImage::VerifierFichier), then the file and,
  // on success, its size and block count recorded for the history, and a refusal told to
  // `frontEnd` (the window shows a message popup: a nested event loop). Update thread; blocks
  // while the file is read. 0 or -1.
  int VerifierFichier(const std::string& path, SessionFrontEnd& frontEnd, const std::string& expectedSha256 = "");

  // The update ended, or never began: the history line is finished with `outcome` and `reason`,
  // the image's digest and the blocks sent (once begun), and returned for the front end to write.
  // Once per binding: nothing when nothing was bound or the line is finished already.
  std::optional<HistoryEntry> Finish(Outcome outcome, EndReason reason);

  // Ends the session from outside (Ctrl+C): a Start under way refuses, or its "START" is cut
  // short, and an update begun is interrupted. Any thread.
  void Interrupt();

  // Observers, any thread.
  // The bound port; 0 when nothing is bound.
  int Port() const { return port_.load(); }
  bool Bound() const { return Port() != 0; }
  // The model the instrument named: kVariantBase or kVariantB.
  BootloaderVariant Model() const;
  // Whether the model's firmware comes in language packs: every model but the base one.
  bool NeedsPack() const { return Model() != kVariantBase; }
  // The bare name of the firmware file Start chose; "" before it chose one.
  std::string FirmwareName() const;
  // Whether Interrupt was called since the binding.
  bool InterruptRequested() const { return interruptRequested_.load(); }
  // Whether "START" went out to the bound instrument.
  bool Begun() const { return begun_.load(); }
  // Seconds since the banner that bound it.
  double SecondsBound() const;
  // The history line as it stands: what is known so far, or the finished line.
  HistoryEntry Entry() const;

 private:
  EndReason Prepare(int pack, SessionFrontEnd& frontEnd, const std::string& expectedSha256);

  InstrumentUpdate& update_;
  const std::string program_;
  const std::string frontEnd_;
  std::atomic<int> port_{0};
  std::atomic<bool> interruptRequested_{false};
  std::atomic<bool> started_{false};  // Begin is called, or about to be
  std::atomic<bool> begun_{false};

  mutable std::mutex mutex_;  // guards what follows
  HistoryEntry entry_;
  bool open_ = false;       // the line is begun and not yet finished
  bool modelFixed_ = false; // Start has chosen the firmware for the model
  std::string firmwareName_;
  std::chrono::steady_clock::time_point boundAt_{};
};
