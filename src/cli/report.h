// What qelt5-update records of each instrument, the JSON report made of it, and the exit status
// the records call for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"
#include "core/update.h"

enum class Outcome { kSuccess, kFailure, kNotStarted };
// "success", "failure", "not started"
const char* OutcomeText(Outcome outcome);

struct InstrumentRecord {
  int port = 0;
  std::string device;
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

// "base" or "B".
const char* ModelText(BootloaderVariant variant);
// The model and, if any, its pack: "base", "B de".
std::string ModelAndPack(const InstrumentRecord& record);
// The record's line in the results: port, device, model, outcome, reason, duration.
std::string ResultLine(const InstrumentRecord& record);

// `text` as a JSON string that is valid UTF-8, quotes included: '"' and '\\' escaped, every
// control character below 0x20 as \u00XX, well-formed UTF-8 as it stands, and every other byte
// as the \u00XX of its Latin-1 reading (a lone 0xE9 becomes \u00E9, "é").
std::string JsonString(std::string_view text);
// A point in time as ISO 8601 UTC with milliseconds: "2026-12-15T13:09:01.250Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);
// The whole report: {"instruments": [...], "exit_status": N}.
std::string ReportJson(const std::vector<InstrumentRecord>& records, int exitStatus);

// The exit status for these records: 130 if the run was interrupted or an update was; else 2 if a
// file was refused or a pack was missing; else 1 if an update failed; else 3 if no instrument
// appeared; else 0.
int ExitStatusFor(const std::vector<InstrumentRecord>& records, bool interrupted);
