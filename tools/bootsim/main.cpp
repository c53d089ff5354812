// qelt5-bootsim: a simulated QELT5 bootloader on a pseudo-terminal, for testing the loader
// without an instrument. Run with --help for the options.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "instrument.h"
#include "link.h"
#include "options.h"

namespace {

// Runs one simulated update from the command line: it parses the options, loads the expected
// image, opens the pseudo-terminal, prints its port and hands over to RunInstrument, then cleans
// up and reports. The signal handler only raises a stop flag that the link's waits look at, so an
// interrupted run still returns through main to remove the symbolic link and write the report. The
// link is made before the PORT line is printed, because a reader may use either as soon as it sees
// that line.
void OnSignal(int) { bootsim::RequestStop(); }

int BadSetup(const std::string& message) {
  std::fprintf(stderr, "qelt5-bootsim: %s\n", message.c_str());
  return 2;
}

// The link is ours only while it still points at our port: never remove someone else's file.
void RemoveLink(const std::string& path, const std::string& port) {
  // readlink() adds no terminating NUL, so the comparison builds its string from the returned
  // length.
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == port) unlink(path.c_str());
}

// readlink() succeeds only on a symbolic link, so a regular file or directory at the path stays
// and symlink() then fails with EEXIST.
bool MakeLink(const std::string& path, const std::string& port, std::string& error) {
  char target[4096];
  // A link left by an earlier run that was killed may be replaced; any other file may not.
  if (readlink(path.c_str(), target, sizeof target - 1) >= 0) unlink(path.c_str());
  if (symlink(port.c_str(), path.c_str()) == 0) return true;
  error = "cannot create link " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bootsim::Options options;
  std::string error;
  switch (bootsim::ParseOptions(argc, argv, std::getenv("QELT5_TIME_SCALE"), options, error)) {
    case bootsim::ParseResult::Help:
      std::fputs(bootsim::UsageText(), stdout);
      return 0;
    case bootsim::ParseResult::Version:
      std::printf("qelt5-bootsim %s\n", QELT5_VERSION);
      return 0;
    case bootsim::ParseResult::Bad:
      std::fprintf(stderr, "qelt5-bootsim: %s\n\n%s", error.c_str(), bootsim::UsageText());
      return 2;
    case bootsim::ParseResult::Run:
      break;
  }

  std::vector<uint8_t> firmware;
  if (!options.firmware.empty()) {
    std::ifstream file(options.firmware, std::ios::binary);
    if (!file) return BadSetup("cannot read firmware file " + options.firmware);
    firmware.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  bootsim::Link link;
  if (!link.Open(error)) return BadSetup(error);
  if (!options.linkPath.empty() && !MakeLink(options.linkPath, link.PortPath(), error)) return BadSetup(error);
  std::printf("PORT %s\n", link.PortPath().c_str());
  // A piped stdout is block-buffered: without the flush, a script waiting for the PORT line would
  // wait while the simulator waits for the loader.
  std::fflush(stdout);

  bootsim::Report report;
  // The pointer follows the option, not the vector's size, so an empty firmware file is still
  // passed on as an image of zero bytes.
  bootsim::RunInstrument(options, link, options.firmware.empty() ? nullptr : &firmware, report);
  link.HangUp();
  if (!options.linkPath.empty()) RemoveLink(options.linkPath, report.port);

  if (!options.reportPath.empty()) {
    std::FILE* out = std::fopen(options.reportPath.c_str(), "w");
    const std::string json = bootsim::ReportJson(report);
    // fclose() is checked too, since buffered data may fail to be written only then. A failed
    // report makes the exit status 2, whatever the run's own result was.
    if (out == nullptr || std::fwrite(json.data(), 1, json.size(), out) != json.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "qelt5-bootsim: cannot write report %s\n", options.reportPath.c_str());
      return 2;
    }
  }
  std::fprintf(stderr, "qelt5-bootsim: %s after %zu block(s)%s\n",
               report.finalMessage.empty() ? "no final message" : report.finalMessage.c_str(),
               report.blocks.size(), report.faultInjected ? ", fault played" : "");
  for (const std::string& v : report.violations) std::fprintf(stderr, "qelt5-bootsim: violation: %s\n", v.c_str());
  return report.exitCode;
}
