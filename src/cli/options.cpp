// Parsing of qelt5-update's command line, and its usage text.
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/checksum_file.h"
#include "core/firmware_image.h"
#include "core/history.h"
#include "platform/file.h"
#include "platform/port_map.h"
#include "text/numbers.h"

namespace {

// Turns the command line into an Options value, refuses combinations that cannot work together,
// and answers later questions about the result: which files the run would overwrite, which history
// file applies, which ports are selected. ParseOptions walks the arguments once and stops at the
// first problem, so a non-empty error means the options are only partly filled and must not be
// used. OutputConflict, HistoryFile and PortSelected then work from the finished struct alone and
// keep no state between calls. UsageText repeats the same options, defaults and exit codes as
// prose, so a change to the parser or to a default has to be carried over there by hand.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Seconds as a plain decimal number, 0 < seconds <= one day.
std::optional<double> SecondsOf(const std::string& text) {
  const std::optional<double> seconds = ParseDecimal(text);
  // Writing the test as !(x > 0.0) rather than x <= 0.0 also turns away NaN, for which every
  // comparison is false. 0 is refused, 86400 is accepted, 86400.5 is refused.
  if (!seconds || !(*seconds > 0.0) || *seconds > 86400.0) return std::nullopt;
  return seconds;
}

}  // namespace

// Linear search over kPackNames. The index returned is what Options::pack holds, and -1 there also
// means "not given", so a caller must report -1 itself.
int PackIndexOf(std::string_view name) {
  name = Trimmed(name);
  for (int index = 0; index < kPackCount; ++index) {
    const std::string_view pack = kPackNames[index];
    // Equal lengths keep pack[i] in bounds below and stop a mere prefix such as "f" from matching
    // "fr".
    if (name.size() != pack.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Only the typed name is lowered, so the entries of kPackNames must stay lower-case to be
      // found. The cast matters because tolower is undefined for negative char values, which bytes
      // beyond ASCII can be.
      same = same && std::tolower(static_cast<unsigned char>(name[i])) == pack[i];
    }
    if (same) return index;
  }
  return -1;
}

