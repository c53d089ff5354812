// A bound instrument's session: its binding, pack and firmware file, the check, "START", and the
// history line they make.
#include "core/instrument_session.h"

#include "core/serial_link.h"
#include "platform/file.h"
#include "platform/state_files.h"

InstrumentSession::InstrumentSession(InstrumentUpdate& update, std::string program, std::string frontEnd)
    : update_(update), program_(std::move(program)), frontEnd_(std::move(frontEnd)) {}

void InstrumentSession::Bind(int port, const std::string& device, const ReceivedText& banner) {
  {
    std::lock_guard lock(mutex_);
    entry_ = HistoryEntry{};
    entry_.start = std::chrono::system_clock::now();
    boundAt_ = std::chrono::steady_clock::now();
    entry_.port = port;
    entry_.device = device;
    entry_.banner = banner.text;
    entry_.variant = banner.model;
    open_ = true;
    modelFixed_ = false;
    firmwareName_.clear();
  }
  interruptRequested_ = false;
  started_ = false;
  begun_ = false;
  port_ = port;
  update_.Bind(SerialLinkTo(port));
}

void InstrumentSession::HeardAgain(const ReceivedText& banner) {
  std::lock_guard lock(mutex_);
  // Once the firmware is chosen, the line says the model it was chosen for.
  if (!modelFixed_) entry_.variant = banner.model;
}

void InstrumentSession::Release() {
  port_ = 0;
  // The port may stay open and listening: nothing of this update may reach it any more.
  update_.Bind(nullptr);
}

EndReason InstrumentSession::Start(int pack, SessionFrontEnd& frontEnd, const std::string& expectedSha256) {
  if (const EndReason refusal = Prepare(pack, frontEnd, expectedSha256); refusal != EndReason::kNone) return refusal;
  // From here an interruption reaches the update itself: Begin would undo one that came earlier.
  started_ = true;
  frontEnd.BeforeStart();
  if (!update_.Begin([this] { return interruptRequested_.load(); })) return update_.Decide().reason;
  begun_ = true;
  return EndReason::kNone;
}

EndReason InstrumentSession::Prepare(int pack, SessionFrontEnd& frontEnd, const std::string& expectedSha256) {
  BootloaderVariant model = kVariantBase;
  {
    std::lock_guard lock(mutex_);
    modelFixed_ = true;
    model = entry_.variant;
  }
  const bool packs = model != kVariantBase;
  const bool packChosen = pack >= 0 && pack < kPackCount;
  if (packs) {
    std::lock_guard lock(mutex_);
    entry_.pack = packChosen ? pack : -1;
  }
  // An operator who was asked for a pack and pressed Ctrl+C meant the interruption.
  if (InterruptRequested()) return EndReason::kInterrupted;
  if (packs && !packChosen) return EndReason::kNoPack;

  const std::string name = FirmwareFileFor(model, pack);
  {
    std::lock_guard lock(mutex_);
    firmwareName_ = name;
  }
  const std::string path = frontEnd.Locate(name);
  if (path.empty()) {
    // Found nowhere: the line names it where a bare name is looked for first.
    std::lock_guard lock(mutex_);
    entry_.firmwarePath = AbsoluteUtf8Path(name);
    return EndReason::kFileRefused;
  }
  if (VerifierFichier(path, frontEnd, expectedSha256) != 0) return EndReason::kFileRefused;
  if (InterruptRequested()) return EndReason::kInterrupted;
  return EndReason::kNone;
}

int InstrumentSession::VerifierFichier(const std::string& path, SessionFrontEnd& frontEnd,
                                     const std::string& expectedSha256) {
  const bool accepted = update_.VerifierFichier(path, expectedSha256) == 0;
  const FirmwareImage& check = update_.Image();
  std::string name;
  {
    std::lock_guard lock(mutex_);
    entry_.firmwarePath = AbsoluteUtf8Path(path);
    // A refused file keeps the results of an earlier check in the image: they are not this file's.
    entry_.firmwareSize = accepted ? static_cast<std::int64_t>(check.FileSize()) : -1;
    entry_.blocksTotal = accepted ? check.BlockCount() : 0;
    name = firmwareName_;
  }
  if (!accepted) {
    frontEnd.Refused(name, path, check);
    return -1;
  }
  if (const std::string& list = check.ChecksumFileNamingOthers(); !list.empty()) frontEnd.Unchecked(path, list);
  return 0;
}

std::optional<HistoryEntry> InstrumentSession::Finish(Outcome outcome, EndReason reason) {
  const std::string host = HostName();
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  open_ = false;
  entry_.end = std::chrono::system_clock::now();
  entry_.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - boundAt_).count();
  entry_.program = program_;
  entry_.frontEnd = frontEnd_;
  entry_.host = host;
  // Only an update that began has sent anything: the digest is of the bytes its image was built
  // from, "" when "START OK" never came.
  if (outcome != Outcome::kNotStarted) {
    entry_.firmwareSha256 = update_.Image().Sha256();
    entry_.blocksSent = update_.BytesSent() / kBlockSize;
  }
  entry_.outcome = outcome;
  entry_.reason = reason;
  return entry_;
}

void InstrumentSession::Interrupt() {
  interruptRequested_ = true;
  if (started_.load()) update_.Interrupt();
}

BootloaderVariant InstrumentSession::Model() const {
  std::lock_guard lock(mutex_);
  return entry_.variant;
}

std::string InstrumentSession::FirmwareName() const {
  std::lock_guard lock(mutex_);
  return firmwareName_;
}

double InstrumentSession::SecondsBound() const {
  std::lock_guard lock(mutex_);
  if (boundAt_ == std::chrono::steady_clock::time_point{}) return 0.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - boundAt_).count();
}

HistoryEntry InstrumentSession::Entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}
