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

// What the history keeps of each instrument (port, device, banner, model and pack, firmware,
// times, outcome and reason), with what the report adds: the bytes sent and the log. The history's
// own fields (program, front end, host, blocks sent) are filled in by HistoryEntryOf.
struct InstrumentRecord : HistoryEntry {
  std::int64_t bytesSent = 0;
  std::vector<std::string> log;  // UTF-8
};

// "starting" (no stage yet), "erasing", "programming", "finished".
const char* StageText(DeviceStage stage);
// The model and, if any, its pack: "base", "B de".
std::string ModelAndPack(const InstrumentRecord& record);
// The record's line in the results: port, device, model, outcome, reason, duration.
std::string ResultLine(const InstrumentRecord& record);

// The record's line in the update history, made on `host`.
HistoryEntry HistoryEntryOf(const InstrumentRecord& record, const std::string& host);

// The whole report: {"instruments": [...], "exit_status": N}.
std::string ReportJson(const std::vector<InstrumentRecord>& records, int exitStatus);

// The exit status for these records: 130 if the run was interrupted or an update was; else 2 if a
// file was refused or a pack was missing; else 1 if an update failed; else 3 if no instrument
// appeared; else 0.
int ExitStatusFor(const std::vector<InstrumentRecord>& records, bool interrupted);
