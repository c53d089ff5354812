// The update history's line, its append, and its reader for the table of qelt5-update.
#include "core/history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/state_files.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace {

// A line longer than this is no record of ours: it is skipped unread.
constexpr std::size_t kLongestLine = 64 * 1024;

std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// No field of a row is kept longer than this: the rows kept stay small whatever the lines hold.
constexpr std::size_t kLongestField = 256;

// `text` cut to kLongestField bytes, on a character's boundary.
std::string Capped(std::string text) {
  if (text.size() > kLongestField) {
    std::size_t end = kLongestField - 3;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += "...";
  }
  return text;
}

// What a field of a parsed line holds: a text or a number, else the default.
std::string FullTextOf(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}
std::string TextOf(const nlohmann::json& object, const char* name) { return Capped(FullTextOf(object, name)); }
double NumberOf(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<HistoryRow> RowOf(const std::string& line) {
  const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("schema")) return std::nullopt;
  HistoryRow row;
  row.start = TextOf(record, "start");
  // "2026-12-15T13:09:01.250Z" as "2026-12-15 13:09:01": the heading says UTC.
  if (row.start.size() >= 19 && row.start[10] == 'T') row.start = row.start.substr(0, 10) + " " + row.start.substr(11, 8);
  row.frontEnd = TextOf(record, "front_end");
  const double port = NumberOf(record, "port");
  row.port = port >= 0 && port <= 999 ? static_cast<int>(port) : 0;
  row.device = TextOf(record, "device");
  row.model = TextOf(record, "model");
  if (const std::string pack = TextOf(record, "pack"); !pack.empty()) row.model += " " + pack;
  if (const auto firmware = record.find("firmware"); firmware != record.end() && firmware->is_object()) {
    row.firmware = Capped(FileName(FullTextOf(*firmware, "file")));
  }
  row.outcome = TextOf(record, "outcome");
  row.reason = TextOf(record, "reason");
  row.durationSeconds = NumberOf(record, "duration_s");
  return row;
}

// The text for the terminal: control characters (an escape sequence, a newline, a C1 CSI) as '?'.
std::string Shown(const std::string& text) { return Printable(text); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ContainsIgnoreCase(a, b);
}

// Characters, not bytes: a UTF-8 continuation byte starts none.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string PackJson(const HistoryEntry& entry) {
  return entry.pack >= 0 && entry.pack < kPackCount ? JsonString(kPackNames[entry.pack]) : "null";
}

std::string FirmwareJson(const HistoryEntry& entry) {
  return "{\"file\": " + OrNull(entry.firmwarePath) + ", \"size\": " +
         (entry.firmwareSize >= 0 ? std::to_string(entry.firmwareSize) : "null") + ", \"sha256\": " +
         OrNull(entry.firmwareSha256) + "}";
}

std::string HistoryLine(const HistoryEntry& entry) {
  std::string line = "{\"schema\": " + std::to_string(kHistorySchema);
  auto field = [&line](const char* name, const std::string& value) {
    line += std::string(", \"") + name + "\": " + value;
  };
  field("start", JsonString(IsoUtc(entry.start)));
  field("end", JsonString(IsoUtc(entry.end)));
  field("program", JsonString(entry.program));
  field("version", JsonString(kProgramVersion));
  field("front_end", JsonString(entry.frontEnd));
  field("host", JsonString(entry.host));
  field("port", std::to_string(entry.port));
  field("device", JsonString(entry.device));
  field("banner", JsonString(Latin1ToUtf8(entry.banner)));
  field("model", JsonString(ModelText(entry.variant)));
  field("pack", PackJson(entry));
  field("firmware", FirmwareJson(entry));
  field("blocks_sent", std::to_string(entry.blocksSent));
  field("blocks_total", std::to_string(entry.blocksTotal));
  field("outcome", JsonString(OutcomeText(entry.outcome)));
  field("reason", JsonString(ReasonText(entry.reason)));
  field("duration_s", Fixed(entry.durationSeconds, 3));
  return line + "}";
}

