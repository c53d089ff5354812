// What qelt5-update's records say when a run ends in an awkward way: Ctrl+C at the edges of an
// update, SIGTERM and SIGHUP, a second "START OK", a stream nobody reads, a full disk, the
// file-size limit, and a terminal that the progress shares with the events.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_processes.h"

namespace {

using Json = nlohmann::json;
constexpr int kBlock = 32768;

// The JSON objects among `text`'s lines (other lines, such as the progress on a shared terminal,
// are left out); a line that starts as an object must be one whole.
std::vector<Json> EventLines(const std::string& text) {
  std::vector<Json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() != '{') continue;
    try {
      events.push_back(Json::parse(line));
    } catch (const Json::exception&) {
      ADD_FAILURE() << "not one JSON object: " << line;
    }
  }
  return events;
}

std::vector<int> Percents(const std::vector<Json>& events) {
  std::vector<int> percents;
  for (const Json& event : events) {
    if (event["event"] == "progress") percents.push_back(event["percent"]);
  }
  return percents;
}

// --- Ctrl+C at the edges of an update ---------------------------------------------------------------

// Ctrl+C once the banner has bound the port, in the pause before "START" (0.5 s at this scale):
// the instrument never got "START", and every record says so.
TEST(CtrlC, InThePauseBeforeStartIsNotStartedInEveryRecord) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--events", "-"}, {{1, instrument.Port()}}, "5",
                StandardOutput::kPipe);
  std::string stream;
  const auto bound = run.NextLine(20);
  ASSERT_TRUE(bound && bound->find("\"bound\"") != std::string::npos) << run.Errors();
  run.Interrupt();
  stream = *bound + "\n" + run.RestOfOutput(20);

  EXPECT_EQ(run.Wait(10), 130) << run.Errors();
  const QJsonObject update = OnlyInstrument(run.Report());
  EXPECT_EQ(Text(update["outcome"]), "not started");
  EXPECT_EQ(Text(update["reason"]), "interrupted");
  EXPECT_EQ(run.Report()["exit_status"].toInt(), 130);
  const std::vector<Json> events = EventLines(stream);
  EXPECT_EQ(Shape(events), "bound outcome") << stream;
  if (!events.empty()) {
    EXPECT_EQ(events.back()["outcome"], "not started");
  }
  const Json line = Json::parse(ReadFile(run.HistoryPath()));
  EXPECT_EQ(line["outcome"], "not started");
  EXPECT_EQ(line["reason"], "interrupted");
  instrument.Terminate();
  EXPECT_FALSE(instrument.Report()["start_received"].toBool());
}

// The update has succeeded while --all still waits for more instruments: a Ctrl+C then ends the
// wait and interrupts nothing.
TEST(CtrlC, AfterEveryUpdateHasEndedLeavesTheOutcomesStatus) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--all", "--wait", "60", "--firmware-dir", firmware.Path()}, {{1, instrument.Port()}}, kScale);
  ASSERT_TRUE(run.WaitForOutput("success (successful update)", 20)) << run.Output() << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  run.Interrupt();

  EXPECT_EQ(run.Wait(10), 0) << run.Output() << run.Errors();
  EXPECT_EQ(run.Report()["exit_status"].toInt(), 0);
  EXPECT_EQ(Text(OnlyInstrument(run.Report())["outcome"]), "success");
}

// --- SIGTERM and SIGHUP -----------------------------------------------------------------------------

class Termination : public testing::TestWithParam<int> {};

