// What qelt5-update records of each instrument, the JSON report made of it, and the exit status
// the records call for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/protocol.h"
#include "core/update.h"
#include "platform/file.h"

// What the history keeps of each instrument (its session's line: port, device, banner, model and
// pack, firmware, times, outcome and reason), with what the report adds: the bytes sent and the log.
struct InstrumentRecord : HistoryEntry {
  std::int64_t bytesSent = 0;
  std::vector<std::string> log;  // UTF-8
};

// "starting" (no stage yet), "erasing", "programming", "finished".
const char* StageText(DeviceStage stage);
// The model and, if any, its pack: "base", "B de".
std::string ModelAndPack(const HistoryEntry& entry);
// The record's line in the results: port, device, model, outcome, reason, duration.
std::string ResultLine(const InstrumentRecord& record);

// The version of the report's layout: it changes only when a field changes meaning or goes.
constexpr int kReportSchema = 1;

// The whole report: {"schema": 1, "program": "qelt5-update", "version": "...", "instruments":
// [...], "exit_status": N}, so that a report kept for years still says what wrote it.
std::string ReportJson(const std::vector<InstrumentRecord>& records, int exitStatus);

// The report's file. A regular file (or a new one) is written beside its final name and renamed
// into place once whole, so that whatever ends the run, the path holds the last report or the new
// one, never a part of one; a link is followed to the file it names. A device or a pipe is written
// as it is.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Takes away a file never put in place.
  ~ReportFile();
  // Makes the file to write; false if it cannot be made.
  bool Open(const std::string& utf8Path);
  // Writes `text` and puts the file in place. False, with why in `reason` if known, if it could not
  // be written whole: the path then keeps what it held.
  bool Commit(const std::string& text, std::string& reason);

 private:
  std::string path_;      // where the report goes
  std::string partPath_;  // where it is written first; "" when written in place
  File file_;
};

// The exit status for these records: 130 if the run was interrupted or an update was; else 4 if a
// file was refused or a pack was missing; else 1 if an update failed; else 3 if no instrument
// appeared; else 0.
int ExitStatusFor(const std::vector<InstrumentRecord>& records, bool interrupted);
