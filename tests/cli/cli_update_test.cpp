// qelt5-update end to end: the program as a child process, qelt5-bootsim children as the
// instruments (each checks every byte it receives), the exit status and both JSON reports.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <QJsonDocument>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_processes.h"
#include "platform/port_map.h"
#include "stand_in_firmware.h"

namespace {

const std::string kGermanFile = "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin";
constexpr int kBlock = 32768;

QJsonObject FirstBlock(const Simulator& simulator) { return simulator.Report()["blocks"].toArray()[0].toObject(); }

// --- the event stream -----------------------------------------------------------------------------

using Json = nlohmann::json;

// Every line of an event stream, each one whole JSON object with the fields that every event has.
std::vector<Json> EventLines(const std::string& text) {
  std::vector<Json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Json event;
    try {
      event = Json::parse(line);
    } catch (const Json::exception&) {
      ADD_FAILURE() << "not one JSON object: " << line;
      continue;
    }
    EXPECT_EQ(event["schema"], 1) << line;
    EXPECT_TRUE(event["time"].is_string() && event["time"].get<std::string>().ends_with("Z")) << line;
    EXPECT_TRUE(event["event"].is_string() && event["port"].is_number_integer()) << line;
    events.push_back(event);
  }
  return events;
}

std::vector<Json> OfPort(const std::vector<Json>& events, int port) {
  std::vector<Json> own;
  for (const Json& event : events) {
    if (event["port"] == port) own.push_back(event);
  }
  return own;
}

std::vector<Json> ProgressOf(const std::vector<Json>& events) {
  std::vector<Json> progress;
  for (const Json& event : events) {
    if (event["event"] == "progress") progress.push_back(event);
  }
  return progress;
}

// An update that began, in the order it happened: bound, the stages, `blocks` progress events
// (bytes and percent growing, the last one what the outcome counts), finished, the outcome last.
void ExpectUpdateOrder(const std::vector<Json>& events, int blocks, const std::string& outcome,
                       const std::string& reason) {
  std::string shape = "bound starting erasing programming";
  for (int i = 0; i < blocks; ++i) shape += " progress";
  ASSERT_EQ(Shape(events), shape + " finished outcome");
  std::int64_t bytes = 0;
  int percent = 0;
  for (const Json& progress : ProgressOf(events)) {
    EXPECT_GT(progress["bytes"].get<std::int64_t>(), bytes) << progress;
    EXPECT_GT(progress["percent"].get<int>(), percent) << progress;
    bytes = progress["bytes"];
    percent = progress["percent"];
  }
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1]["time"], events[i]["time"]);
  EXPECT_EQ(events.back()["outcome"], outcome);
  EXPECT_EQ(events.back()["reason"], reason);
  EXPECT_EQ(events.back()["bytes_sent"], bytes);
}

// The station never ends before Ctrl+C: every line read before it was written and flushed as it
// happened, and a reader of the pipe had it at once.
TEST(EventStream, ANormalUpdateComesLineByLineInTheOrderItHappened) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--station", "--firmware-dir", firmware.Path(), "--events", "-"}, {{1, instrument.Port()}}, kScale,
                StandardOutput::kPipe);
  std::string stream;
  while (const auto line = run.NextLine(30)) {
    stream += *line + "\n";
    if (line->find("\"outcome\"") != std::string::npos) break;
  }
  run.Interrupt();

  const std::vector<Json> events = EventLines(stream);
  ExpectUpdateOrder(events, 2, "success", "successful update");
  ASSERT_EQ(events.size(), 8u) << stream;
  EXPECT_EQ(events[0]["device"], instrument.Port());
  EXPECT_EQ(events[0]["banner"], "Qelt5 Bootloader v1.07");
  EXPECT_EQ(events[0]["model"], "base");
  const std::vector<Json> progress = ProgressOf(events);
  for (int block = 1; block <= 2; ++block) {
    const Json& after = progress[block - 1];
    EXPECT_EQ(after["bytes"], block * kBlock);
    EXPECT_EQ(after["percent"], 50 * block);
    EXPECT_EQ(after["blocks_sent"], block);
    EXPECT_EQ(after["blocks_total"], 2);
  }
  const Json& outcome = events.back();
  EXPECT_EQ(outcome["blocks_sent"], 2);
  EXPECT_EQ(outcome["blocks_total"], 2);
  EXPECT_TRUE(outcome["pack"].is_null());
  EXPECT_EQ(outcome["firmware"]["file"], firmware / kBaseFile);
  EXPECT_EQ(outcome["firmware"]["size"], kTwoBlockFile);
  EXPECT_EQ(outcome["firmware"]["sha256"], Sha256Of(StandInFirmware(kBaseFile, kTwoBlockFile)));
  EXPECT_GT(outcome["duration_s"].get<double>(), 0.0);

  EXPECT_EQ(run.Wait(10), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  // With the stream on standard output, the progress is on standard error.
  EXPECT_NE(run.Errors().find("base: programming"), std::string::npos) << run.Errors();
}

