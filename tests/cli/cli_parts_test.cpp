// qelt5-update's parts with a contract of their own: option parsing, JSON strings, UTC times and
// the exit status's precedence.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"
#include "text/json.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace {

// --- options ------------------------------------------------------------------------------------

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;  // part of the error, or nullptr when the line is good
  std::function<void(const Options&)> check;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// OptionCase. Without it a failure message would dump the bytes of the struct instead of the name.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionParsing : public testing::TestWithParam<OptionCase> {};

// The error field picks the branch. A good line must leave parsed.error empty, and the ASSERT
// stops before check looks at the options of a parse that failed. A bad line is judged by its
// error alone, and check is not called.
TEST_P(OptionParsing, GivesTheOptionsOrSaysWhatIsWrong) {
  const ParsedOptions parsed = ParseOptions(GetParam().arguments);
  if (GetParam().error == nullptr) {
    ASSERT_EQ(parsed.error, "");
    GetParam().check(parsed.options);
  } else {
    // A fragment is enough, so the wording around it may change. A line wrongly accepted fails
    // here too: its error is "", and no fragment can be found in that.
    EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
  }
}

// Fills the check field of the rows that expect an error, whose options are not looked at. A row
// with a null error needs a real check, or it would prove only that the line parses.
const auto kNoCheck = [](const Options&) {};