std::string DefaultHistoryPath() { return Utf8OfPath(PathFromUtf8(UserStateDir()) / "history.jsonl"); }

int AppendHistory(const std::string& path, const HistoryEntry& entry, std::string& reason, double lockWaitSeconds,
                  const std::function<bool()>& giveUp) {
  return AppendLine(path, HistoryLine(entry), reason, lockWaitSeconds, giveUp);
}

HistoryListing ReadHistory(const std::string& path, std::size_t count) {
  HistoryListing listing;
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    listing.status = HistoryListing::kNone;
    return listing;
  }
  if (error || std::filesystem::is_directory(status)) {
    listing.status = HistoryListing::kUnreadable;
    listing.reason = error ? error.message() : "it is a folder";
    return listing;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    // A FIFO or a device would be waited on, or read without end.
    listing.status = HistoryListing::kUnreadable;
    listing.reason = "it is not a regular file";
    return listing;
  }
  const File input = OpenFile(path, "rb");
  if (!input) {
    listing.status = HistoryListing::kUnreadable;
    listing.reason = "it cannot be opened: check its permissions";
    return listing;
  }
  std::deque<HistoryRow> last;
  // Read in pieces, never more than kLongestLine of one line kept: a line longer than that is
  // passed over to its end unread, so a huge file (or one huge line) costs no more memory.
  std::string line;
  bool overlong = false;
  auto endLine = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file carried through Windows
    if (overlong) {
      ++listing.skipped;
    } else if (!line.empty()) {
      if (std::optional<HistoryRow> row = RowOf(line)) {
        last.push_back(std::move(*row));
        if (last.size() > count) last.pop_front();
      } else {
        ++listing.skipped;
      }
    }
    line.clear();
    overlong = false;
  };
  std::vector<char> piece(64 * 1024);
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), input.get());
    for (std::size_t at = 0; at < got;) {
      const char* start = piece.data() + at;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', got - at));
      const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - start) : got - at;
      if (!overlong) {
        if (line.size() + length > kLongestLine + 1) {  // + 1: room for a CR before the newline
          overlong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(start, length);
        }
      }
      at += length;
      if (newline != nullptr) {
        endLine();
        ++at;
      }
    }
    if (got < piece.size()) break;
  }
  const bool failed = std::ferror(input.get()) != 0;
  if (!line.empty() || overlong) endLine();
  if (failed) {
    listing.status = HistoryListing::kUnreadable;
    listing.reason = "it could not be read to its end";
    return listing;
  }
  listing.rows.assign(std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
  return listing;
}

std::string HistoryTable(const std::vector<HistoryRow>& rows) {
  std::vector<std::vector<std::string>> cells = {
      {"start (UTC)", "front end", "port", "device", "model", "firmware", "outcome", "reason", "duration"}};
  for (const HistoryRow& row : rows) {
    const std::string port = "COM" + std::to_string(row.port);
    // On Windows the device is the port's own name: said once, in the port's column.
    const bool samePort = EqualIgnoringCase(row.device, port) || EqualIgnoringCase(row.device, "\\\\.\\" + port);
    cells.push_back({Shown(row.start), Shown(row.frontEnd), port, samePort ? "-" : Shown(row.device),
                     Shown(row.model), Shown(row.firmware), Shown(row.outcome), Shown(row.reason),
                     Fixed(row.durationSeconds, 1) + " s"});
  }
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (std::size_t column = 0; column < line.size(); ++column) widths[column] = std::max(widths[column], Width(line[column]));
  }
  std::string table;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t column = 0; column < line.size(); ++column) {
      text += line[column];
      if (column + 1 < line.size()) text.append(widths[column] - Width(line[column]) + 2, ' ');
    }
    table += text + "\n";
  }
  return table;
}