// A reader that does not read for a while (a bench program busy elsewhere) holds no update: the
// instruments are updated while the pipe is full, and the reader gets every line afterwards.
TEST(EventStream, AReaderThatDoesNotReadHoldsNoUpdate) {
  // Their events fill the pipe before the last blocks: a writer that waited for the reader would
  // keep those blocks from the instruments.
  const int count = 6;
  const int blocks = 5;
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, (blocks - 1) * kBlock + 100);
  std::map<int, std::string> ports;
  const auto instruments = Instruments(count, firmware / kBaseFile, ports);
  UpdateRun run({"--all", "--wait", "3", "--firmware-dir", firmware.Path(), "--events", "-"}, ports, kScale,
                StandardOutput::kPipe);
  ASSERT_TRUE(run.LimitPipe(4096));
  for (int port = 1; port <= count; ++port) {
    EXPECT_EQ(instruments[port - 1]->Wait(60), 0) << "COM" << port << instruments[port - 1]->Errors();
  }
  std::string stream;
  int outcomes = 0;
  while (outcomes < count) {
    const auto line = run.NextLine(30);
    if (!line) break;
    stream += *line + "\n";
    outcomes += line->find("\"outcome\"") != std::string::npos;
  }
  EXPECT_GT(stream.size(), 4096u) << "the stream fitted the pipe: it shows nothing";
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  const std::vector<Json> events = EventLines(stream);
  for (int port = 1; port <= count; ++port) {
    SCOPED_TRACE("COM" + std::to_string(port));
    ExpectUpdateOrder(OfPort(events, port), blocks, "success", "successful update");
  }
}

TEST(EventStream, AReaderThatHasGoneEndsTheStreamNotTheUpdate) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--wait", "20", "--events", "-"}, {{1, instrument.Port()}}, kScale,
                StandardOutput::kGoneReader);

  ASSERT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_EQ(Text(OnlyInstrument(run.Report())["outcome"]), "success");
  // Said once, not at every event that follows.
  const std::string errors = run.Errors();
  const std::string note = "the event stream on standard output could not be written";
  EXPECT_NE(errors.find(note), std::string::npos) << errors;
  EXPECT_EQ(errors.find(note), errors.rfind(note)) << errors;
}

TEST(UpdateRun, BaseModelSucceedsAndReportsTheFileItSent) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  const std::string bytes = StandInFirmware(kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  // The report on standard output: the progress goes to standard error.
  UpdateRun run({"--firmware-dir", firmware.Path(), "--wait", "20", "--json", "-"}, {{1, instrument.Port()}}, kScale);

  ASSERT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  EXPECT_NE(run.Errors().find("COM1 " + instrument.Port() + " base: programming"), std::string::npos) << run.Errors();
  // Standard error is a file, as a log is: a line per block.
  EXPECT_TRUE(std::regex_search(run.Errors(), std::regex("\nCOM1: block 1 of 2, 50 %, 32\\.0 KB, 00:[0-9][0-9]\n")))
      << run.Errors();
  EXPECT_TRUE(std::regex_search(run.Errors(), std::regex("\nCOM1: block 2 of 2, 100 %, 64\\.0 KB, 00:[0-9][0-9]\n")))
      << run.Errors();

  const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(run.Output())).object();
  EXPECT_EQ(report["exit_status"].toInt(), 0);
  // What wrote it, as --version says it.
  EXPECT_EQ(report["schema"].toInt(), 1);
  EXPECT_EQ(Text(report["program"]), "qelt5-update");
  EXPECT_EQ(Text(report["version"]), QELT5_VERSION);
  const QJsonObject update = OnlyInstrument(report);
  EXPECT_EQ(update["port"].toInt(), 1);
  EXPECT_EQ(Text(update["device"]), instrument.Port());
  EXPECT_EQ(Text(update["model"]), "base");
  EXPECT_TRUE(update["pack"].isNull());
  const QJsonObject file = update["firmware"].toObject();
  EXPECT_EQ(Text(file["file"]), firmware / kBaseFile);
  EXPECT_EQ(file["size"].toInt(), static_cast<int>(kTwoBlockFile));
  EXPECT_EQ(Text(file["sha256"]), Sha256Of(bytes));
  EXPECT_EQ(update["blocks_total"].toInt(), 2);
  EXPECT_EQ(update["blocks_sent"].toInt(), 2);
  EXPECT_EQ(update["bytes_sent"].toInt(), 2 * kBlock);
  EXPECT_EQ(Text(update["outcome"]), "success");
  EXPECT_EQ(Text(update["reason"]), "successful update");
  EXPECT_TRUE(Text(update["start"]).ends_with("Z"));
  EXPECT_LE(Text(update["start"]), Text(update["end"]));
  EXPECT_GT(update["duration_s"].toDouble(), 0.0);
  const QJsonArray log = update["log"].toArray();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(Text(log.first()), "Qelt5 Bootloader v1.07\r");
  EXPECT_EQ(Text(log.last()), "SUCCESSFUL UPDATE\r");
}