// With the empty prefix the row's name alone follows the test's, as in
// GivesTheOptionsOrSaysWhatIsWrong/PortZero. The lambda at the end supplies it, so each name must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , OptionParsing,
    testing::Values(
        OptionCase{"Defaults", {}, nullptr,
                   [](const Options& o) {
                     EXPECT_EQ(o.mode, RunMode::kFirst);
                     EXPECT_EQ(o.waitSeconds, 60.0);
                     EXPECT_EQ(o.firmwareDir, ".");
                     // -1 stands for no pack chosen. It has to lie outside 0..3, since 0 is
                     // already a pack (fr).
                     EXPECT_EQ(o.pack, -1);
                     EXPECT_EQ(o.jsonPath, "");
                     EXPECT_EQ(o.eventsPath, "");
                     EXPECT_FALSE(o.quiet);
                     EXPECT_TRUE(o.portNumbers.empty() && o.portDevices.empty());
                   }},
        OptionCase{"PortsRepeatedNumbersAndDevices",
                   {"--port", "3", "--port=/dev/ttyUSB0", "--port", "99"}, nullptr,
                   [](const Options& o) {
                     // Numbers and devices land in two lists, each in the order given, while the
                     // order between the two kinds is lost: 3, /dev/ttyUSB0, 99 becomes {3, 99}
                     // and {/dev/ttyUSB0}. 99 is also the highest number accepted; the PortHundred
                     // row has 100 refused.
                     EXPECT_EQ(o.portNumbers, (std::vector<int>{3, 99}));
                     EXPECT_EQ(o.portDevices, (std::vector<std::string>{"/dev/ttyUSB0"}));
                   }},
        OptionCase{"EveryValue",
                   {"--all", "--wait", "2.5", "--firmware-dir", "fw", "--pack", "DE", "--json", "-", "--events=ev.jsonl",
                    "--quiet", "-v"},
                   nullptr,
                   [](const Options& o) {
                     EXPECT_EQ(o.mode, RunMode::kAll);
                     // 2.5 has an exact binary form, so plain equality is good enough for a double
                     // here.
                     EXPECT_EQ(o.waitSeconds, 2.5);
                     EXPECT_EQ(o.firmwareDir, "fw");
                     // The argument was "DE": the case of the letters does not matter, and the
                     // result is the pack's index.
                     EXPECT_EQ(o.pack, 1);  // 0 fr, 1 de, 2 it, 3 es
                     // A lone "-" is taken as the value of --json, though it begins like an
                     // option.
                     EXPECT_EQ(o.jsonPath, "-");
                     EXPECT_EQ(o.eventsPath, "ev.jsonl");
                     EXPECT_TRUE(o.quiet);
                     EXPECT_TRUE(o.verbose);
                   }},
        OptionCase{"Station", {"--station"}, nullptr,
                   [](const Options& o) { EXPECT_EQ(o.mode, RunMode::kStation); }},
        OptionCase{"PackSpanish", {"--pack=es"}, nullptr, [](const Options& o) { EXPECT_EQ(o.pack, 3); }},
        OptionCase{"Help", {"--help"}, nullptr, [](const Options& o) { EXPECT_TRUE(o.help); }},
        OptionCase{"Sha256AnyCase", {"--sha256=" + std::string(32, 'A') + std::string(32, 'f')}, nullptr,
                   [](const Options& o) { EXPECT_EQ(o.sha256, std::string(32, 'a') + std::string(32, 'f')); }},
        OptionCase{"Sha256Short", {"--sha256", std::string(63, 'a')}, "give its 64 hexadecimal digits", kNoCheck},
        OptionCase{"Sha256NotHex", {"--sha256", std::string(63, 'a') + "g"}, "is not a SHA-256", kNoCheck},
        OptionCase{"PortZero", {"--port", "0"}, "neither a port number 1..99 nor a device path", kNoCheck},
        OptionCase{"PortHundred", {"--port", "100"}, "neither a port number", kNoCheck},
        OptionCase{"PortWord", {"--port", "COM3"}, "give --port 3 or --port /dev/ttyUSB0", kNoCheck},
        OptionCase{"PortWithoutValue", {"--port"}, "--port needs a value", kNoCheck},
        OptionCase{"WaitNotANumber", {"--wait", "soon"}, "not a number of seconds", kNoCheck},
        OptionCase{"WaitNegative", {"--wait", "-1"}, "not a number of seconds", kNoCheck},
        OptionCase{"WaitZero", {"--wait", "0"}, "not a number of seconds", kNoCheck},
        OptionCase{"PackUnknown", {"--pack", "en"}, "give fr, de, it or es", kNoCheck},
        OptionCase{"AllAndStation", {"--all", "--station"}, "cannot be used together", kNoCheck},
        OptionCase{"UnknownOption", {"--verbosity"}, "unknown option '--verbosity'", kNoCheck},
        OptionCase{"StrayArgument", {"3"}, "ports are given with --port", kNoCheck},
        OptionCase{"FlagWithValue", {"--quiet=yes"}, "takes no value", kNoCheck},
        OptionCase{"EmptyJson", {"--json="}, "--json is empty", kNoCheck},
        OptionCase{"EmptyEvents", {"--events", ""}, "--events is empty", kNoCheck},
        OptionCase{"HistoryElsewhere", {"--history", "h.jsonl"}, nullptr,
                   [](const Options& o) {
                     EXPECT_EQ(o.historyPath, "h.jsonl");
                     EXPECT_FALSE(o.noHistory);
                     // 0 means that the history was not asked for. It cannot be confused with a
                     // count, because --show-history 0 is refused as an error.
                     EXPECT_EQ(o.showHistory, 0);
                   }},
        OptionCase{"NoHistory", {"--no-history"}, nullptr, [](const Options& o) { EXPECT_TRUE(o.noHistory); }},
        // N is optional: a following option is not taken for it.
        OptionCase{"ShowHistoryDefault", {"--show-history", "--history", "h"}, nullptr,
                   [](const Options& o) {
                     // The word after --show-history is "--history", which is no count, so 20 is
                     // used and the word stays in place to be parsed as an option with its own
                     // value "h".
                     EXPECT_EQ(o.showHistory, 20);
                     EXPECT_EQ(o.historyPath, "h");
                   }},
        OptionCase{"ShowHistoryCount", {"--show-history", "5"}, nullptr,
                   [](const Options& o) { EXPECT_EQ(o.showHistory, 5); }},
        OptionCase{"ShowHistoryInline", {"--show-history=7"}, nullptr,
                   [](const Options& o) { EXPECT_EQ(o.showHistory, 7); }},
        OptionCase{"ShowHistoryZero", {"--show-history", "0"}, "not a number of lines", kNoCheck},
        OptionCase{"ShowHistoryFraction", {"--show-history=2.5"}, "not a number of lines", kNoCheck},
        OptionCase{"NoHistoryWithHistory", {"--no-history", "--history", "h"}, "pick one", kNoCheck}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks for each word anywhere in the text. The exit codes carry two spaces before and one after,
// so that "  1 " cannot be satisfied by the line for 130, nor by a digit inside a sentence such as
// 1..99.
TEST(OptionUsage, NamesEveryOptionAndExitCode) {
  const std::string usage = UsageText();
  for (const char* word : {"--port", "--all", "--station", "--wait", "--firmware-dir", "--pack", "--sha256",
                           "--json", "--events", "--quiet", "--verbose", "--list-ports", "--history", "--no-history", "--show-history",
                           "  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  130 "}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

// --- JSON ---------------------------------------------------------------------------------------

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUtf8) {
  // A log line as the core makes it: received bytes shown as Latin-1, re-encoded as UTF-8.
  const std::string line = Latin1ToUtf8("say \"ok\" \\ now\x01\r\n\t\x1f" "d\xE9j\xE0 \xB0" "C");
  EXPECT_EQ(JsonString(line),
            "\"say \\\"ok\\\" \\\\ now\\u0001\\u000D\\u000A\\u0009\\u001Fd\xC3\xA9j\xC3\xA0 \xC2\xB0" "C\"");
  // And a strict JSON reader gets the line back as it was.
  EXPECT_EQ(nlohmann::json::parse("[" + JsonString(line) + "]")[0], line);
}

// Bytes that are not UTF-8 (a Linux path may hold any) come out as the \u00XX of their Latin-1
// reading, each on its own; well-formed UTF-8 of every length stays as it is.
TEST(JsonString, IsValidUtf8WhateverTheBytes) {
  const struct {
    const char* name;
    // Built from a plain literal, which ends at its first zero byte: a row with a NUL inside would
    // need a string of explicit length.
    std::string bytes;
    std::string json;  // between the quotes
    bool escapedUtf8 = false;  // well-formed UTF-8 with characters escaped, not bytes
  } cases[] = {
      {"two, three and four bytes", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"Latin-1", "\xE9t\xE9", "\\u00E9t\\u00E9"},
      {"a lone continuation byte", "a\x80", "a\\u0080"},
      {"overlong slash", "\xC0\xAF", "\\u00C0\\u00AF"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\u00E0\\u0080\\u00AF"},
      {"surrogate", "\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
      {"cut short at the end", "x\xE6\x97", "x\\u00E6\\u0097"},
      {"cut short before ASCII", "\xE6\x97z", "\\u00E6\\u0097z"},
      {"never a lead byte", "\xF8\xFF", "\\u00F8\\u00FF"},
      // C1 controls, which a terminal may take for commands (U+009B for CSI), as received bytes
      // shown as Latin-1 become them, or as UTF-8; and DEL.
      {"C1 from a received byte", Latin1ToUtf8("\x9B" "2J\x85\x80\x9F"), "\\u009B2J\\u0085\\u0080\\u009F", true},
      {"C1 as a lone byte", "\x9B" "2J", "\\u009B2J"},
      {"DEL, and the first character past C1", "\x7F\xC2\xA0", "\\u007F\xC2\xA0", true},
  };
  for (const auto& c : cases) {
    const std::string json = JsonString(c.bytes);
    // First the exact spelling, with the quotes that the table leaves out; the checks after it
    // look at the same text through a parser.
    EXPECT_EQ(json, "\"" + c.json + "\"") << c.name;
    nlohmann::json parsed;
    // nlohmann's parser throws on bad syntax and on bytes that are not valid UTF-8, so this is the
    // check that the test is named for. The ASSERT stops before a value that was never parsed is
    // compared.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse("[" + json + "]")) << c.name;
    // A reader gets the UTF-8 as it was, or else every byte as the Latin-1 character it stands for.
    const bool utf8 = c.json.find("\\u00") == std::string::npos || c.escapedUtf8;
    EXPECT_EQ(parsed[0], utf8 ? c.bytes : Latin1ToUtf8(c.bytes)) << c.name;
  }
}

// Builds a report of two records and reads it back with Qt's parser. The first has a checked file
// but no digest, the second was refused and keeps its defaults, so between them they cover values
// present and values missing.
TEST(JsonReport, IsValidJsonWithOneObjectPerInstrument) {
  InstrumentRecord record;
  record.port = 4;
  record.device = "/dev/ttyUSB0";
  record.variant = kVariantB;
  // Comes back as "it" below: the report gives the pack's name, not its index.
  record.pack = 2;
  record.log = {"Qelt5-B Bootloader v1.00\r", "START : "};
  record.firmwarePath = "/fw/K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin";
  record.firmwareSize = 40000;  // checked, but the update ended before an image was built
  InstrumentRecord refused;  // a file refused: no size, no digest
  refused.reason = EndReason::kFileRefused;
  // The 4 is handed over as the exit status and must come back as exit_status; these records are
  // not what it is worked out from in this test. Text with a syntax error would give a null
  // document, which the isObject check catches.
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReportJson({record, refused}, 4)));
  ASSERT_TRUE(document.isObject());
  const QJsonArray instruments = document.object()["instruments"].toArray();
  // An ASSERT, because the checks below index both entries.
  ASSERT_EQ(instruments.size(), 2);
  EXPECT_EQ(instruments[0].toObject()["model"].toString(), "B");
  EXPECT_EQ(instruments[0].toObject()["pack"].toString(), "it");
  // The carriage return at the end of the log line must survive the trip; the report does not trim
  // what the instrument sent.
  EXPECT_EQ(instruments[0].toObject()["log"].toArray()[0].toString(), "Qelt5-B Bootloader v1.00\r");
  const QJsonObject checked = instruments[0].toObject()["firmware"].toObject();
  EXPECT_EQ(checked["file"].toString().toStdString(), record.firmwarePath);
  EXPECT_EQ(checked["size"].toInt(), 40000);
  // True only for a key that is there with the value null. A missing key would read as undefined
  // from this const object, and isNull is false for that. The size above is known all the same, so
  // one does not depend on the other.
  EXPECT_TRUE(checked["sha256"].isNull());
  EXPECT_TRUE(instruments[1].toObject()["firmware"].toObject()["size"].isNull());
  EXPECT_EQ(instruments[1].toObject()["reason"].toString(), "file refused");
  EXPECT_EQ(document.object()["exit_status"].toInt(), 4);
  EXPECT_EQ(document.object()["schema"].toInt(), 1);
  EXPECT_EQ(document.object()["program"].toString(), "qelt5-update");
  EXPECT_EQ(document.object()["version"].toString(), QELT5_VERSION);
  // A run with no records still has an array, an empty one, so a reader can loop over it without a
  // special case.
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(ReportJson({}, 3))).object()["instruments"].isArray());
}

