// The history's line and its reader: a record of awkward bytes stays one valid JSON line with
// every field, and the reader skips what is not a record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <string>

#include "bootsim_child.h"
#include "core/history.h"
#include "text/utf8.h"

namespace {

HistoryEntry AwkwardEntry() {
  HistoryEntry entry;
  entry.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{13} +
                std::chrono::milliseconds{541250};
  entry.end = entry.start + std::chrono::milliseconds{63250};
  entry.program = "qelt5-update";
  entry.frontEnd = "command line";
  entry.host = "bench \"3\"";
  entry.port = 7;
  entry.device = "/dev/serial/by-id/usb-\xE9t\xE9";  // a Latin-1 name, not UTF-8
  entry.banner = "\x01Qelt5-B Bootloader v1.00 \xB0\r\n";
  entry.variant = kVariantB;
  entry.pack = 1;
  entry.firmwarePath = "/firmware/\xE6\x97\xA5\xE6\x9C\xAC/K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin";  // 日本
  entry.firmwareSize = 70000;
  entry.firmwareSha256 = std::string(64, 'a');
  entry.blocksSent = 1;
  entry.blocksTotal = 3;
  entry.outcome = Outcome::kFailure;
  entry.reason = EndReason::kLinkLost;
  entry.durationSeconds = 63.25;
  return entry;
}

TEST(HistoryLine, AnAwkwardRecordIsOneValidLineWithEveryField) {
  const std::string line = HistoryLine(AwkwardEntry());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.rfind("{\"schema\": 1, ", 0), 0u) << line;
  const nlohmann::json record = nlohmann::json::parse(line);  // throws on bad JSON or bad UTF-8
  const nlohmann::json expected = {
      {"schema", 1},
      {"start", "2026-12-15T13:09:01.250Z"},
      {"end", "2026-12-15T13:10:04.500Z"},
      {"program", "qelt5-update"},
      {"version", "1.07"},
      {"front_end", "command line"},
      {"host", "bench \"3\""},
      {"port", 7},
      {"device", "/dev/serial/by-id/usb-\xC3\xA9t\xC3\xA9"},
      {"banner", "\x01Qelt5-B Bootloader v1.00 \xC2\xB0\r\n"},
      {"model", "B"},
      {"pack", "de"},
      {"firmware",
       {{"file", "/firmware/\xE6\x97\xA5\xE6\x9C\xAC/K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin"},
        {"size", 70000},
        {"sha256", std::string(64, 'a')}}},
      {"blocks_sent", 1},
      {"blocks_total", 3},
      {"outcome", "failure"},
      {"reason", "link lost"},
      {"duration_s", 63.25},
  };
  EXPECT_EQ(record, expected) << line;

  // A bound instrument refused before "START": no pack, no file, nulls where nothing is known.
  HistoryEntry refused;
  refused.outcome = Outcome::kNotStarted;
  refused.reason = EndReason::kNoPack;
  const nlohmann::json none = nlohmann::json::parse(HistoryLine(refused));
  EXPECT_TRUE(none["pack"].is_null());
  EXPECT_EQ(none["firmware"], (nlohmann::json{{"file", nullptr}, {"size", nullptr}, {"sha256", nullptr}}));
  EXPECT_EQ(none["outcome"], "not started");
  EXPECT_EQ(none["reason"], "no language pack");
}