// An instrument that repeats its banner around "START OK", in one read: the banner does not hide
// the "START OK" beside it, and the read is logged once (its later lines indented, as every received
// line break is), before what the loader says to it.
TEST(UpdateRun, ARepeatedBannerReadWithStartOkStillStartsTheTransfer) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile, "--repeat-banner"}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--wait", "20", "--json", "-"}, {{1, instrument.Port()}}, kScale);
  ASSERT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(run.Output())).object();
  const QJsonArray log = OnlyInstrument(report)["log"].toArray();
  std::string joined;
  for (const auto& line : log) joined += Text(line) + "|";
  EXPECT_NE(joined.find("Qelt5 Bootloader v1.07\r  START OK\r  Qelt5 Bootloader v1.07\r|Erasing FLASH ...\n|"),
            std::string::npos)
      << joined;
  EXPECT_EQ(Text(OnlyInstrument(report)["reason"]), "successful update");
}

// The file is replaced by another of the same size after its check at the banner, while the
// instrument erases before it says "START OK" again: the image is built anew from the other file,
// and the report gives the SHA-256 of what went out.
TEST(UpdateRun, TheReportedSha256IsThatOfTheBytesSent) {
  ScratchDir firmware, elsewhere;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  const std::string other = WriteFirmware(elsewhere / "other.bin", kTwoBlockFile);  // other bytes
  ASSERT_NE(ReadFile(other), ReadFile(firmware / kBaseFile));
  // Each erase lasts 0.6 s, within the silence watchdog's 1.2 s at this scale.
  Simulator instrument({"--firmware", other, "--second-start-ok", "--erase-time", "30"}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path()}, {{1, instrument.Port()}}, kScale);
  ASSERT_TRUE(run.WaitForOutput("base: erasing", 20)) << run.Output() << run.Errors();
  std::filesystem::copy_file(other, firmware / "replacement");
  std::filesystem::rename(firmware / "replacement", firmware / kBaseFile);

  ASSERT_EQ(run.Wait(), 0) << run.Output() << run.Errors();
  // The instrument compared every block with the other file.
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  const QJsonObject file = OnlyInstrument(run.Report())["firmware"].toObject();
  EXPECT_EQ(Text(file["sha256"]), Sha256Of(ReadFile(other)));
  EXPECT_EQ(file["size"].toInt(), static_cast<int>(kTwoBlockFile));
}

TEST(UpdateRun, AReaderOfTheOutputThatHasGoneDoesNotEndTheUpdate) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--wait", "20"}, {{1, instrument.Port()}}, kScale,
                StandardOutput::kGoneReader);

  ASSERT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  EXPECT_EQ(Text(OnlyInstrument(run.Report())["outcome"]), "success");
}