// Options may come in any order. When one is repeated the last value wins, except --port, whose
// values add up. Rules that involve two options are checked after the loop, once everything has
// been read.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  bool all = false;
  bool station = false;
  for (std::size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> inlineValue;
    // Only names starting with "--" are split, and only at the first '=': "--json=a=b" gives the
    // name "--json" and the value "a=b", while "-v=1" stays whole and ends as an unknown option.
    // "--json=" gives an empty value, which is not the same as no value.
    if (const std::size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    // The option's value: after '=', or the next argument.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      // Moves the loop's own index past the value, so value() must be called at most once per
      // option. The next argument is taken as it is, even with a leading dash, which is what lets
      // "--json -" work.
      if (i + 1 < arguments.size()) return arguments[++i];
      parsed.error = name + " needs a value: see qelt5-update --help";
      return std::nullopt;
    };
    auto flag = [&](bool& target) {
      // Without this test "--quiet=no" would switch quiet on.
      if (inlineValue) {
        parsed.error = name + " takes no value: write it alone";
      } else {
        target = true;
      }
    };
    // A file to write, or (where `standardOutput`) - for standard output.
    auto output = [&](std::string& target, bool standardOutput) {
      const auto path = value();
      if (!path) return;
      // An empty path in Options means the option was not given, so storing one from "--json="
      // would silently drop the report the operator asked for.
      if (path->empty()) {
        parsed.error = name + " is empty: name a file" + (standardOutput ? ", or - for standard output" : "");
      } else {
        target = *path;
      }
    };

    if (name == "--help" || name == "-h") {
      flag(options.help);
    } else if (name == "--version" || name == "-V") {
      flag(options.version);
    } else if (name == "--list-ports") {
      flag(options.listPorts);
    } else if (name == "--all") {
      flag(all);
    } else if (name == "--station") {
      flag(station);
    } else if (name == "--quiet") {
      flag(options.quiet);
    } else if (name == "--verbose" || name == "-v") {
      flag(options.verbose);
    } else if (name == "--port") {
      const auto port = value();
      // Leaves the argument loop, not just this branch. value() has already set the error, and the
      // checks after the loop are skipped because of it.
      if (!port) break;
      // The number is tried first, with 0 meaning "not a port number"; only then is the text tried
      // as a device name, and an empty answer from both ends in the error.
      if (const int number = ParsePortNumber(*port); number != 0) {
        options.portNumbers.push_back(number);
      } else if (std::string device = PortDeviceOf(*port); !device.empty()) {
        options.portDevices.push_back(std::move(device));
      } else {
        parsed.error = "--port '" + *port + "' is neither a port number " + std::to_string(kFirstPort) + ".." +
                       std::to_string(kLastPort) + " nor a " + kPortDeviceForm.kind + ": give --port 3 or --port " +
                       kPortDeviceForm.example;
      }
    } else if (name == "--wait") {
      const auto text = value();
      if (!text) break;
      // A refused number leaves waitSeconds at its default, but the error ends parsing, so that
      // default is not mistaken for the operator's choice.
      if (const auto seconds = SecondsOf(*text)) {
        options.waitSeconds = *seconds;
      } else {
        parsed.error = "--wait '" + *text + "' is not a number of seconds: give, say, --wait 30";
      }
    } else if (name == "--firmware-dir") {
      const auto dir = value();
      if (!dir) break;
      if (dir->empty()) {
        parsed.error = "--firmware-dir is empty: name the folder that holds the firmware files";
      } else {
        options.firmwareDir = FolderArgument(*dir);
      }
    } else if (name == "--pack") {
      const auto pack = value();
      if (!pack) break;
      options.pack = PackIndexOf(*pack);
      // The error is essential here: a bare -1 would read as if --pack had not been given.
      if (options.pack < 0) parsed.error = "--pack '" + *pack + "' is not a language pack: give fr, de, it or es";
    } else if (name == "--sha256") {
      const auto digest = value();
      if (!digest) break;
      options.sha256 = NormalizedSha256(Trimmed(*digest));
      // An empty digest stands for "no --sha256", so a malformed one has to stop the run here;
      // otherwise the check the operator asked for would vanish without a word.
      if (options.sha256.empty()) {
        parsed.error = "--sha256 '" + *digest + "' is not a SHA-256: give its 64 hexadecimal digits, as sha256sum "
                       "prints them";
      }
    } else if (name == "--json") {
      output(options.jsonPath, true);
    } else if (name == "--events") {
      output(options.eventsPath, true);
    } else if (name == "--history") {
      output(options.historyPath, false);
    } else if (name == "--no-history") {
      flag(options.noHistory);
    } else if (name == "--show-history") {
      // N is optional: the next argument is it only when it is a number.
      if (!inlineValue && i + 1 < arguments.size() && !arguments[i + 1].empty() &&
          std::isdigit(static_cast<unsigned char>(arguments[i + 1][0]))) {
        // "--show-history 50" consumes the 50, while "--show-history --quiet" leaves --quiet to be
        // parsed as an option. Anything that begins with a digit is consumed and must then pass
        // the number check below.
        inlineValue = arguments[++i];
      }
      // Set before any number is read, because a value above 0 is what marks the option as given.
      options.showHistory = kShownHistoryLines;
      if (inlineValue) {
        const std::optional<double> count = ParseDecimal(*inlineValue);
        // The range tests come before the cast, since converting a double too large for int is
        // undefined. The last test refuses fractions: 2.5 becomes 2, which differs from 2.5.
        if (!count || *count < 1 || *count > 1000000 || *count != static_cast<int>(*count)) {
          parsed.error = "--show-history '" + *inlineValue + "' is not a number of lines: give, say, --show-history 50";
        } else {
          options.showHistory = static_cast<int>(*count);
        }
      }
    } else if (name.rfind('-', 0) == 0) {
      // By now the name has lost any "=value" part, so "--foo=1" is reported as '--foo'. A lone
      // "-" ends here too.
      parsed.error = "unknown option '" + name + "': see qelt5-update --help";
    } else {
      parsed.error = "unexpected argument '" + name + "': ports are given with --port, see qelt5-update --help";
    }
  }
  // This and the next two checks run only when no error is set, so the operator sees the first
  // problem found and a later one cannot replace it.
  if (parsed.error.empty() && all && station) {
    parsed.error = "--all and --station cannot be used together: pick one";
  }
  if (parsed.error.empty() && options.jsonPath == "-" && options.eventsPath == "-") {
    parsed.error = "--json - and --events - cannot both go to standard output: name a file for one of them";
  }
  // The smallest count accepted is 1, so showHistory > 0 holds whenever --show-history was given.
  if (parsed.error.empty() && options.noHistory && (options.showHistory > 0 || !options.historyPath.empty())) {
    parsed.error = "--no-history cannot go with --history or --show-history: pick one";
  }
  // Also runs after an error. Station is tested first, but that order decides nothing in a good
  // command line, where both flags together have been refused.
  options.mode = station ? RunMode::kStation : all ? RunMode::kAll : RunMode::kFirst;
  return parsed;
}

