// qelt5-update's update history end to end: lines appended by runs at once, where they go, and
// the table that --show-history prints.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <nlohmann/json.hpp>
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

}  // namespace
