// The JSON report of qelt5-update, and its exit status.
#include "cli/report.h"

#include <cstdio>

#include "cli/options.h"

Reason ReasonOf(EndReason reason) {
  switch (reason) {
    case EndReason::kNone: return Reason::kNone;
    case EndReason::kSuccess: return Reason::kSuccess;
    case EndReason::kEarlySuccess: return Reason::kEarlySuccess;
    case EndReason::kBootloaderError: return Reason::kBootloaderError;
    case EndReason::kSilence: return Reason::kSilence;
    case EndReason::kLinkLost: return Reason::kLinkLost;
    case EndReason::kInterrupted: return Reason::kInterrupted;
    case EndReason::kFileRefused: return Reason::kFileRefused;
  }
  return Reason::kNone;
}

const char* ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kNone: return "none";
    case Reason::kSuccess: return "successful update";
    case Reason::kBootloaderError: return "bootloader error";
    case Reason::kEarlySuccess: return "early success";
    case Reason::kSilence: return "silence";
    case Reason::kLinkLost: return "link lost";
    case Reason::kInterrupted: return "interrupted";
    case Reason::kFileRefused: return "file refused";
    case Reason::kNoPack: return "no language pack";
  }
  return "none";
}

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess: return "success";
    case Outcome::kFailure: return "failure";
    case Outcome::kNotStarted: return "not started";
  }
  return "failure";
}

const char* ModelText(BootloaderVariant variant) { return variant == kVariantB ? "B" : "base"; }

std::string ModelAndPack(const InstrumentRecord& record) {
  std::string model = ModelText(record.variant);
  if (record.pack >= 0 && record.pack < 4) model += std::string(" ") + kPackNames[record.pack];
  return model;
}

std::string ResultLine(const InstrumentRecord& record) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", record.durationSeconds);
  return "COM" + std::to_string(record.port) + "  " + record.device + "  " + ModelAndPack(record) + "  " +
         OutcomeText(record.outcome) + "  " + ReasonText(record.reason) + "  " + duration;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(byte));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + '"';
}

std::string IsoUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string InstrumentJson(const InstrumentRecord& record) {
  const bool fileKnown = record.firmwareSize >= 0;
  std::string json = "    {\n";
  auto field = [&json](const char* name, const std::string& value, bool last = false) {
    json += std::string("      \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("port", std::to_string(record.port));
  field("device", JsonString(record.device));
  field("model", JsonString(ModelText(record.variant)));
  field("pack", record.pack >= 0 && record.pack < 4 ? JsonString(kPackNames[record.pack]) : "null");
  field("firmware", "{\"file\": " + (record.firmwarePath.empty() ? "null" : JsonString(record.firmwarePath)) +
                        ", \"size\": " + (fileKnown ? std::to_string(record.firmwareSize) : "null") +
                        ", \"sha256\": " +
                        (record.firmwareSha256.empty() ? "null" : JsonString(record.firmwareSha256)) + "}");
  field("blocks_total", std::to_string(record.blocksTotal));
  field("blocks_sent", std::to_string(record.bytesSent / kBlockSize));
  field("bytes_sent", std::to_string(record.bytesSent));
  field("start", JsonString(IsoUtc(record.start)));
  field("end", JsonString(IsoUtc(record.end)));
  field("duration_s", Seconds(record.durationSeconds));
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
    interrupted = interrupted || record.reason == Reason::kInterrupted;
    refused = refused || record.reason == Reason::kFileRefused || record.reason == Reason::kNoPack;
    failed = failed || record.outcome != Outcome::kSuccess;
  }
  if (interrupted) return kExitInterrupted;
  if (refused) return kExitUsage;
  if (failed) return kExitFailure;
  if (records.empty()) return kExitNoInstrument;
  return kExitSuccess;
}
