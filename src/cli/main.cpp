// qelt5-update: updates QELT5 multimeters from the command line (see UsageText for the options).
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/events.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/station.h"
#include "core/history.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/port_map.h"
#include "platform/port_watch.h"
#include "platform/program_dir.h"
#include "platform/running_mark.h"
#include "platform/serial.h"
#include "platform/terminal.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the Ctrl+C count is kept from a signal handler");

}  // namespace

extern "C" void OnInterrupt(int signal) {
  // Some platforms put the default action back before calling the handler.
  std::signal(signal, OnInterrupt);
  interrupts.fetch_add(1);
}

// SIGTERM and SIGHUP (a service stopped, a terminal closed) end the run as a second Ctrl+C does:
// the running updates are interrupted, and every record is written.
extern "C" void OnTerminate(int signal) {
  std::signal(signal, OnTerminate);
  interrupts.fetch_add(2);
}

namespace {

int Refuse(const std::string& text) {
  std::fprintf(stderr, "qelt5-update: %s\n", text.c_str());
  return kExitUsage;
}

// --show-history: reads the history only, touches no port.
int ShowHistory(const std::string& path, int count) {
  const HistoryListing listing = ReadHistory(path, static_cast<std::size_t>(count));
  if (listing.status == HistoryListing::kUnreadable) {
    return Refuse("cannot read the history " + path + ": " + listing.reason);
  }
  if (listing.rows.empty()) {  // no history yet, or none but torn lines
    std::printf("no update in the history %s yet\n", path.c_str());
  } else {
    std::fputs(HistoryTable(listing.rows).c_str(), stdout);
  }
  std::fflush(stdout);
  return kExitSuccess;
}

// --list-ports: the ports a run would listen on now, as the system lists them; none is opened.
int ListPorts(const Options& options) {
  std::map<int, std::string> ports = PresentPortMap({}, {});
  std::erase_if(ports, [&options](const auto& entry) { return !PortSelected(options, entry.first, entry.second); });
  std::string text;
  std::string json = "{\n  \"schema\": " + std::to_string(kReportSchema) + ",\n  \"program\": \"qelt5-update\",\n" +
                     "  \"version\": " + JsonString(QELT5_VERSION) + ",\n  \"ports\": [";
  bool first = true;
  for (const auto& [number, device] : ports) {
    const PortDetails details = DescribePort(device);
    const bool ids = !details.vendorId.empty();
    text += "COM" + std::to_string(number) + "  " + Printable(device);
    if (ids) text += "  " + details.vendorId + ":" + details.productId;
    if (!details.description.empty()) text += "  " + Printable(details.description);
    text += "\n";
    auto orNull = [](const std::string& value) { return value.empty() ? std::string("null") : JsonString(value); };
    json += std::string(first ? "\n" : ",\n") + "    {\"port\": " + std::to_string(number) +
            ", \"device\": " + JsonString(device) + ", \"vendor_id\": " + orNull(details.vendorId) +
            ", \"product_id\": " + orNull(details.productId) + ", \"description\": " +
            orNull(details.description) + "}";
    first = false;
  }
  json += ports.empty() ? "]\n}\n" : "\n  ]\n}\n";
  if (options.jsonPath.empty()) {
    if (ports.empty()) {
      std::fprintf(stderr, "qelt5-update: no serial port found: plug in the instrument's cable\n");
    }
    std::fputs(text.c_str(), stdout);
  } else if (options.jsonPath == "-") {
    std::fputs(json.c_str(), stdout);
  } else {
    ReportFile file;
    std::string why;
    if (!file.Open(options.jsonPath)) {
      return Refuse("cannot write the list " + options.jsonPath + ": name a file in a folder you may write to");
    }
    if (!file.Commit(json, why)) {
      return Refuse("the list " + options.jsonPath + " could not be written whole" + (why.empty() ? "" : " (" + why + ")"));
    }
  }
  if (std::fflush(stdout) != 0) return Refuse("the list could not be written to standard output");
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  LoadSystemLibrariesOnly();
  ReturnLargeBuffersWhenFreed();
  // An installer started while this runs waits for it to end rather than replace its files.
  MarkProgramRunning();
  const ParsedOptions parsed = ParseOptions(ProgramArguments(argc, argv));
  if (!parsed.error.empty()) return Refuse(parsed.error);
  const Options& options = parsed.options;
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitSuccess;
  }
  if (options.version) {
    std::printf("qelt5-update %s\n", QELT5_VERSION);
    return kExitSuccess;
  }
  if (options.listPorts) return ListPorts(options);
  if (options.showHistory > 0) {
    return ShowHistory(HistoryFile(options), options.showHistory);
  }

