// The JSON report of qelt5-update, and its exit status.
#include "cli/report.h"

#include <cstdio>

#include "cli/options.h"
#include "platform/format.h"

// Turns instrument records into a result line, a JSON report and an exit status, keeping no state
// between calls. ReportJson joins one InstrumentJson object per record and lays out commas and
// indentation by hand; free text such as paths and log lines goes through JsonString, which makes
// it valid UTF-8 first. ExitStatusFor reads the same records separately, and its result is an
// input of ReportJson, so a caller computes the status before the report.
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
  if (record.pack >= 0 && record.pack < kPackCount) model += std::string(" ") + kPackNames[record.pack];
  return model;
}

std::string ResultLine(const InstrumentRecord& record) {
  const std::string duration = Fixed(record.durationSeconds, 1) + " s";
  return "COM" + std::to_string(record.port) + "  " + record.device + "  " + ModelAndPack(record) + "  " +
         OutcomeText(record.outcome) + "  " + ReasonText(record.reason) + "  " + duration;
}

namespace {

// Length of the well-formed UTF-8 sequence that `text` starts with (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 if it starts with none.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so the text must not be empty; JsonString calls this only
  // while bytes remain.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead. After E0 it starts at A0 and after F0 at 90,
  // as lower values would be overlong; after ED it ends at 9F, just below the surrogates, and
  // after F4 at 8F, which is U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // where the second byte may lie
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first so that the second byte is not read past the end: a lone E9 calls
  // for 3 bytes and gives 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Keeps what Hex8 gives from position 6 on, which must be exactly the byte's two digits for the
// escape to have its four.
std::string UnicodeEscape(unsigned char byte) { return "\\u00" + Hex8(byte).substr(6); }

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t sequence = Utf8SequenceLength(text.substr(i));
    if (sequence == 0) {
      // Not UTF-8 (a path's bytes on Linux may be anything): the byte read as Latin-1, as the
      // loader shows every received byte, so that the report stays valid and the byte readable.
      json += UnicodeEscape(byte);
      ++i;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += text[i];
    } else if (byte < 0x20) {
      json += UnicodeEscape(byte);
    } else {
      json.append(text.substr(i, sequence));
    }
    i += sequence;
  }
  return json + '"';
}

std::string IsoUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down instead of toward zero keeps the time of day from going negative for points
  // before 1970.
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

std::string InstrumentJson(const InstrumentRecord& record) {
  const bool fileKnown = record.firmwareSize >= 0;
  std::string json = "    {\n";
  // The value is inserted as it stands, so callers pass finished JSON: a number, null, an object,
  // an array or a string from JsonString. The final field must set last, or a comma would precede
  // the closing brace.
  auto field = [&json](const char* name, const std::string& value, bool last = false) {
    json += std::string("      \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("port", std::to_string(record.port));
  field("device", JsonString(record.device));
  field("model", JsonString(ModelText(record.variant)));
  field("pack", record.pack >= 0 && record.pack < kPackCount ? JsonString(kPackNames[record.pack]) : "null");
  field("firmware", "{\"file\": " + (record.firmwarePath.empty() ? "null" : JsonString(record.firmwarePath)) +
                        ", \"size\": " + (fileKnown ? std::to_string(record.firmwareSize) : "null") +
                        ", \"sha256\": " +
                        (record.firmwareSha256.empty() ? "null" : JsonString(record.firmwareSha256)) + "}");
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
    // The parameter doubles as the running flag: one interrupted record is enough, even if the run
    // as a whole was not interrupted.
    interrupted = interrupted || record.reason == EndReason::kInterrupted;
    refused = refused || IsRefusal(record.reason);
    // A record that was not started counts as failed too.
    failed = failed || record.outcome != Outcome::kSuccess;
  }
  // The order of these tests is the precedence: one failed and one refused record give 2, not 1.
  // An interrupted run without records gives 130, not 3.
  if (interrupted) return kExitInterrupted;
  if (refused) return kExitUsage;
  if (failed) return kExitFailure;
  if (records.empty()) return kExitNoInstrument;
  return kExitSuccess;
}