// Mid-block, as a second Ctrl+C: the update is interrupted and every record is written. Until the
// run ends, the report's path keeps the last report whole.
TEST_P(Termination, InterruptsTheUpdateAndWritesEveryRecord) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  const std::string report = firmware / "report.json";
  std::ofstream(report) << "{\"last\": true}\n";
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  // A slower scale for the loader alone: a block's 128 paced chunks take about 1.3 s.
  UpdateRun run({"--station", "--firmware-dir", firmware.Path(), "--json", report, "--events", firmware / "events"},
                {{1, instrument.Port()}}, "0.2");
  ASSERT_TRUE(run.WaitForOutput("base: programming", 20)) << run.Output() << run.Errors();
  EXPECT_EQ(ReadFile(report), "{\"last\": true}\n");
  run.Signal(GetParam());

  EXPECT_EQ(run.Wait(10), 130) << run.Output() << run.Errors();
  const QJsonObject update = OnlyInstrument(QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(report))).object());
  EXPECT_EQ(Text(update["outcome"]), "failure");
  EXPECT_EQ(Text(update["reason"]), "interrupted");
  const Json line = Json::parse(ReadFile(run.HistoryPath()));
  EXPECT_EQ(line["reason"], "interrupted");
  const std::vector<Json> events = EventLines(ReadFile(firmware / "events"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["reason"], "interrupted");
  EXPECT_NE(run.Output().find("COM1"), std::string::npos) << run.Output();  // the result line
  for (const auto& entry : std::filesystem::directory_iterator(firmware.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
  instrument.Wait();
  EXPECT_EQ(Text(instrument.Report()["closed_by"]), "loader");
}

INSTANTIATE_TEST_SUITE_P(, Termination, testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Sigterm" : "Sighup"); });

// --- a second "START OK" ----------------------------------------------------------------------------

// After 2 of 4 blocks the instrument starts again: every block sent has its progress, the restarted
// ones counting again from the start, and the terminal line shows the bytes and the percentage of
// the transfer under way.
TEST(SecondStartOk, MidTransferEveryBlockHasItsProgressAndTheLineIsCurrent) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, 3 * kBlock + 100);
  Simulator instrument({"--firmware", firmware / kBaseFile, "--second-start-ok-after-blocks", "2"}, kScale);
  // Slow enough for several redraws while the restarted blocks go out.
  UpdateRun run({"--firmware-dir", firmware.Path(), "--events", firmware / "events"}, {{1, instrument.Port()}}, "0.03",
                StandardOutput::kTerminal);
  const std::string terminal = run.RestOfOutput(60);

  EXPECT_EQ(run.Wait(10), 0) << terminal;
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  EXPECT_EQ(instrument.Report()["restarted_after_blocks"].toInt(), 2);
  const std::vector<Json> events = EventLines(ReadFile(firmware / "events"));
  EXPECT_EQ(Shape(events),
            "bound starting erasing programming progress progress erasing programming progress progress progress "
            "progress finished outcome");
  EXPECT_EQ(Percents(events), (std::vector<int>{25, 50, 25, 50, 75, 100}));
  if (!events.empty()) {
    EXPECT_EQ(events.back()["bytes_sent"], 4 * kBlock);
  }

  // Every line drawn shows the percentage of the bytes it shows.
  const std::regex status(R"((\d+) %  (\d+) KB)");
  int lines = 0;
  for (auto match = std::sregex_iterator(terminal.begin(), terminal.end(), status); match != std::sregex_iterator();
       ++match, ++lines) {
    const long percent = std::stol((*match)[1]);
    const long kilobytes = std::stol((*match)[2]);
    EXPECT_EQ(percent, kilobytes * 1024 * 100 / (4 * kBlock)) << match->str();
  }
  EXPECT_GT(lines, 3) << terminal;
}

// --- the event stream's reader, the disk ------------------------------------------------------------

// A reader that stops reading for good: the run still ends, the stream with one note, after the
// updates that it held no more than before.
TEST(Ending, AStreamNobodyReadsEndsWithOneNoteAndTheRunExits) {
  const int count = 6;
  const int blocks = 5;
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, (blocks - 1) * kBlock + 100);
  std::map<int, std::string> ports;
  const auto instruments = Instruments(count, firmware / kBaseFile, ports);
  UpdateRun run({"--all", "--wait", "3", "--firmware-dir", firmware.Path(), "--events", "-"}, ports, kScale,
                StandardOutput::kPipe);
  ASSERT_TRUE(run.LimitPipe(4096));

  EXPECT_EQ(run.Wait(60), 0) << run.Errors();
  const std::string errors = run.Errors();
  const std::string note = "the event stream on standard output is not being read: it ends here";
  EXPECT_NE(errors.find(note), std::string::npos) << errors;
  EXPECT_EQ(errors.find(note), errors.rfind(note)) << errors;
  EXPECT_EQ(run.Report()["instruments"].toArray().size(), count);
  EXPECT_EQ(run.Report()["exit_status"].toInt(), 0);
}

