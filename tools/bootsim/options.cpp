// Command-line parsing for qelt5-bootsim: every option, its check, and the --help text.
#include "options.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "text/numbers.h"

namespace bootsim {

namespace {

// Turns the command line into an Options value, a request for help or the version, or an error
// text. ParseOptions walks the arguments once, filling a local copy through small value parsers,
// and hands it to the caller only when everything has passed. The fault table serves both
// directions: the parser finds an option's fault in it, and FaultName finds the name for messages
// and the report. The banner and the time scale depend on more than one input, so they are settled
// after the loop.
constexpr const char* kBaseBanner = "Qelt5 Bootloader v1.07";
constexpr const char* kBBanner = "Qelt5-B Bootloader v1.00";

// Printed to stdout for --help and to stderr after a bad option. The defaults in parentheses
// repeat the initialisers in Options, for example 600 for connectTimeout and 5 for linger, so the
// two must be changed together.
const char kUsage[] =
    "Usage: qelt5-bootsim [OPTION]...\n"
    "Simulated QELT5 bootloader on a pseudo-terminal. Prints \"PORT /dev/pts/N\" (the loader's\n"
    "side) as its first line, sends its banner once the loader has opened that port, then plays\n"
    "the update dialogue: START, START OK, block count, then LOAD CRC / LOAD DATA per block,\n"
    "SUCCESSFUL UPDATE or ERROR.\n"
    "\n"
    "Instrument:\n"
    "  --variant base|b          banner \"Qelt5 Bootloader v1.07\" (base, default) or\n"
    "                            \"Qelt5-B Bootloader v1.00\" (b)\n"
    "  --banner TEXT             send TEXT as the banner instead\n"
    "  --banner-delay S          wait S s after the loader opens the port before the banner (1)\n"
    "  --banner-repeat N         send the banner N times in all (1)\n"
    "  --banner-interval S       S s between repeated banners (1)\n"
    "  --erase-time S            the erase after START OK takes S s (1)\n"
    "  --slow-reader BYTES_PER_S read the loader's bytes no faster than this, e.g. 3840\n"
    "  --time-scale X            multiply every delay above, the slow-reader period and the\n"
    "                            noise gaps by X (default: $QELT5_TIME_SCALE, else 1)\n"
    "\n"
    "Checks and output:\n"
    "  --firmware FILE           the image the loader should send: block count must be\n"
    "                            size / 32768 + 1, blocks the file's bytes then 0xFF\n"
    "  --report FILE             write a JSON report there at the end\n"
    "  --link PATH               make PATH a symbolic link to the port (removed at exit)\n"
    "  --connect-timeout S       give up when START has not come S s after start-up (600)\n"
    "  --stop-timeout S          give up when any later wait lasts S s (30)\n"
    "  --linger S                after the last message, wait at most S s for the loader to\n"
    "                            close the port (5)\n"
    "  Time-outs are real seconds: the time scale does not shrink them.\n"
    "\n"
    "Faults (at most one; blocks count from 1):\n"
    "  --error-after-blocks N    send ERROR instead of what follows block N (0: after the count)\n"
    "  --error-mid-block N       send ERROR when half of block N has arrived\n"
    "  --silent-after-blocks N   after block N send nothing more, keep reading\n"
    "  --hangup-after-blocks N   after block N close the link (the cable pulled)\n"
    "  --hangup-mid-block N      close the link when half of block N has arrived\n"
    "  --stall-after-blocks N    send LOAD DATA for block N+1, then stop reading\n"
    "  --early-success N         send SUCCESSFUL UPDATE after block N although more are due\n"
    "  A fault whose block never comes is not played. After a silence or a stall the\n"
    "  simulator ends when the loader closes the port, or after --stop-timeout.\n"
    "\n"
    "Disturbances a correct loader survives:\n"
    "  --second-start-ok[=1|0]   after the first block count, send START OK again and expect\n"
    "                            the same count again; the dialogue then goes on as usual\n"
    "  --repeat-banner[=1|0]     answer START with the banner, START OK and the banner again,\n"
    "                            all in one write, as an instrument that repeats its banner\n"
    "  --second-start-ok-after-blocks N\n"
    "                            the same, after block N: the transfer starts again, and\n"
    "                            every block from the first must come again\n"
    "  --noise KIND[,KIND...]    short (\"OK\\r\"), long (a 600-character line), binary (bytes\n"
    "                            without letters): sent before each message after the banner;\n"
    "                            lowercase, nul (a NUL inside the word), split (two writes\n"
    "                            0.01 s apart): applied to every message; all: every kind\n"
    "\n"
    "  --version, -V             print the program's name and version and exit\n"
    "  --help                    show this text\n"
    "\n"
    "Exit status: 0 the update was correct and ended with SUCCESSFUL UPDATE; 1 the loader\n"
    "broke the protocol, sent a wrong checksum or image, fell silent or closed the port early;\n"
    "2 bad options or set-up failure; 3 the requested fault was played and nothing else was\n"
    "wrong.\n";

// Accepts zero and leaves out untouched on failure. Options that must be above zero, such as
// --time-scale, add that test at the call.
bool ParseReal(const char* text, double& out) {
  const std::optional<double> value = ParseDecimal(text != nullptr ? text : "");
  if (!value || *value < 0) return false;
  out = *value;
  return true;
}

// Accepts plain decimal digits from 0 to 1000000. The first character is tested because strtoul()
// itself skips leading blanks and takes a sign, so "-1" would come back as a huge number.
bool ParseCount(const char* text, unsigned& out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Trailing text such as "12x" leaves end on the x and is refused. A number too large for
  // unsigned long comes back as ULONG_MAX, so the upper limit catches overflow as well.
  if (*end != '\0' || value > 1000000) return false;
  out = static_cast<unsigned>(value);
  return true;
}

// Each kind only switches flags on, so kinds add up and a repeated one changes nothing.
// "short,nul" has its comma at 5, giving "short" and then, from position 6, "nul".
bool ParseNoise(const std::string& list, Noise& noise) {
  size_t pos = 0;
  // The test is <= so that an empty last piece is still looked at: for "short," pos becomes 6, the
  // list's size, and the empty kind is refused, as is an empty list.
  while (pos <= list.size()) {
    const size_t comma = list.find(',', pos);
    const std::string kind = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (kind == "short") noise.shortText = true;
    else if (kind == "long") noise.longLine = true;
    else if (kind == "binary") noise.binary = true;
    else if (kind == "lowercase") noise.lowercase = true;
    else if (kind == "nul") noise.nul = true;
    else if (kind == "split") noise.split = true;
    else if (kind == "all") noise = Noise{true, true, true, true, true, true};
    else return false;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

struct FaultOption {
  const char* name;
  Fault fault;
};
// A new fault needs a row here to be accepted on the command line; without one FaultName answers
// "none" for it.
constexpr FaultOption kFaults[] = {
    {"error-after-blocks", Fault::ErrorAfterBlocks},   {"error-mid-block", Fault::ErrorMidBlock},
    {"silent-after-blocks", Fault::SilentAfterBlocks}, {"hangup-after-blocks", Fault::HangupAfterBlocks},
    {"hangup-mid-block", Fault::HangupMidBlock},       {"stall-after-blocks", Fault::StallAfterBlocks},
    {"early-success", Fault::EarlySuccess},
};

}  // namespace

// The order is fixed, whatever order the user gave, and "all" comes out as its six separate kinds.
std::vector<std::string> Noise::Names() const {
  std::vector<std::string> names;
  if (shortText) names.push_back("short");
  if (longLine) names.push_back("long");
  if (binary) names.push_back("binary");
  if (lowercase) names.push_back("lowercase");
  if (nul) names.push_back("nul");
  if (split) names.push_back("split");
  return names;
}

const char* UsageText() { return kUsage; }

const char* FaultName(Fault fault) {
  for (const FaultOption& f : kFaults)
    if (f.fault == fault) return f.name;
  return "none";
}

// On Bad, error holds the text to print; options is written only on Run. Help and Version return
// as soon as they are met, so arguments after them go unchecked, while a mistake before them is
// reported first.
ParseResult ParseOptions(int argc, char** argv, const char* envTimeScale, Options& options,
                         std::string& error) {
  Options o;
  bool scaleGiven = false;
  std::string bannerText;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    const char* value = nullptr;
    if (name == "--help" || name == "-h") return ParseResult::Help;
    if (name == "--version" || name == "-V") return ParseResult::Version;
    if (name.rfind("--", 0) != 0) {
      error = "unexpected argument '" + name + "'";
      return ParseResult::Bad;
    }
    const size_t eq = name.find('=');
    const std::string switchName = name.substr(0, eq);
    // Switches are handled before the value code below, which would otherwise take the next
    // argument as their value. Names are compared whole, so --second-start-ok-after-blocks does
    // not match here.
    if (switchName == "--second-start-ok" || switchName == "--repeat-banner") {
      // A switch alone; written as --second-start-ok=1 (or =0) like the other options' values.
      const std::string given = eq == std::string::npos ? "1" : name.substr(eq + 1);
      if (given != "0" && given != "1") {
        error = "bad value '" + given + "' for " + switchName + ": give 1 or 0, or the option alone";
        return ParseResult::Bad;
      }
      (switchName == "--repeat-banner" ? o.repeatBanner : o.secondStartOk) = given == "1";
      continue;
    }
    // Both spellings end in the same state: "--linger=3" is cut at the = into name and value,
    // while "--linger 3" takes the next argument and moves i past it. The value points into argv,
    // so shortening name does not disturb it.
    if (eq != std::string::npos) {
      value = argv[i] + eq + 1;
      name.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = "option " + name + " needs a value";
      return ParseResult::Bad;
    }
    const std::string v = value;
    const std::string bad = "bad value '" + v + "' for " + name;
    // Some branches below store the value before ok is tested. That does no harm, because a bad
    // value returns before o is copied out.
    bool ok = true;
    if (name == "--variant") {
      ok = v == "base" || v == "b";
      o.variant = v;
    } else if (name == "--banner") {
      ok = !v.empty();
      bannerText = v;
    } else if (name == "--banner-delay") ok = ParseReal(value, o.bannerDelay);
    else if (name == "--banner-repeat") ok = ParseCount(value, o.bannerRepeat) && o.bannerRepeat > 0;
    else if (name == "--banner-interval") ok = ParseReal(value, o.bannerInterval);
    else if (name == "--erase-time") ok = ParseReal(value, o.eraseTime);
    else if (name == "--second-start-ok-after-blocks") {
      // Giving a block count also asks for the second START OK, so --second-start-ok need not be
      // added.
      ok = ParseCount(value, o.secondStartOkBlocks);
      o.secondStartOk = ok;
    } else if (name == "--slow-reader") ok = ParseReal(value, o.slowReader) && o.slowReader > 0;
    else if (name == "--time-scale") {
      ok = ParseReal(value, o.timeScale) && o.timeScale > 0;
      scaleGiven = true;
    } else if (name == "--firmware") {
      ok = !v.empty();
      o.firmware = v;
    } else if (name == "--connect-timeout") ok = ParseReal(value, o.connectTimeout) && o.connectTimeout > 0;
    else if (name == "--stop-timeout") ok = ParseReal(value, o.stopTimeout) && o.stopTimeout > 0;
    else if (name == "--linger") ok = ParseReal(value, o.linger);
    else if (name == "--report") {
      ok = !v.empty();
      o.reportPath = v;
    } else if (name == "--link") {
      ok = !v.empty();
      o.linkPath = v;
    } else if (name == "--noise") ok = ParseNoise(v, o.noise);
    else {
      bool known = false;
      for (const FaultOption& f : kFaults) {
        // Position 2 skips the dashes; the rest must equal the table's name exactly.
        if (name.compare(2, std::string::npos, f.name) != 0) continue;
        known = true;
        // A second fault option is refused even if it repeats the first, because Options holds one
        // fault and one block count.
        if (o.fault != Fault::None) {
          error = "only one fault at a time (" + std::string(FaultName(o.fault)) + " and " + f.name + ")";
          return ParseResult::Bad;
        }
        o.fault = f.fault;
        ok = ParseCount(value, o.faultBlocks);
        // Blocks count from 1, so there is no middle of block 0 and a mid-block fault refuses 0.
        // The other faults accept it: --error-after-blocks 0 acts straight after the block count.
        if (ok && (f.fault == Fault::ErrorMidBlock || f.fault == Fault::HangupMidBlock))
          ok = o.faultBlocks >= 1;
      }
      if (!known) {
        error = "unknown option " + name;
        return ParseResult::Bad;
      }
    }
    if (!ok) {
      error = bad;
      return ParseResult::Bad;
    }
  }
  // An explicit banner wins over the variant's, wherever the two options stood. Since --banner
  // refuses an empty text, an empty bannerText can only mean that it was not given.
  o.banner = !bannerText.empty() ? bannerText : (o.variant == "b" ? kBBanner : kBaseBanner);
  // The environment value is looked at only when --time-scale was absent, so a bad one cannot stop
  // a run that sets its own scale. An empty variable counts as unset.
  if (!scaleGiven && envTimeScale != nullptr && *envTimeScale != '\0') {
    double scale = 0;
    if (!ParseReal(envTimeScale, scale) || scale <= 0) {
      error = "bad QELT5_TIME_SCALE '" + std::string(envTimeScale) + "'";
      return ParseResult::Bad;
    }
    o.timeScale = scale;
  }
  options = o;
  return ParseResult::Run;
}

}  // namespace bootsim
