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
#include "platform/format.h"

struct InstrumentRecord {
  int port = 0;
  std::string device;
  std::string banner;  // as received (Latin-1)
  BootloaderVariant variant = kVariantBase;
  int pack = -1;                  // -1: none (base model, or none chosen)
  std::string firmwarePath;       // "" when no file was chosen
  std::int64_t firmwareSize = -1; // -1: the file was refused
  std::string firmwareSha256;     // of the bytes sent; "" when no image was built
  int blocksTotal = 0;
  std::int64_t bytesSent = 0;
  std::chrono::system_clock::time_point start{};
  std::chrono::system_clock::time_point end{};
  double durationSeconds = 0.0;
  Outcome outcome = Outcome::kNotStarted;
  EndReason reason = EndReason::kNone;
  std::vector<std::string> log;  // UTF-8
};

// "starting" (no stage yet), "erasing", "programming", "finished".
const char* StageText(DeviceStage stage);
// The model and, if any, its pack: "base", "B de".
std::string ModelAndPack(const InstrumentRecord& record);
// The record's line in the results: port, device, model, outcome, reason, duration.
std::string ResultLine(const InstrumentRecord& record);

// The record's pack as JSON ("de", or null), and its firmware: {"file": ..., "size": ..., "sha256": ...}.
std::string PackJson(const InstrumentRecord& record);
std::string FirmwareJson(const InstrumentRecord& record);
// The record's line in the update history, made on `host`.
HistoryEntry HistoryEntryOf(const InstrumentRecord& record, const std::string& host);

// The whole report: {"instruments": [...], "exit_status": N}.
std::string ReportJson(const std::vector<InstrumentRecord>& records, int exitStatus);

// The exit status for these records: 130 if the run was interrupted or an update was; else 2 if a
// file was refused or a pack was missing; else 1 if an update failed; else 3 if no instrument
// appeared; else 0.
int ExitStatusFor(const std::vector<InstrumentRecord>& records, bool interrupted);