// Gathers the outputs, then the inputs, then compares each output with every input and with the
// outputs before it. The first clash found is the one returned.
std::string OutputConflict(const Options& options, const std::string& historyPath) {
  // A path with the words that introduce it in the message; inputs use it too, with words such as
  // "the firmware file".
  struct Named {
    std::string what;  // as the operator gave it: "--json FILE"
    std::string path;
  };
  std::vector<Named> outputs;
  // "-" is standard output, not a file, so it takes no part in the comparison.
  if (!options.jsonPath.empty() && options.jsonPath != "-") outputs.push_back({"--json", options.jsonPath});
  if (!options.eventsPath.empty() && options.eventsPath != "-") outputs.push_back({"--events", options.eventsPath});
  if (!historyPath.empty()) {
    // Avoids blaming --history when the operator never typed it and the path is the default one.
    outputs.push_back({options.historyPath.empty() ? "the history" : "--history", historyPath});
  }
  // Each named as the run would read it, whether it exists yet or not: an output made under a
  // firmware file's name would be sent as firmware.
  std::vector<Named> inputs;
  const std::filesystem::path folder = PathFromUtf8(AbsoluteUtf8Path(options.firmwareDir));
  // Lists every pack's file, not just the one chosen by --pack, so an output cannot take the name
  // of a pack that this run would not send.
  std::vector<std::string> firmware = {kBaseFirmwareFile};
  firmware.insert(firmware.end(), std::begin(kPackFirmwareFiles), std::end(kPackFirmwareFiles));
  for (const std::string& name : firmware) {
    inputs.push_back({"the firmware file", Utf8OfPath(folder / name)});
    inputs.push_back({"the checksum file", Utf8OfPath(folder / (name + kChecksumSuffix))});
  }
  inputs.push_back({"the checksum file", Utf8OfPath(folder / kChecksumListName)});

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Named& output = outputs[i];
    for (const Named& input : inputs) {
      if (SameOutputFile(output.path, input.path)) {
        return output.what + " " + output.path + " is " + input.what + " " + input.path +
               ", which the run reads: name a file of its own for it";
      }
    }
    // Looking only at earlier outputs compares each pair once and never a file with itself. Three
    // outputs give the pairs (1,0), (2,0) and (2,1).
    for (std::size_t j = 0; j < i; ++j) {
      if (SameOutputFile(output.path, outputs[j].path)) {
        return outputs[j].what + " " + outputs[j].path + " and " + output.what + " " + output.path +
               " are the same file: name a file of its own for each";
      }
    }
  }
  return "";
}