// Two language files lie in the folder, so the German one can only have been chosen because of
// `--pack de`.
TEST(UpdateRun, BModelReceivesThePackGiven) {
  ScratchDir firmware;
  WriteFirmware(firmware / "K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin", kTwoBlockFile);
  WriteFirmware(firmware / kGermanFile, kTwoBlockFile);
  Simulator instrument({"--variant", "b", "--firmware", firmware / kGermanFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--pack", "de"}, {{1, instrument.Port()}}, kScale);

  ASSERT_EQ(run.Wait(), 0) << run.Output() << run.Errors();
  // The simulator compared every block with the German file.
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  const QJsonObject update = OnlyInstrument(run.Report());
  EXPECT_EQ(Text(update["model"]), "B");
  EXPECT_EQ(Text(update["pack"]), "de");
  EXPECT_EQ(Text(update["firmware"].toObject()["file"]), firmware / kGermanFile);
}

// A firmware folder named in Latin-1, not UTF-8 (as an old file system may hold it): the report
// stays valid UTF-8 JSON, each such byte written as its Latin-1 reading.
TEST(UpdateRun, AFolderNamedInLatin1GivesAValidReport) {
  ScratchDir scratch;
  // The bytes E9, E0 and FC stand alone here, which UTF-8 does not permit.
  const std::string folder = scratch / "firmware d\xE9j\xE0 \xFC";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string file = WriteFirmware(folder + "/" + kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", file}, kScale);
  UpdateRun run({"--firmware-dir", folder}, {{1, instrument.Port()}}, kScale);

  ASSERT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  const std::string text = ReadFile(run.ReportPath());
  // Searches the raw text for the escapes themselves: backslash, u and four upper-case hex digits.
  EXPECT_NE(text.find("/firmware d\\u00E9j\\u00E0 \\u00FC/" + kBaseFile), std::string::npos) << text;
  nlohmann::json report;
  // This parser throws on invalid UTF-8, so getting through it is the check that the report is
  // valid.
  ASSERT_NO_THROW(report = nlohmann::json::parse(text)) << text;
  // After parsing, each escape has become a two-byte UTF-8 character. The expected path therefore
  // differs from `folder`, which holds single bytes.
  EXPECT_EQ(report["instruments"][0]["firmware"]["file"], scratch.Path() + "/firmware d\u00e9j\u00e0 \u00fc/" + kBaseFile);
  EXPECT_EQ(report["instruments"][0]["outcome"], "success");
}

// --- failures -------------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::vector<std::string> fault;
  const char* reason;
  int blocksReported = 1;  // progress events: blocks written whole or in part
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(UpdateFailure, EndsTheRunWithStatusOneAndTheReason) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  std::vector<std::string> arguments = {"--firmware", firmware / kBaseFile};
  arguments.insert(arguments.end(), GetParam().fault.begin(), GetParam().fault.end());
  Simulator instrument(arguments, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path(), "--events", firmware / "events"}, {{1, instrument.Port()}}, kScale);

  EXPECT_EQ(run.Wait(), 1) << run.Output() << run.Errors();
  // The fault was played, and the loader made no mistake around it.
  EXPECT_EQ(instrument.Wait(), 3) << instrument.Errors();
  EXPECT_EQ(instrument.Report()["violations"].toArray().size(), 0);
  const QJsonObject update = OnlyInstrument(run.Report());
  EXPECT_EQ(Text(update["outcome"]), "failure");
  EXPECT_EQ(Text(update["reason"]), GetParam().reason);
  EXPECT_EQ(run.Report()["exit_status"].toInt(), 1);
  // No progress after the end, not even of the block that the end cut short.
  const std::vector<Json> events = EventLines(ReadFile(firmware / "events"));
  ExpectUpdateOrder(events, GetParam().blocksReported, "failure", GetParam().reason);
  EXPECT_EQ(events.back()["bytes_sent"], update["bytes_sent"].toInt());
}

INSTANTIATE_TEST_SUITE_P(
    , UpdateFailure,
    testing::Values(FailureCase{"Error", {"--error-after-blocks", "1"}, "bootloader error"},
                    FailureCase{"ErrorMidBlock", {"--error-mid-block", "2"}, "bootloader error", 2},
                    FailureCase{"Silence", {"--silent-after-blocks", "1"}, "silence"},
                    FailureCase{"HangUp", {"--hangup-after-blocks", "1"}, "link lost"},
                    FailureCase{"EarlySuccess", {"--early-success", "1"}, "early success"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateRun, AllUpdatesFourInParallelAndOneFailureFailsTheRun) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  std::vector<std::unique_ptr<Simulator>> instruments;
  std::map<int, std::string> ports;
  for (int port = 1; port <= 4; ++port) {
    std::vector<std::string> arguments = {"--firmware", firmware / kBaseFile};
    if (port == 3) arguments.insert(arguments.end(), {"--error-after-blocks", "1"});
    instruments.push_back(std::make_unique<Simulator>(arguments, kScale));
    ports[port] = instruments.back()->Port();
  }
  UpdateRun run({"--all", "--wait", "3", "--firmware-dir", firmware.Path(), "--events", firmware / "events"}, ports,
                kScale);

  EXPECT_EQ(run.Wait(), 1) << run.Output() << run.Errors();
  for (int port = 1; port <= 4; ++port) {
    EXPECT_EQ(instruments[port - 1]->Wait(), port == 3 ? 3 : 0) << "COM" << port << instruments[port - 1]->Errors();
  }
  const QJsonArray updates = run.Report()["instruments"].toArray();
  ASSERT_EQ(updates.size(), 4);
  for (const QJsonValue& value : updates) {
    const QJsonObject update = value.toObject();
    const bool failing = update["port"].toInt() == 3;
    EXPECT_EQ(Text(update["device"]), ports[update["port"].toInt()]);
    EXPECT_EQ(Text(update["reason"]), failing ? "bootloader error" : "successful update");
    EXPECT_EQ(update["bytes_sent"].toInt(), failing ? kBlock : 2 * kBlock);
  }
  // The four streams share the file line by line, each in its own order.
  const std::vector<Json> events = EventLines(ReadFile(firmware / "events"));
  EXPECT_EQ(events.size(), 3 * 8u + 7u);
  for (int port = 1; port <= 4; ++port) {
    SCOPED_TRACE("COM" + std::to_string(port));
    ExpectUpdateOrder(OfPort(events, port), port == 3 ? 1 : 2, port == 3 ? "failure" : "success",
                      port == 3 ? "bootloader error" : "successful update");
  }
}

// --- Ctrl+C -------------------------------------------------------------------------------------

TEST(UpdateRun, CtrlCInTheMiddleOfABlockStopsTheBytesAndReleasesThePort) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  // A slower scale for the loader alone: a block's 128 paced chunks take about 1.3 s.
  UpdateRun run({"--firmware-dir", firmware.Path()}, {{1, instrument.Port()}}, "0.2");
  // Fatal on failure: an interrupt before programming begins would not test a cut in the middle of
  // a block.
  ASSERT_TRUE(run.WaitForOutput("base: programming", 20)) << run.Output() << run.Errors();
  // 400 ms of about 1300 ms lets roughly 39 of the 128 chunks go out. Each chunk is 32768 / 128 =
  // 256 bytes, so about 10000 bytes have been sent, well away from both ends of the block. The
  // same 256 is the tolerance in the final comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  run.Interrupt();

  // 130 is the shell convention for an interrupted program, 128 + SIGINT (2).
  EXPECT_EQ(run.Wait(10), 130) << run.Output() << run.Errors();
  // The loader closed the port, mid-block, and the block stayed incomplete.
  instrument.Wait();
  EXPECT_EQ(Text(instrument.Report()["closed_by"]), "loader");
  const int received = FirstBlock(instrument)["bytes_received"].toInt();
  // The two bounds together prove that the cut fell inside the first block, neither before it nor
  // after it.
  EXPECT_GT(received, 0);
  EXPECT_LT(received, kBlock);
  const QJsonObject update = OnlyInstrument(run.Report());
  EXPECT_EQ(Text(update["reason"]), "interrupted");
  EXPECT_EQ(run.Report()["exit_status"].toInt(), 130);
  // What the loader says it sent is what arrived (a write cut by the close may be uncounted).
  EXPECT_NEAR(update["bytes_sent"].toInt(), received, 256);
}

// --- nothing to update ----------------------------------------------------------------------------

TEST(UpdateRun, NoInstrumentWithinTheWaitIsStatusThree) {
  ScratchDir firmware;
  // The folder is empty too, yet the run ends with 3 and not 2: a firmware file is missed only
  // once an instrument needs it.
  UpdateRun run({"--firmware-dir", firmware.Path(), "--wait", "0.5"}, {}, kScale);
  EXPECT_EQ(run.Wait(10), 3) << run.Errors();
  EXPECT_NE(run.Output().find("no instrument appeared within 0.5 s"), std::string::npos) << run.Output();
  EXPECT_TRUE(run.Report()["instruments"].toArray().isEmpty());
  // Also proves that a report was written, since the empty list above would look the same without
  // one.
  EXPECT_EQ(run.Report()["exit_status"].toInt(), 3);
}

struct NotStartedCase {
  const char* name;
  std::vector<std::string> variant;
  std::vector<std::string> arguments;
  const char* reason;
  const char* message;  // part of what the operator is told
  bool baseFileIsAFolder = false;
  bool baseFileIsEmpty = false;  // as a failed download leaves it
};

void PrintTo(const NotStartedCase& c, std::ostream* os) { *os << c.name; }

class NotStarted : public testing::TestWithParam<NotStartedCase> {};

TEST_P(NotStarted, NoStartReachesTheInstrumentAndTheStatusIsFour) {
  ScratchDir firmware;
  WriteFirmware(firmware / kGermanFile, kTwoBlockFile);  // never the base model's file
  if (GetParam().baseFileIsAFolder) std::filesystem::create_directory(firmware / kBaseFile);
  if (GetParam().baseFileIsEmpty) std::ofstream(firmware / kBaseFile).close();
  Simulator instrument(GetParam().variant, kScale);
  std::vector<std::string> arguments = {"--firmware-dir", firmware.Path(), "--events", firmware / "events"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  UpdateRun run(arguments, {{1, instrument.Port()}}, kScale);

  EXPECT_EQ(run.Wait(), 4) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find(GetParam().message), std::string::npos) << run.Output();
  const QJsonObject update = OnlyInstrument(run.Report());
  EXPECT_EQ(Text(update["outcome"]), "not started");
  EXPECT_EQ(Text(update["reason"]), GetParam().reason);
  const std::vector<Json> events = EventLines(ReadFile(firmware / "events"));
  ASSERT_EQ(Shape(events), "bound outcome");
  EXPECT_EQ(events[0]["model"], GetParam().variant.empty() ? "base" : "B");
  EXPECT_EQ(events[1]["outcome"], "not started");
  EXPECT_EQ(events[1]["reason"], GetParam().reason);
  // Refused before "START", and in the history as such.
  const nlohmann::json line = nlohmann::json::parse(ReadFile(run.HistoryPath()));
  EXPECT_EQ(line["outcome"], "not started");
  EXPECT_EQ(line["reason"], GetParam().reason);
  instrument.Terminate();
  EXPECT_EQ(instrument.Report()["banners_sent"].toInt(), 1);
  EXPECT_FALSE(instrument.Report()["start_received"].toBool());
}

INSTANTIATE_TEST_SUITE_P(
    , NotStarted,
    testing::Values(NotStartedCase{"MissingFirmwareFile", {}, {}, "file refused",
                                   "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin is missing in /tmp/"},
                    NotStartedCase{"FirmwareFileIsAFolder", {}, {}, "file refused",
                                   "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin is not a regular file", true},
                    NotStartedCase{"EmptyFirmwareFile", {}, {}, "file refused",
                                   "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin is empty: download the firmware file again",
                                   false, true},
                    // Standard input is not a terminal: nobody to ask.
                    NotStartedCase{"BModelWithoutPack", {"--variant", "b"}, {}, "no language pack",
                                   "no language pack: use --pack"},
                    NotStartedCase{"BModelPackFileMissing", {"--variant", "b"}, {"--pack", "it"}, "file refused",
                                   "K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that does not match a checksum, or whose checksum file is malformed, is never started:
// the message names the file and the checksum, and both digests.
TEST(UpdateRun, AFileThatDoesNotMatchItsChecksumIsNeverStarted) {
  const std::string digest = Sha256Of(StandInFirmware(kBaseFile, kTwoBlockFile));
  const std::string other = Sha256Of("other bytes");
  for (const char* what : {"SHA256SUMS", "SHA256SUMS by its path", "--sha256", "malformed"}) {
    SCOPED_TRACE(what);
    ScratchDir firmware;
    WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
    std::vector<std::string> arguments = {"--firmware-dir", firmware.Path()};
    std::string message;
    if (what == std::string("SHA256SUMS")) {
      std::ofstream(firmware / "SHA256SUMS") << other << "  " << kBaseFile << "\n";
      message = "the firmware file " + firmware / kBaseFile + " does not match its published checksum in " +
                firmware / "SHA256SUMS" + ": expected SHA-256 " + other + ", the file's is " + digest;
    } else if (what == std::string("SHA256SUMS by its path")) {
      std::ofstream(firmware / "SHA256SUMS") << other << " " << firmware / kBaseFile << "\n";
      message = "does not match its published checksum in " + firmware / "SHA256SUMS";
    } else if (what == std::string("--sha256")) {
      arguments.insert(arguments.end(), {"--sha256", other});
      message = "does not match --sha256: expected SHA-256 " + other + ", the file's is " + digest;
    } else {
      std::ofstream(firmware / (kBaseFile + ".sha256")) << digest << "  other.bin\n";
      message = "the checksum file " + firmware / (kBaseFile + ".sha256") + " is malformed at line 1";
    }
    Simulator instrument({}, kScale);
    UpdateRun run(arguments, {{1, instrument.Port()}}, kScale);
    EXPECT_EQ(run.Wait(), 4) << run.Output() << run.Errors();
    EXPECT_NE(run.Output().find(message), std::string::npos) << run.Output();
    EXPECT_EQ(Text(OnlyInstrument(run.Report())["reason"]), "file refused");
    instrument.Terminate();
    EXPECT_FALSE(instrument.Report()["start_received"].toBool());
  }
}

TEST(UpdateRun, AFileThatMatchesItsChecksumsIsSent) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  const std::string digest = Sha256Of(ReadFile(firmware / kBaseFile));
  std::ofstream(firmware / "SHA256SUMS") << Sha256Of("other") << "  other.bin\n" << digest << " *" << kBaseFile << "\n";
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  UpdateRun run({"--firmware-dir", firmware.Path(), "--sha256", upper}, {{1, instrument.Port()}}, kScale);
  ASSERT_EQ(run.Wait(), 0) << run.Output() << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_TRUE(instrument.Report()["image_matched"].toBool());
  EXPECT_EQ(Text(OnlyInstrument(run.Report())["firmware"].toObject()["sha256"]), digest);
}

// A checksum list beside the firmware that names other files only: the file goes out as before,
// and the operator is told that nothing checked it.
TEST(UpdateRun, AChecksumListThatNamesOtherFilesOnlyIsSaidSo) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  std::ofstream(firmware / "SHA256SUMS") << Sha256Of("other") << "  other.bin\n";
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  UpdateRun run({"--firmware-dir", firmware.Path()}, {{1, instrument.Port()}}, kScale);
  ASSERT_EQ(run.Wait(), 0) << run.Output() << run.Errors();
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_NE(run.Output().find(": no checksum line names " + firmware / kBaseFile + " in " + firmware / "SHA256SUMS" +
                              ": the file is sent unchecked\n"),
            std::string::npos)
      << run.Output();
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;  // in a scratch folder's terms: "absent/..." does not exist
  const char* error;                   // part of what standard error says
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRun : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRun, IsRefusedBeforeAnyPortIsOpened) {
  ScratchDir scratch;
  Simulator instrument({}, kScale);
  std::vector<std::string> arguments;
  for (const std::string& word : GetParam().arguments) {
    arguments.push_back(word.starts_with("absent") ? scratch / word : word);
  }
  UpdateRun run(arguments, {{1, instrument.Port()}}, kScale);
  EXPECT_EQ(run.Wait(), 2);
  EXPECT_NE(run.Errors().find(GetParam().error), std::string::npos) << run.Errors();
  instrument.Terminate();
  // The port was never opened: the simulator greets whoever opens it.
  EXPECT_EQ(instrument.Report()["banners_sent"].toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , RefusedRun,
    testing::Values(RefusedCase{"UnreadableFirmwareFolder", {"--firmware-dir", "absent"}, "--firmware-dir"},
                    RefusedCase{"EventStreamInAnAbsentFolder",
                                {"--events", "absent/events"},
                                "cannot write the event stream"},
                    RefusedCase{"ReportAndEventsBothOnStandardOutput",
                                {"--json", "-", "--events", "-"},
                                "name a file for one of them"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- --list-ports -------------------------------------------------------------------------------

// Every port the run would listen on, as text and as JSON, and none of them opened: the simulator
// greets whoever opens its port. A --port narrows the list as it narrows a run.
TEST(ListPorts, ListsEveryPortWithoutOpeningOne) {
  Simulator first({}, kScale);
  Simulator second({}, kScale);
  const std::map<int, std::string> ports = {{3, first.Port()}, {12, second.Port()}};
  UpdateRun text({"--list-ports"}, ports, kScale);
  EXPECT_EQ(text.Wait(10), 0) << text.Errors();
  EXPECT_EQ(text.Output(), "COM3  " + first.Port() + "\nCOM12  " + second.Port() + "\n");
  UpdateRun json({"--list-ports", "--json", "-"}, ports, kScale);
  EXPECT_EQ(json.Wait(10), 0) << json.Errors();
  const Json listing = Json::parse(json.Output());
  EXPECT_EQ(listing["schema"], 1);
  EXPECT_EQ(listing["program"], "qelt5-update");
  EXPECT_EQ(listing["version"], QELT5_VERSION);
  ASSERT_EQ(listing["ports"].size(), 2u) << json.Output();
  EXPECT_EQ(listing["ports"][1]["port"], 12);
  EXPECT_EQ(listing["ports"][1]["device"], second.Port());
  EXPECT_TRUE(listing["ports"][1]["vendor_id"].is_null());
  EXPECT_TRUE(listing["ports"][1]["description"].is_null());
  UpdateRun narrowed({"--list-ports", "--port", second.Port()}, ports, kScale);
  EXPECT_EQ(narrowed.Wait(10), 0) << narrowed.Errors();
  EXPECT_EQ(narrowed.Output(), "COM12  " + second.Port() + "\n");
  for (Simulator* instrument : {&first, &second}) {
    instrument->Terminate();
    EXPECT_EQ(instrument->Report()["banners_sent"].toInt(), 0);
  }
}

// A USB serial adapter as sysfs shows it: the tty's device is an interface of the USB device that
// holds the ids and the names, which the device itself gave (and so may hold anything).
TEST(ListPorts, ReadsTheUsbIdsAndDescriptionFromSysfs) {
  ScratchDir sys;
  const std::filesystem::path usb = std::filesystem::path(sys.Path()) / "devices/usb1/1-2";
  std::filesystem::create_directories(usb / "1-2:1.0/ttyUSB0");
  std::ofstream(usb / "idVendor") << "0403\n";
  std::ofstream(usb / "idProduct") << "60EA\n";
  std::ofstream(usb / "manufacturer") << "FTDI\n";
  std::ofstream(usb / "product") << "Qelt5 \x1b[2J cable\n";
  std::filesystem::create_directories(std::filesystem::path(sys.Path()) / "class/tty/null");
  std::filesystem::create_directory_symlink(usb / "1-2:1.0", std::filesystem::path(sys.Path()) / "class/tty/null/device");
  // Nothing above a tty that has no USB device: a built-in UART.
  std::filesystem::create_directories(std::filesystem::path(sys.Path()) / "class/tty/zero");
  std::filesystem::create_directory_symlink(std::filesystem::path(sys.Path()) / "devices/platform",
                                            std::filesystem::path(sys.Path()) / "class/tty/zero/device");
  std::filesystem::create_directories(std::filesystem::path(sys.Path()) / "devices/platform");

  const PortDetails usbPort = DescribePort("/dev/null", sys / "class/tty");
  EXPECT_EQ(usbPort.vendorId, "0403");
  EXPECT_EQ(usbPort.productId, "60ea");
  EXPECT_EQ(usbPort.description, "FTDI Qelt5 \x1b[2J cable");
  const PortDetails uart = DescribePort("/dev/zero", sys / "class/tty");
  EXPECT_TRUE(uart.vendorId.empty() && uart.productId.empty() && uart.description.empty());
  // A pseudo-terminal has no sysfs entry.
  EXPECT_TRUE(DescribePort("/dev/pts/0", sys / "class/tty").vendorId.empty());
}

// --- station ------------------------------------------------------------------------------------

// Two instruments one after the other behind the same device path, which never goes away (a USB
// adapter that stays plugged in): the station opens the port again after the first update ends,
// and a Ctrl+C with nothing running ends the run with the updates' own status.
TEST(UpdateRun, StationUpdatesInstrumentsOneAfterAnotherOnTheSamePort) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  // The loader is given this link as its device, which lets the test change the instrument behind
  // an unchanged path.
  const std::string cable = firmware / "cable";
  Simulator first({"--firmware", firmware / kBaseFile}, kScale);
  Simulator second({"--firmware", firmware / kBaseFile}, kScale);
  std::filesystem::create_symlink(first.Port(), cable);
  UpdateRun run({"--station", "--firmware-dir", firmware.Path()}, {{1, cable}}, kScale);
  // The link may be moved only after this line appears. Before it, the loader might not have
  // opened the port yet and would find the second instrument first.
  ASSERT_TRUE(run.WaitForOutput("base: starting", 10)) << run.Output() << run.Errors();
  // The bound port stays open on the first instrument; the path now leads to the second. (Each
  // simulator's own link goes with it, so this one never leads to a reused pseudo-terminal.)
  std::filesystem::remove(cable);
  std::filesystem::create_symlink(second.Port(), cable);

  EXPECT_EQ(first.Wait(), 0) << first.Errors();
  EXPECT_EQ(second.Wait(), 0) << second.Errors() << run.Output();
  // Waits for the second success line before interrupting; an earlier Ctrl+C could catch the
  // second update still running and change its outcome.
  ASSERT_TRUE(run.WaitForOutput("success (successful update)", 10, 2)) << run.Output();
  run.Interrupt();

  // 0 and not 130, because the interrupt found no update in progress.
  EXPECT_EQ(run.Wait(10), 0) << run.Output() << run.Errors();
  const QJsonArray updates = run.Report()["instruments"].toArray();
  // One port handles its instruments in turn, so each update leaves its own entry even though both
  // share a port number.
  ASSERT_EQ(updates.size(), 2);
  EXPECT_EQ(Text(updates[0].toObject()["reason"]), "successful update");
  EXPECT_EQ(Text(updates[1].toObject()["reason"]), "successful update");
}

}  // namespace
