// The JSON report of one simulated update. Texts in it may carry the loader's bytes, so every
// character outside printable ASCII is escaped.
#include <cstdio>

#include "instrument.h"
#include "text/numbers.h"

namespace bootsim {

namespace {

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// JSON has no hexadecimal numbers, so a checksum goes out as a quoted string padded to eight
// digits: 255 gives "000000FF".
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"%08X\"", value);
  return text;
}

std::string Real(double value) { return Fixed(value, 4); }

// -1 gives null, 0 false and 1 true, which keeps "not checked" distinct from "did not match".
std::string Tristate(int value) { return value < 0 ? "null" : (value ? "true" : "false"); }
std::string Bool(bool value) { return value ? "true" : "false"; }
std::string Count(long long value) { return value < 0 ? "null" : std::to_string(value); }

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Quote(items[i]);
  return out + "]";
}

}  // namespace

std::string ReportJson(const Report& r) {
  std::string j = "{\n";
  // The value is inserted as it is, so it must already be JSON text. The field marked last gets no
  // comma, as JSON forbids a trailing one; a new field therefore goes before exit_code.
  auto field = [&j](const char* name, const std::string& value, bool last = false) {
    j += "  \"";
    j += name;
    j += "\": " + value + (last ? "\n" : ",\n");
  };
  field("port", Quote(r.port));
  field("variant", Quote(r.variant));
  field("banner", Quote(r.banner));
  field("banners_sent", std::to_string(r.bannersSent));
  field("time_scale", Real(r.timeScale));
  field("start_received", Bool(r.startReceived));
  field("bytes_before_start", std::to_string(r.bytesBeforeStart));
  field("block_count_announced", Count(r.blockCountAnnounced));
  field("block_count_expected", Count(r.blockCountExpected));
  std::string blocks = "[";
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const BlockRecord& b = r.blocks[i];
    blocks += i ? ",\n    {" : "\n    {";
    blocks += "\"index\": " + std::to_string(b.index);
    blocks += ", \"checksum_received\": " + Hex8(b.checksumReceived);
    // An incomplete block has no checksum of its own to show, and null keeps the field's default
    // of 0 from looking like a computed result.
    blocks += ", \"checksum_computed\": " + (b.complete ? Hex8(b.checksumComputed) : std::string("null"));
    blocks += ", \"checksum_matched\": " + Bool(b.checksumMatched);
    blocks += ", \"image_matched\": " + Tristate(b.imageMatched);
    blocks += ", \"bytes_received\": " + std::to_string(b.bytesReceived);
    blocks += ", \"start_s\": " + Real(b.start) + ", \"end_s\": " + Real(b.end) + "}";
  }
  blocks += r.blocks.empty() ? "]" : "\n  ]";
  field("blocks", blocks);
  field("image_matched", Tristate(r.imageMatched));
  field("violations", List(r.violations));
  field("final_message", r.finalMessage.empty() ? "null" : Quote(r.finalMessage));
  // The fault and its block count share one string, for example "early-success 3".
  field("fault", r.fault == Fault::None
                     ? "null"
                     : Quote(std::string(FaultName(r.fault)) + " " + std::to_string(r.faultBlocks)));
  field("fault_injected", Bool(r.faultInjected));
  field("second_start_ok", Bool(r.secondStartOk));
  field("repeat_banner", Bool(r.repeatBanner));
  field("restarted_after_blocks", Count(r.restartedAfterBlocks));
  field("noise", List(r.noise));
  field("bytes_after_end", std::to_string(r.bytesAfterEnd));
  field("closed_by", r.closedBy.empty() ? "null" : Quote(r.closedBy));
  field("duration_s", Real(r.duration));
  field("exit_code", std::to_string(r.exitCode), true);
  return j + "}\n";
}

}  // namespace bootsim
