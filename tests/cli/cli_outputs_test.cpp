// qelt5-update's output files against the files the run reads: a report, a stream or a history
// that is a firmware file, a pack file or a checksum file, by whatever name, or two outputs that
// are one file, are refused before anything is written and before any port is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli_processes.h"

namespace {

const std::string kGermanFile = "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin";
const std::string kSpanishFile = "K61588B05_P_CODE_v1_00_QELT5B_GB_ES.bin";

struct OutputCase {
  const char* name;
  // In the terms of the scratch folder: "fw/" is the firmware folder, "other/" a folder beside it.
  std::vector<std::string> arguments;
  std::string named;  // the argument that standard error must name
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputThatIsAnInput : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputThatIsAnInput, IsRefusedAndNothingIsWritten) {
  ScratchDir scratch;
  const std::string folder = scratch / "fw";
  std::filesystem::create_directories(folder + "/sub");
  std::filesystem::create_directories(scratch / "other");
  WriteFirmware(folder + "/" + kBaseFile, kTwoBlockFile);
  WriteFirmware(folder + "/" + kGermanFile, kTwoBlockFile);
  const std::string digest = Sha256Of(ReadFile(folder + "/" + kBaseFile));
  {
    std::ofstream(folder + "/SHA256SUMS") << digest << "  " << kBaseFile << "\n";
    std::ofstream(folder + "/" + kBaseFile + ".sha256") << digest << "  " << kBaseFile << "\n";
  }
  // The other names the cases reach the files by.
  std::filesystem::create_symlink(folder + "/" + kGermanFile, scratch / "other/pack-link");
  std::filesystem::create_hard_link(folder + "/" + kBaseFile + ".sha256", scratch / "other/digest");
  std::filesystem::create_symlink(scratch / "other/report.json", scratch / "other/report-link");
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path())) {
    if (entry.is_regular_file()) before[entry.path()] = ReadFile(entry.path());
  }

  Simulator instrument({}, kScale);
  std::vector<std::string> arguments = {"--firmware-dir", folder, "--wait", "1"};
  std::string named;
  for (const std::string& word : GetParam().arguments) {
    const bool path = word.starts_with("fw/") || word.starts_with("other/");
    arguments.push_back(path ? scratch / word : word);
    if (word == GetParam().named) named = arguments.back();
  }
  UpdateRun run(arguments, {{1, instrument.Port()}}, kScale);
  EXPECT_EQ(run.Wait(), 2) << run.Errors();
  EXPECT_NE(run.Errors().find(named), std::string::npos) << run.Errors();
  instrument.Terminate();
  // The port was never opened: the simulator greets whoever opens it.
  EXPECT_EQ(instrument.Report()["banners_sent"].toInt(), 0);

  // Every file as it was, and none made.
  std::map<std::string, std::string> after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path())) {
    if (entry.is_regular_file()) after[entry.path()] = ReadFile(entry.path());
  }
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    , OutputThatIsAnInput,
    testing::Values(
        OutputCase{"ReportIsTheFirmwareFile", {"--json", "fw/" + kBaseFile}, "fw/" + kBaseFile},
        OutputCase{"StreamIsAPackFileThroughALink", {"--events", "other/pack-link"}, "other/pack-link"},
        OutputCase{"HistoryIsTheChecksumListByAWindingPath", {"--history", "fw/sub/../SHA256SUMS"},
                   "fw/sub/../SHA256SUMS"},
        OutputCase{"ReportIsAFilesChecksumFileThroughAHardLink", {"--json", "other/digest"}, "other/digest"},
        // It would be made under the name the run reads a firmware file by, and sent as one.
        OutputCase{"StreamIsAPackFileNotThereYet", {"--events", "fw/" + kSpanishFile}, "fw/" + kSpanishFile},
        OutputCase{"ReportAndStreamAreOneNewFile", {"--json", "other/report.json", "--events", "other/./report.json"},
                   "other/./report.json"},
        OutputCase{"ReportAndStreamAreOneFileThroughALink",
                   {"--json", "other/report-link", "--events", "other/report.json"}, "other/report.json"},
        OutputCase{"HistoryAndReportAreOneFile", {"--json", "fw/sub/history", "--history", "fw/sub/history"},
                   "fw/sub/history"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