TEST(Ending, AReportOnAFullStandardOutputIsAFailureToWrite) {
  UpdateRun run({"--json", "-", "--wait", "0.5"}, {}, kScale, StandardOutput::kFull);
  EXPECT_EQ(run.Wait(10), 3);
  EXPECT_NE(run.Errors().find("the report on standard output could not be written whole"), std::string::npos)
      << run.Errors();
}

// The file-size limit reached by the history's line: a warning, and the run goes on to its report
// and its results.
TEST(Ending, TheFileSizeLimitIsAWarningNotAnEnd) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  const std::string history = firmware / "history.jsonl";
  const std::size_t filled = 16384;
  std::ofstream(history) << std::string(filled - 1, 'x') << "\n";
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--history", history}, {{1, instrument.Port()}}, kScale);
  ASSERT_TRUE(run.LimitFileSize(filled));  // the line cannot begin: SIGXFSZ, unless ignored

  EXPECT_EQ(run.Wait(), 0) << run.Output() << run.Errors();
  EXPECT_NE(run.Errors().find("cannot write the history " + history), std::string::npos) << run.Errors();
  EXPECT_EQ(Text(OnlyInstrument(run.Report())["outcome"]), "success");
  EXPECT_NE(run.Output().find("COM1  " + instrument.Port() + "  base  success"), std::string::npos) << run.Output();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
}

// --- one terminal for the events and the progress ---------------------------------------------------

// The events on the terminal that the progress uses: no redraw moves back over them, and every
// event is there whole.
TEST(SharedTerminal, TheProgressGoesLineByLineBelowTheEvents) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--events", "-"}, {{1, instrument.Port()}}, kScale,
                StandardOutput::kTerminal);
  const std::string terminal = run.RestOfOutput(30);

  EXPECT_EQ(run.Wait(10), 0) << terminal;
  EXPECT_FALSE(std::regex_search(terminal, std::regex("\x1b\\[[0-9]*A"))) << "a redraw moved up:\n" << terminal;
  EXPECT_EQ(Shape(EventLines(terminal)), "bound starting erasing programming progress progress finished outcome")
      << terminal;
  EXPECT_NE(terminal.find("base: programming"), std::string::npos) << terminal;
}

// A terminal that cannot move its cursor (TERM=dumb) gets the lines of a log, a line per block
// included, and no control sequence; with --quiet, the results only.
TEST(DumbTerminal, GetsPlainLinesAndNoCursorMovement) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
    ScratchDir firmware;
    WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
    Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
    std::vector<std::string> arguments = {"--firmware-dir", firmware.Path()};
    if (quiet) arguments.push_back("--quiet");
    UpdateRun run(arguments, {{1, instrument.Port()}}, kScale, StandardOutput::kTerminal, {{"TERM", "dumb"}});
    const std::string terminal = run.RestOfOutput(30);

    EXPECT_EQ(run.Wait(10), 0) << terminal;
    EXPECT_EQ(terminal.find('\x1b'), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("COM1: block 2 of 2, 100 %, 64.0 KB, ") == std::string::npos, quiet) << terminal;
    EXPECT_EQ(terminal.find("base: programming") == std::string::npos, quiet) << terminal;
    EXPECT_NE(terminal.find("COM1  " + instrument.Port() + "  base  success"), std::string::npos) << terminal;
    EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  }
}

}  // namespace