TEST(HistoryReader, SkipsWhatIsNotARecordAndKeepsTheLastOnes) {
  ScratchDir scratch;
  const std::string path = scratch / "history.jsonl";
  HistoryEntry entry = AwkwardEntry();
  {
    std::ofstream file(path, std::ios::binary);
    for (int port = 1; port <= 4; ++port) {
      entry.port = port;
      const std::string line = HistoryLine(entry);
      // A line torn by a power cut, later ended by the next append, and one of no record at all.
      if (port == 2) file << line.substr(0, line.size() / 2) << "\n";
      if (port == 3) file << "[1, 2]\n\n";
      file << line << "\n";
    }
    file << "{\"schema\": 1, \"start\": \"2026";  // torn at the end
  }
  const HistoryListing listing = ReadHistory(path, 3);
  ASSERT_EQ(listing.status, HistoryListing::kRead);
  EXPECT_EQ(listing.skipped, 3);
  ASSERT_EQ(listing.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(listing.rows[i].port, static_cast<int>(i) + 2);
  const HistoryRow& row = listing.rows.back();
  EXPECT_EQ(row.start, "2026-12-15 13:09:01");
  EXPECT_EQ(row.model, "B de");
  EXPECT_EQ(row.firmware, "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin");
  EXPECT_EQ(row.reason, "link lost");

  EXPECT_EQ(ReadHistory(scratch / "none.jsonl", 3).status, HistoryListing::kNone);
  EXPECT_EQ(ReadHistory(scratch.Path(), 3).status, HistoryListing::kUnreadable);
}

TEST(HistoryTable, ShowsControlCharactersOfTheFileAsQuestionMarks) {
  HistoryRow row;
  row.device = "/dev/\x1b[2Jtty";
  row.frontEnd = "window";
  // C1 controls, as a history line's \u009B and \u0085 read back give them: U+009B is CSI.
  row.firmware = "K\xC2\x9B" "2J\xC2\x85.bin";
  row.model = "B \xC3\xA9";  // a character past them stays
  const std::string table = HistoryTable({row});
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_NE(table.find("/dev/?[2Jtty"), std::string::npos) << table;
  EXPECT_NE(table.find("K?2J?.bin"), std::string::npos) << table;
  EXPECT_NE(table.find("B \xC3\xA9"), std::string::npos) << table;
  EXPECT_EQ(table.rfind("start (UTC)", 0), 0u) << table;
}

// On Windows the device is the port's own name: the table says it once.
TEST(HistoryTable, ShowsAWindowsPortOnce) {
  HistoryRow windows;
  windows.port = 22;
  windows.device = "COM22";
  HistoryRow mapped = windows;
  mapped.device = "\\\\.\\com22";
  HistoryRow posix = windows;
  posix.device = "/dev/ttyUSB0";
  HistoryRow other = windows;
  other.device = "COM2";
  const std::string table = HistoryTable({windows, mapped, posix, other});
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 5u) << table;
  for (int i : {1, 2}) {
    EXPECT_EQ(lines[i].find("COM22"), lines[i].rfind("COM22")) << lines[i];
    EXPECT_EQ(ContainsIgnoreCase(lines[i], "\\\\.\\"), false) << lines[i];
  }
  EXPECT_NE(lines[3].find("/dev/ttyUSB0"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("COM2 "), lines[4].find("COM22")) << lines[4];
  EXPECT_NE(lines[4].find(" COM2 "), std::string::npos) << lines[4];
}

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A history whose lines are no records of ours costs no more memory than a small one: a 48 MB
// line is passed over without being read whole.
TEST(HistoryReader, MemoryStaysBoundedWhateverTheLines) {
  ScratchDir scratch;
  const std::string path = scratch / "history.jsonl";
  HistoryEntry entry = AwkwardEntry();
  {
    std::ofstream file(path, std::ios::binary);
    file << HistoryLine(entry) << "\n";
    const std::string piece(1 << 20, 'x');
    for (int i = 0; i < 48; ++i) file << piece;
    file << "\n" << HistoryLine(entry) << "\n";
  }
  const long before = PeakResidentKb();
  const HistoryListing listing = ReadHistory(path, 10);
  const long after = PeakResidentKb();
  EXPECT_EQ(listing.status, HistoryListing::kRead);
  EXPECT_EQ(listing.rows.size(), 2u);
  EXPECT_EQ(listing.skipped, 1);
  if (before > 0) {
    EXPECT_LT(after - before, 8 * 1024) << "peak resident grew from " << before << " KB to " << after;
  }
}

// A FIFO (or a device) given as the history is refused at once, never waited on.
TEST(HistoryReader, RefusesAFifo) {
  ScratchDir scratch;
  const std::string path = scratch / "history.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const HistoryListing listing = ReadHistory(path, 10);
  EXPECT_EQ(listing.status, HistoryListing::kUnreadable);
  EXPECT_EQ(listing.reason, "it is not a regular file");
  EXPECT_EQ(ReadHistory("/dev/zero", 10).status, HistoryListing::kUnreadable);
}

}  // namespace
