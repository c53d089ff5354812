// The JSON report of qelt5-update, and its exit status.
#include "cli/report.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/options.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/utc_time.h"

// Turns the records of a run into a result line, a JSON report and an exit status, and puts the
// report on disk. ReportFile has an order to keep: Open prepares the destination, Commit writes
// the text once and moves it into place, and the destructor discards what was opened but never
// committed. An ordinary file is written under a temporary name beside its destination, so a
// failed write does not leave half a report under the final name.
const char* StageText(DeviceStage stage) {
  switch (stage) {
    case kStageErasing: return "erasing";
    case kStageProgramming: return "programming";
    case kStageFinished: return "finished";
    default: return "starting";
  }
}

std::string ModelAndPack(const HistoryEntry& entry) {
  std::string model = ModelText(entry.variant);
  // The range test guards the array index; a pack outside it, such as -1, leaves the model's name
  // alone.
  if (entry.pack >= 0 && entry.pack < kPackCount) model += std::string(" ") + kPackNames[entry.pack];
  return model;
}

std::string ResultLine(const InstrumentRecord& record) {
  const std::string duration = Fixed(record.durationSeconds, 1) + " s";
  return "COM" + std::to_string(record.port) + "  " + record.device + "  " + ModelAndPack(record) + "  " +
         OutcomeText(record.outcome) + "  " + ReasonText(record.reason) + "  " + duration;
}

namespace {

std::string InstrumentJson(const InstrumentRecord& record) {
  std::string json = "    {\n";
  // `value` must already be JSON: text goes through JsonString first, numbers go in as they are.
  // `last` drops the comma, which JSON does not allow after the final field.
  auto field = [&json](const char* name, const std::string& value, bool last = false) {
    json += std::string("      \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("port", std::to_string(record.port));
  field("device", JsonString(record.device));
  field("model", JsonString(ModelText(record.variant)));
  field("pack", PackJson(record));
  field("firmware", FirmwareJson(record));
  field("blocks_total", std::to_string(record.blocksTotal));
  // Integer division counts whole blocks only; a block sent in part shows up in bytes_sent alone.
  field("blocks_sent", std::to_string(record.bytesSent / kBlockSize));
  field("bytes_sent", std::to_string(record.bytesSent));
  field("start", JsonString(IsoUtc(record.start)));
  field("end", JsonString(IsoUtc(record.end)));
  field("duration_s", Fixed(record.durationSeconds, 3));
  field("outcome", JsonString(OutcomeText(record.outcome)));
  field("reason", JsonString(ReasonText(record.reason)));
  std::string log = "[";
  for (std::size_t i = 0; i < record.log.size(); ++i) {
    log += (i == 0 ? "\n        " : ",\n        ") + JsonString(record.log[i]);
  }
  // An empty log stays "[]" on one line.
  log += record.log.empty() ? "]" : "\n      ]";
  field("log", log, true);
  return json + "    }";
}

}  // namespace

std::string ReportJson(const std::vector<InstrumentRecord>& records, int exitStatus) {
  std::string json = "{\n  \"schema\": " + std::to_string(kReportSchema) + ",\n  \"program\": \"qelt5-update\",\n" +
                     "  \"version\": " + JsonString(QELT5_VERSION) + ",\n  \"instruments\": [";
  for (std::size_t i = 0; i < records.size(); ++i) json += (i == 0 ? "\n" : ",\n") + InstrumentJson(records[i]);
  json += records.empty() ? "],\n" : "\n  ],\n";
  json += "  \"exit_status\": " + std::to_string(exitStatus) + "\n}\n";
  return json;
}

// After Commit there is no file left and nothing happens here. Otherwise the file is closed before
// removal, since Windows generally refuses to delete an open one, and the error_code form keeps
// remove from throwing in a destructor.
ReportFile::~ReportFile() {
  if (!file_) return;
  file_.reset();
  std::error_code error;
  if (!partPath_.empty()) std::filesystem::remove(PathFromUtf8(partPath_), error);
}

bool ReportFile::Open(const std::string& utf8Path) {
  namespace fs = std::filesystem;
  const fs::path path = PathFromUtf8(utf8Path);
  std::error_code error;
  // Special files are written directly. partPath_ stays empty, which tells Commit and the
  // destructor that there is nothing to move or remove.
  if (IsSpecialFile(utf8Path)) {
    path_ = utf8Path;
    file_ = OpenFile(utf8Path, "wb");
    return file_ != nullptr;
  }
  // A rename would replace the link itself.
  path_ = utf8Path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    const fs::path target = fs::canonical(path, error);
    if (!error) path_ = Utf8OfPath(target);
  }
  file_ = CreateFileBeside(path_, partPath_);
  return file_ != nullptr;
}

// Uses up the open file whatever the outcome, so a second call returns false.
bool ReportFile::Commit(const std::string& text, std::string& reason) {
  if (!file_) return false;
  errno = 0;
  bool whole = std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size();
  whole = std::fflush(file_.get()) == 0 && whole;
  // Saved before later calls can change errno; clearing it above keeps an older error out of
  // `reason`.
  const int error = errno;
  // release() hands the pointer over, so the file is not closed a second time by its owner.
  whole = std::fclose(file_.release()) == 0 && whole;
  if (!whole && error != 0) reason = std::strerror(error);
  if (partPath_.empty()) return whole;
  const std::string part = partPath_;
  partPath_.clear();
  if (whole && MoveIntoPlace(part, path_, reason) == 0) return true;
  std::error_code ignored;
  std::filesystem::remove(PathFromUtf8(part), ignored);
  return false;
}

// Folds the records into three flags, then tests them by rank: one success, one refusal and one
// other failure give 4, not 1.
int ExitStatusFor(const std::vector<InstrumentRecord>& records, bool interrupted) {
  bool refused = false;
  bool failed = false;
  for (const InstrumentRecord& record : records) {
    interrupted = interrupted || record.reason == EndReason::kInterrupted;
    refused = refused || IsRefusal(record.reason);
    failed = failed || record.outcome != Outcome::kSuccess;
  }
  if (interrupted) return kExitInterrupted;
  // Bad usage (2) ends the run before any record: here a refusal is told apart from it, so that
  // a script can ask for the firmware to be fetched again rather than for its own words.
  if (refused) return kExitFirmware;
  if (failed) return kExitFailure;
  // Reached only when not interrupted, so an interrupted run without instruments gives 130 rather
  // than 3.
  if (records.empty()) return kExitNoInstrument;
  return kExitSuccess;
}
