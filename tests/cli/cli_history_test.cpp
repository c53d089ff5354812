// qelt5-update's update history end to end: lines appended by runs at once, where they go, and
// the table that --show-history prints.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_processes.h"
#include "stand_in_firmware.h"

namespace {

// Every line of the history, each parsed strictly (a torn or interleaved line fails the parse),
// each with its schema first.
std::vector<nlohmann::json> Lines(const std::string& path) {
  std::istringstream text(ReadFile(path));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(text, line);) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    EXPECT_EQ(line.rfind("{\"schema\": 1, ", 0), 0u) << line;
    if (nlohmann::json::accept(line)) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

std::string HostName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

TEST(History, TwoRunsAtOnceAppendOneWholeLinePerInstrument) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  const std::string bytes = StandInFirmware(kBaseFile, kTwoBlockFile);
  const std::string sha256 = Sha256Of(bytes);
  ScratchDir shared;
  const std::string history = shared / "history.jsonl";
  // Two runs of three instruments each, with the same images: their lines come at about the same time.
  std::vector<std::unique_ptr<Simulator>> instruments;
  std::vector<std::unique_ptr<UpdateRun>> runs;
  std::set<std::string> devices;
  for (int run = 0; run < 2; ++run) {
    std::map<int, std::string> ports;
    for (int port = 1; port <= 3; ++port) {
      instruments.push_back(std::make_unique<Simulator>(std::vector<std::string>{"--firmware", firmware / kBaseFile}, kScale));
      ports[port] = instruments.back()->Port();
      devices.insert(instruments.back()->Port());
    }
    runs.push_back(std::make_unique<UpdateRun>(
        std::vector<std::string>{"--all", "--wait", "3", "--firmware-dir", firmware.Path(), "--history", history}, ports,
        kScale));
  }
  for (const auto& run : runs) EXPECT_EQ(run->Wait(), 0) << run->Output() << run->Errors();
  for (const auto& instrument : instruments) EXPECT_EQ(instrument->Wait(), 0) << instrument->Errors();

  const std::vector<nlohmann::json> lines = Lines(history);
  ASSERT_EQ(lines.size(), 6u) << ReadFile(history);
  std::set<std::string> seen;
  for (const nlohmann::json& line : lines) {
    EXPECT_EQ(line["schema"], 1);
    EXPECT_EQ(line["program"], "qelt5-update");
    EXPECT_EQ(line["version"], "1.07");
    EXPECT_EQ(line["front_end"], "command line");
    EXPECT_EQ(line["host"], HostName());
    EXPECT_TRUE(line["port"].get<int>() >= 1 && line["port"].get<int>() <= 3) << line;
    seen.insert(line["device"].get<std::string>());
    EXPECT_EQ(line["banner"].get<std::string>().rfind("Qelt5 Bootloader v1.07", 0), 0u) << line;
    EXPECT_EQ(line["model"], "base");
    EXPECT_TRUE(line["pack"].is_null());
    EXPECT_EQ(line["firmware"]["file"], firmware / kBaseFile);
    EXPECT_EQ(line["firmware"]["size"], kTwoBlockFile);
    EXPECT_EQ(line["firmware"]["sha256"], sha256);
    EXPECT_EQ(line["blocks_sent"], 2);
    EXPECT_EQ(line["blocks_total"], 2);
    EXPECT_EQ(line["outcome"], "success");
    EXPECT_EQ(line["reason"], "successful update");
    EXPECT_LE(line["start"].get<std::string>(), line["end"].get<std::string>());
    EXPECT_GT(line["duration_s"].get<double>(), 0.0);
  }
  EXPECT_EQ(seen, devices);

  // The last four, newest last, under a heading; no port is touched.
  UpdateRun show({"--show-history", "4", "--history", history}, {}, kScale);
  EXPECT_EQ(show.Wait(10), 0) << show.Errors();
  std::istringstream table(show.Output());
  std::vector<std::string> rows;
  for (std::string row; std::getline(table, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 5u) << show.Output();
  EXPECT_EQ(rows[0].rfind("start (UTC)", 0), 0u) << rows[0];
  const std::string lastDevice = lines.back()["device"];
  EXPECT_NE(rows[4].find(lastDevice), std::string::npos) << show.Output();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (const char* word : {"command line", "base", kBaseFile.c_str(), "success", "successful update"}) {
      EXPECT_NE(rows[i].find(word), std::string::npos) << word << " in " << rows[i];
    }
  }
}

struct WhereCase {
  const char* name;
  std::vector<std::string> arguments;
  bool historyIsAFolder;  // --history names a folder, which no line can be appended to
  bool defaultLine;       // a line lands in the user's history
};

void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

class HistoryPlace : public testing::TestWithParam<WhereCase> {};

// Wherever the line goes, or cannot go, the update's outcome and exit status stay as they are.
TEST_P(HistoryPlace, TheLineGoesWhereTheOptionsSay) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  ScratchDir folder;
  std::vector<std::string> arguments = {"--firmware-dir", firmware.Path(), "--wait", "20"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  if (GetParam().historyIsAFolder) arguments.insert(arguments.end(), {"--history", folder.Path()});
  UpdateRun run(arguments, {{1, instrument.Port()}}, kScale);

  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_EQ(Text(run.Report()["instruments"].toArray()[0].toObject()["outcome"]), "success");
  EXPECT_EQ(std::filesystem::exists(run.HistoryPath()), GetParam().defaultLine);
  if (GetParam().defaultLine) {
    EXPECT_EQ(Lines(run.HistoryPath()).size(), 1u);
  }
  const std::string warning = "qelt5-update: cannot write the history " + folder.Path() + ": ";
  EXPECT_EQ(run.Errors().find(warning) != std::string::npos, GetParam().historyIsAFolder) << run.Errors();
}

