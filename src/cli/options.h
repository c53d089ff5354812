// qelt5-update's command line: the options as a plain struct, parsed without side effects, and
// the usage text with the exit codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"

// Exit codes of qelt5-update.
constexpr int kExitSuccess = 0;      // every update succeeded
constexpr int kExitFailure = 1;      // at least one update failed
constexpr int kExitUsage = 2;        // bad usage
constexpr int kExitNoInstrument = 3; // no instrument appeared
constexpr int kExitFirmware = 4;     // a firmware file refused, a B model without a pack
constexpr int kExitInterrupted = 130;

// The lines --show-history prints when it is given no number.
constexpr int kShownHistoryLines = 20;

// The pack index of "fr", "de", "it" or "es" (letter case ignored, blanks around ignored), else -1.
int PackIndexOf(std::string_view name);

enum class RunMode {
  kFirst,    // the first instrument whose banner arrives, then exit
  kAll,      // every instrument whose banner arrives within the wait, in parallel
  kStation,  // every instrument as it appears, until Ctrl+C
};

struct Options {
  RunMode mode = RunMode::kFirst;
  std::vector<int> portNumbers;          // --port N
  std::vector<std::string> portDevices;  // --port DEVICE, as PortDeviceOf gives it
  double waitSeconds = 60.0;
  std::string firmwareDir = ".";
  int pack = -1;         // -1: not given
  std::string sha256;    // --sha256, lower-case; "" not given
  std::string jsonPath;  // "" no report, "-" standard output
  std::string eventsPath;  // "" no event stream, "-" standard output
  bool quiet = false;
  bool verbose = false;  // --verbose, -v: the bootloader's words on standard error
  bool help = false;
  bool version = false;  // --version, -V
  bool listPorts = false;  // --list-ports
  std::string historyPath;  // --history FILE; "" the user's history
  bool noHistory = false;
  int showHistory = 0;  // --show-history [N]: the last N lines, then exit; 0 not asked
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good; else what is wrong and the fix
};

// `arguments` without the program name. "--name VALUE" and "--name=VALUE" are both accepted.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// The files the run writes (--json and --events unless "-", and `historyPath` unless "") checked
// against the files it reads (the firmware files of --firmware-dir, with their checksum files
// SHA256SUMS and NAME.sha256) and against each other, by file identity as the system sees it,
// before anything is opened: "" when each output is a file of its own, else which file it is and
// the fix. Writes nothing.
std::string OutputConflict(const Options& options, const std::string& historyPath);
// The history file of a run: --history, else the user's own (whether or not --no-history).
std::string HistoryFile(const Options& options);
// Whether the run listens on `port` (on `device`): every port, or those --port names.
bool PortSelected(const Options& options, int port, const std::string& device);

// The --help text.
std::string UsageText();