TEST(IsoUtc, MillisecondsAndZone) {
  using namespace std::chrono;
  // Midnight UTC of that day as a time point counted in days; adding the smaller units turns it
  // into one counted in milliseconds.
  const sys_days day = year{2026} / December / 15;
  EXPECT_EQ(IsoUtc(day + hours{13} + minutes{9} + seconds{1} + milliseconds{250}), "2026-12-15T13:09:01.250Z");
  // Zeros are written out, down to the .000, so the times have one width and sort as text in the
  // order of time.
  EXPECT_EQ(IsoUtc(sys_days{year{2000} / January / 1}), "2000-01-01T00:00:00.000Z");
}

// --- exit status --------------------------------------------------------------------------------

InstrumentRecord Ended(Outcome outcome, EndReason reason) {
  // Sets only the two fields that the status cases vary; everything else keeps its default.
  InstrumentRecord record;
  record.outcome = outcome;
  record.reason = reason;
  return record;
}

struct StatusCase {
  const char* name;
  std::vector<InstrumentRecord> records;
  // The run as a whole was interrupted, which can be so with no record at all. An update cut short
  // is told by the reason of its record instead; either one gives 130.
  bool interrupted;
  int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public testing::TestWithParam<StatusCase> {};

// The rows fix this precedence: 130 for an interruption, then 4 for a refused file or a missing
// pack, then 1 for a failed update, then 0. An empty list gives 3 unless the run was interrupted.
// The order of the records does not count: in {kNoFile, kCut, kFailed} the second one decides.
TEST_P(ExitStatus, FollowsThePrecedence) {
  EXPECT_EQ(ExitStatusFor(GetParam().records, GetParam().interrupted), GetParam().status);
}

const InstrumentRecord kGood = Ended(Outcome::kSuccess, EndReason::kSuccess);
const InstrumentRecord kFailed = Ended(Outcome::kFailure, EndReason::kSilence);
const InstrumentRecord kNoFile = Ended(Outcome::kNotStarted, EndReason::kFileRefused);
const InstrumentRecord kNoPack = Ended(Outcome::kNotStarted, EndReason::kNoPack);
// Has the same outcome as kFailed, so it is the reason that lifts the status from 1 to 130.
const InstrumentRecord kCut = Ended(Outcome::kFailure, EndReason::kInterrupted);

INSTANTIATE_TEST_SUITE_P(
    , ExitStatus,
    testing::Values(StatusCase{"AllGood", {kGood, kGood}, false, 0},
                    StatusCase{"OneFailed", {kGood, kFailed}, false, 1},
                    StatusCase{"FileRefusedBeforeFailure", {kFailed, kNoFile}, false, 4},
                    StatusCase{"NoPack", {kGood, kNoPack}, false, 4},
                    StatusCase{"InterruptedUpdateFirst", {kNoFile, kCut, kFailed}, false, 130},
                    StatusCase{"InterruptedRun", {kGood}, true, 130},
                    StatusCase{"InterruptedWhileWaiting", {}, true, 130},
                    StatusCase{"NoInstrument", {}, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