INSTANTIATE_TEST_SUITE_P(, HistoryPlace,
                         testing::Values(WhereCase{"InTheUsersStateFolder", {}, false, true},
                                         WhereCase{"NoHistory", {"--no-history"}, false, false},
                                         WhereCase{"AFolderInItsPlaceIsAWarning", {}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(History, ShowingAHistoryThatIsNotThereOrCannotBeRead) {
  ScratchDir scratch;
  UpdateRun missing({"--show-history"}, {}, kScale);
  EXPECT_EQ(missing.Wait(10), 0) << missing.Errors();
  EXPECT_NE(missing.Output().find("no update in the history " + missing.HistoryPath() + " yet"), std::string::npos)
      << missing.Output();
  UpdateRun folder({"--show-history", "--history", scratch.Path()}, {}, kScale);
  EXPECT_EQ(folder.Wait(10), 2);
  EXPECT_NE(folder.Errors().find("cannot read the history " + scratch.Path()), std::string::npos) << folder.Errors();
}

// Another program holds the history's lock and never lets go: the run waits for it a few
// seconds, says so once, and keeps its outcome and status; a Ctrl+C during that wait ends it
// at once.
TEST(History, ALockHeldByAnotherProgramIsWaitedForAFewSecondsOnly) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  ScratchDir shared;
  const std::string history = shared / "history.jsonl";
  const int holder = open(history.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  Simulator first({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun bounded({"--firmware-dir", firmware.Path(), "--history", history}, {{1, first.Port()}}, kScale);
  EXPECT_EQ(bounded.Wait(30), 0) << bounded.Output() << bounded.Errors();
  EXPECT_EQ(first.Wait(), 0) << first.Errors();
  EXPECT_EQ(Text(bounded.Report()["instruments"].toArray()[0].toObject()["outcome"]), "success");
  const std::string warning = "qelt5-update: cannot write the history " + history + ": ";
  const std::size_t said = bounded.Errors().find(warning);
  EXPECT_NE(said, std::string::npos) << bounded.Errors();
  EXPECT_EQ(bounded.Errors().find(warning, said + 1), std::string::npos) << bounded.Errors();

  Simulator second({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun interrupted({"--firmware-dir", firmware.Path(), "--history", history}, {{1, second.Port()}}, kScale);
  ASSERT_TRUE(interrupted.WaitForOutput("success (successful update)", 20)) << interrupted.Output();
  interrupted.Interrupt();
  // Well within the lock's wait: the run does not sit it out.
  EXPECT_NE(interrupted.Wait(3), -1) << interrupted.Output() << interrupted.Errors();
  EXPECT_EQ(second.Wait(), 0) << second.Errors();
  EXPECT_EQ(Text(interrupted.Report()["instruments"].toArray()[0].toObject()["outcome"]), "success");
  close(holder);
  EXPECT_EQ(ReadFile(history), "");
}

// A FIFO given as the history to show is refused, never waited on for a writer.
TEST(History, ShowingAFifoIsRefused) {
  ScratchDir scratch;
  const std::string fifo = scratch / "history.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  UpdateRun show({"--show-history", "--history", fifo}, {}, kScale);
  EXPECT_EQ(show.Wait(10), 2) << show.Output();
  EXPECT_NE(show.Errors().find("cannot read the history " + fifo + ": it is not a regular file"), std::string::npos)
      << show.Errors();
}

// What the instrument sends is never written raw where a terminal or console shows it: its
// control characters, C1 ones (U+009B is CSI) included, are escaped in every JSON and shown as
// '?' in the table.
TEST(History, ReceivedControlCharactersNeverReachTheOutputRaw) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile, "--banner", "Qelt5 Bootloader v1.07 \x9B" "2J\x1B]0;x\x07\x85"},
                       kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--events", "-", "--verbose"}, {{1, instrument.Port()}}, kScale);
  EXPECT_EQ(run.Wait(), 0) << run.Output() << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  // --verbose shows the banner as it came, every control as '?'.
  EXPECT_NE(run.Errors().find("COM1: Qelt5 Bootloader v1.07 ?2J?]0;x??\n"), std::string::npos) << run.Errors();
  EXPECT_NE(run.Errors().find("\nCOM1: Number of blocks to transfer"), std::string::npos) << run.Errors();
  UpdateRun show({"--show-history", "--history", run.HistoryPath()}, {}, kScale);
  EXPECT_EQ(show.Wait(10), 0) << show.Errors();

  const std::map<std::string, std::string> outputs = {{"standard output", run.Output()},
                                                      {"standard error", run.Errors()},
                                                      {"report", ReadFile(run.ReportPath())},
                                                      {"history", ReadFile(run.HistoryPath())},
                                                      {"table", show.Output()}};
  for (const auto& [name, text] : outputs) {
    for (const std::string raw : {"\x1B", "\x07", "\x9B", "\x85"}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << name << ": " << text;
    }
  }
  for (const char* name : {"standard output", "report", "history"}) {
    EXPECT_NE(outputs.at(name).find("\\u009B2J\\u001B]0;x\\u0007\\u0085"), std::string::npos)
        << name << ": " << outputs.at(name);
  }
}

}  // namespace
