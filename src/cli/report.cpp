// The JSON report of qelt5-update, and its exit status.
#include "cli/report.h"

#include "cli/options.h"
#include "platform/format.h"

const char* StageText(DeviceStage stage) {
  switch (stage) {
    case kStageErasing: return "erasing";
    case kStageProgramming: return "programming";
    case kStageFinished: return "finished";
    default: return "starting";
  }
}

std::string ModelAndPack(const InstrumentRecord& record) {
  std::string model = ModelText(record.variant);
  if (record.pack >= 0 && record.pack < kPackCount) model += std::string(" ") + kPackNames[record.pack];
  return model;
}

std::string ResultLine(const InstrumentRecord& record) {
  const std::string duration = Fixed(record.durationSeconds, 1) + " s";
  return "COM" + std::to_string(record.port) + "  " + record.device + "  " + ModelAndPack(record) + "  " +
         OutcomeText(record.outcome) + "  " + ReasonText(record.reason) + "  " + duration;
}

HistoryEntry HistoryEntryOf(const InstrumentRecord& record, const std::string& host) {
  HistoryEntry entry = record;
  entry.program = "qelt5-update";
  entry.frontEnd = "command line";
  entry.host = host;
  entry.blocksSent = record.bytesSent / kBlockSize;
  return entry;
}

namespace {

std::string InstrumentJson(const InstrumentRecord& record) {
  std::string json = "    {\n";
  auto field = [&json](const char* name, const std::string& value, bool last = false) {
    json += std::string("      \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("port", std::to_string(record.port));
  field("device", JsonString(record.device));
  field("model", JsonString(ModelText(record.variant)));
  field("pack", PackJson(record));
  field("firmware", FirmwareJson(record));
  field("blocks_total", std::to_string(record.blocksTotal));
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
  log += record.log.empty() ? "]" : "\n      ]";
  field("log", log, true);
  return json + "    }";
}

}  // namespace

std::string ReportJson(const std::vector<InstrumentRecord>& records, int exitStatus) {
  std::string json = "{\n  \"instruments\": [";
  for (std::size_t i = 0; i < records.size(); ++i) json += (i == 0 ? "\n" : ",\n") + InstrumentJson(records[i]);
  json += records.empty() ? "],\n" : "\n  ],\n";
  json += "  \"exit_status\": " + std::to_string(exitStatus) + "\n}\n";
  return json;
}

int ExitStatusFor(const std::vector<InstrumentRecord>& records, bool interrupted) {
  bool refused = false;
  bool failed = false;
  for (const InstrumentRecord& record : records) {
    interrupted = interrupted || record.reason == EndReason::kInterrupted;
    refused = refused || IsRefusal(record.reason);
    failed = failed || record.outcome != Outcome::kSuccess;
  }
  if (interrupted) return kExitInterrupted;
  if (refused) return kExitUsage;
  if (failed) return kExitFailure;
  if (records.empty()) return kExitNoInstrument;
  return kExitSuccess;
}