// Joins raw string literals with the platform's own wording for ports. The characters )" end a raw
// literal, so they cannot appear inside the text. The defaults 60 and 20 are typed out here, not
// taken from Options or kShownHistoryLines.
std::string UsageText() {
  const std::string form = kPortDeviceForm.placeholder;
  // In the options' column, 22 characters wide.
  std::string portOption = "  --port N|" + form;
  // Pads to 22 characters but keeps at least one space before the help. A 3-letter form makes 14
  // characters, padded to 22; a 14-letter form makes 25, widened to 26.
  portOption.resize(std::max<std::size_t>(portOption.size() + 1, 22), ' ');
  return "Usage: qelt5-update [--port N|" + form + R"(]... [--all] [--station] [--wait SECONDS]
                    [--firmware-dir DIR] [--pack fr|de|it|es] [--sha256 HEX] [--json FILE|-]
                    [--events FILE|-] [--quiet] [--verbose] [--history FILE | --no-history]
       qelt5-update --show-history [N] [--history FILE]
       qelt5-update --list-ports [--port N|)" + form + R"(]... [--json FILE|-]
       qelt5-update --version

Updates QELT5 multimeters started in boot mode. It listens on the serial ports the loader's window
listens on (QELT5_PORTS, or )" + kPortDeviceForm.machinePorts + R"(, plugged in later included) and updates
an instrument once its bootloader's banner arrives.

)" + portOption + kPortDeviceForm.portHelp + R"(  (no mode)           update the first instrument that appears, then exit
  --all               update every instrument that appears within --wait, in parallel
  --station           update each instrument as it appears, until Ctrl+C; a first Ctrl+C stops
                      listening and lets running updates finish, a second one interrupts them
  --wait SECONDS      how long to wait for instruments (default 60; not with --station)
  --firmware-dir DIR  folder of the firmware files (default: the working directory)
  --pack fr|de|it|es  language pack for the B model; without it the question is asked on the
                      terminal, or the instrument is not started when there is no terminal
  --sha256 HEX        the SHA-256 (64 hexadecimal digits) that every firmware file sent must
                      have; a file with another is not sent. Checksum files beside the firmware
                      (SHA256SUMS, FILE.sha256) that name it are checked as well, with or without
                      this option
  --json FILE|-       write a JSON report (- : standard output; progress then goes to standard
                      error)
  --events FILE|-     write each instrument's events as they happen, one JSON object per line
                      (- : standard output, not with --json -; progress then goes to standard
                      error)
  --quiet             print the results only (and, with --verbose, the bootloader's words)
  --verbose, -v       print each instrument's log (the bootloader's words and the loader's, as
                      the window shows them) on standard error as it arrives; control
                      characters received are shown as ?
  --history FILE      append each finished update's line to FILE instead of the history in
                      )" + DefaultHistoryPath() + R"(
  --no-history        append no line to the history
  --show-history [N]  print the last N updates of the history (default 20) and exit; no port is
                      touched
  --list-ports        print the ports it would listen on, one a line (number, device, and where
                      the system tells them the USB vendor and product ids and the description),
                      and exit; no port is opened. With --json, as JSON
  --version, -V       print the program's name and version and exit
  --help              this text

Exit status:
  0    every update succeeded
  1    at least one update failed
  2    bad usage (an unreadable --firmware-dir, an output that is a firmware or checksum file,
       or another output, included): nothing was started
  3    no instrument appeared (within --wait; with --station, before Ctrl+C)
  4    a firmware file missing, unreadable or refused (an empty one included), one that does
       not match its checksum, a checksum file that cannot be read or is malformed, or a B
       model without a pack
  130  interrupted (Ctrl+C)
When several apply: 130, then 2, then 4, then 1.
)";
}

// Does not look at noHistory, so a caller that must leave the history alone has to test that
// itself. OutputConflict takes "" for a run without a history.
std::string HistoryFile(const Options& options) {
  return options.historyPath.empty() ? DefaultHistoryPath() : options.historyPath;
}

bool PortSelected(const Options& options, int port, const std::string& device) {
  // No --port at all means every port. Once one is given, matching any number or any device is
  // enough, so numbers and devices can be mixed.
  if (options.portNumbers.empty() && options.portDevices.empty()) return true;
  for (int number : options.portNumbers) {
    if (number == port) return true;
  }
  for (const std::string& named : options.portDevices) {
    if (SameDevice(named, device)) return true;
  }
  return false;
}