  // All checked before any port is opened: a run that cannot use its files must not touch a port.
  std::error_code error;
  std::filesystem::directory_iterator listing(PathFromUtf8(options.firmwareDir), error);
  if (error) {
    return Refuse("the firmware folder " + options.firmwareDir + " cannot be read (" + error.message() +
                  "): name the folder that holds the firmware files with --firmware-dir");
  }
  // Nothing is opened for writing before this: a report or a stream written over a firmware file
  // or its checksum file would destroy it before its check.
  const std::string historyPath = options.noHistory ? "" : HistoryFile(options);
  if (const std::string conflict = OutputConflict(options, historyPath); !conflict.empty()) return Refuse(conflict);
  const bool jsonToStandardOutput = options.jsonPath == "-";
  ReportFile reportFile;
  if (!options.jsonPath.empty() && !jsonToStandardOutput) {
    if (!reportFile.Open(options.jsonPath)) {
      return Refuse("cannot write the report " + options.jsonPath + ": name a file in a folder you may write to");
    }
  }

  const bool eventsToStandardOutput = options.eventsPath == "-";
  File eventsFile;
  if (!options.eventsPath.empty() && !eventsToStandardOutput) {
    eventsFile = OpenFile(options.eventsPath, "wb");
    if (!eventsFile) {
      return Refuse("cannot write the event stream " + options.eventsPath +
                    ": name a file in a folder you may write to");
    }
  }

  const bool progressToStandardError = jsonToStandardOutput || eventsToStandardOutput;
  // Lines redrawn in place would overwrite the events that reach a terminal between two redraws:
  // then the progress goes line by line.
  const bool eventsOnTerminal = eventsToStandardOutput ? IsTerminal(1) : IsTerminalFile(eventsFile.get());
  // A terminal that cannot move its cursor (TERM=dumb: an editor's shell, a serial console) gets
  // the lines that a log gets.
  const char* term = std::getenv("TERM");
  const bool dumbTerminal = term != nullptr && std::string_view(term) == "dumb";
  Progress progress(progressToStandardError ? stderr : stdout,
                    IsTerminal(progressToStandardError ? 2 : 1) && !eventsOnTerminal && !dumbTerminal, options.quiet);
  EventStream events(eventsToStandardOutput ? stdout : eventsFile.get(),
                     eventsToStandardOutput ? "on standard output" : options.eventsPath, progress);
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnTerminate);
#ifdef SIGHUP
  std::signal(SIGHUP, OnTerminate);
#endif
#ifdef SIGBREAK
  std::signal(SIGBREAK, OnTerminate);  // Ctrl+Break in a console
#endif
#ifdef SIGXFSZ
  // The file-size limit (ulimit -f): a write past it fails, and is told of, rather than end the run.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
  // A reader of the progress or the report that goes away (| head) must not end the run before
  // the updates end and the ports are put back: a write to it then just fails.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  RunResult result;
  {
    Station station(options, progress, events, interrupts, IsTerminal(0));
    result = station.Run();
  }
  const int status = ExitStatusFor(result.records, result.interrupted);

  std::vector<std::string> lines;
  for (const InstrumentRecord& record : result.records) lines.push_back(ResultLine(record));
  if (result.records.empty()) {
    for (const std::string& refusal : result.refusals) progress.Message(refusal);
    if (status == kExitInterrupted) {
      lines.push_back("interrupted: no instrument was updated");
    } else if (options.mode == RunMode::kStation) {
      lines.push_back("no instrument appeared: start one in boot mode on a port this station listens on");
    } else {
      lines.push_back("no instrument appeared within " + Fixed(options.waitSeconds, 1) +
                      " s: start it in boot mode, check its cable and port (--port), or wait longer (--wait)");
    }
  }
  progress.Results(lines);

  const std::string json = ReportJson(result.records, status);
  if (jsonToStandardOutput) {
    errno = 0;
    const bool whole = std::fputs(json.c_str(), stdout) >= 0;
    if (std::fflush(stdout) != 0 || !whole) {
      const int error = errno;
      std::fprintf(stderr, "qelt5-update: the report on standard output could not be written whole%s%s%s\n",
                   error != 0 ? " (" : "", error != 0 ? std::strerror(error) : "", error != 0 ? ")" : "");
    }
  } else if (!options.jsonPath.empty()) {
    std::string why;
    if (!reportFile.Commit(json, why)) {
      std::fprintf(stderr, "qelt5-update: the report %s could not be written whole%s%s%s\n", options.jsonPath.c_str(),
                   why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
    }
  }

  // A reader of the stream that stopped reading gets a bounded time, which a Ctrl+C cuts short.
  const int interruptsAtEnd = interrupts.load();
  events.Close(EventStream::kCloseSeconds, [interruptsAtEnd] { return interrupts.load() != interruptsAtEnd; });
  const bool streamHeld = events.Abandoned();
  if (eventsFile && !streamHeld && std::fclose(eventsFile.release()) != 0 && !events.Failed()) {
    std::fprintf(stderr, "qelt5-update: the event stream %s could not be written whole\n", options.eventsPath.c_str());
  }

  // Every port is closed by now, or is closed as its open returns; let those opens and the
  // releases finish before the process goes.
  PortWatch::WaitForOpens(3.0);
  ComWaitForReleases(3.0);
  if (streamHeld) {
    // The stream's writer still waits in its write, holding the stream: the usual exit would
    // flush it and wait for that reader for ever.
    if (!eventsToStandardOutput) std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
