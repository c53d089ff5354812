// Settings file reader and writer, elapsed-time text, timer rate, formatting and parsing helpers.
#include "gui/settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <clocale>
#include <fstream>
#include <optional>
#include <sstream>

#include "gui/loader_main.h"
#include "gui/progress_monitor.h"
#include "platform/sleep.h"
#include "scoped_locale.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace {
// Binary mode keeps the line feed exactly as it was written on every platform. A file that cannot
// be opened gives an empty string, so a failed write shows up as a mismatch in the comparison.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
}  // namespace

// Valid indexes run from 0 to 4, and -1 stands for no usable setting. "1 9" gives 1 because what
// follows the first number is ignored, while "12" is read whole and refused, not taken as 1.
TEST(Settings, ReadsTheFirstIntegerAndRejectsAnythingElse) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("loaderQelt5.ini").toStdString();
  EXPECT_EQ(ReadLanguageSetting(path), -1);  // no file
  struct Case {
    std::string content;
    int expected;
  } cases[] = {
      {"2\n", 2}, {"0\n", 0}, {"4", 4}, {"  3  \n", 3}, {"1 9\n", 1}, {"+1\n", 1},
      {"5\n", -1}, {"-1\n", -1}, {"12\n", -1}, {"", -1}, {"\n\n", -1}, {"abc", -1},
      {std::string("\0\xff\x01", 3), -1}, {std::string(100000, '7'), -1},
      {"99999999999999999999999\n", -1},
  };
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the reader opens the file. Opening it also truncates what the previous case left.
    std::ofstream(path, std::ios::binary) << c.content;
    EXPECT_EQ(ReadLanguageSetting(path), c.expected) << c.content.substr(0, 20);
  }
}

TEST(Settings, WritesTheIndexAndALineFeed) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("loaderQelt5.ini").toStdString();
  ASSERT_EQ(WriteLanguageSetting(path, 4), 0);
  EXPECT_EQ(Contents(path), "4\n");
  ASSERT_EQ(WriteLanguageSetting(path, 0), 0);
  EXPECT_EQ(Contents(path), "0\n");
  // The parent folder does not exist and the writer does not create it, so it reports -1.
  EXPECT_EQ(WriteLanguageSetting(dir.filePath("missing/dir.ini").toStdString(), 1), -1);
}

TEST(Texts, ElapsedTimeTimerRateAndNumbers) {
  EXPECT_EQ(ElapsedText(0), "00:00");
  EXPECT_EQ(ElapsedText(187), "03:07");
  // Minutes are not carried into hours: 6000 s / 60 = 100, which widens the field to three digits.
  EXPECT_EQ(ElapsedText(6000), "100:00");
  EXPECT_EQ(TicksPerSecond(0.1), 10);
  EXPECT_EQ(TicksPerSecond(0.3), 3);
  // 1 / 0.6 is about 1.67 and gives 2, so the rate is rounded, not cut off. A zero interval falls
  // back to 1.
  EXPECT_EQ(TicksPerSecond(0.6), 2);
  EXPECT_EQ(TicksPerSecond(1.0), 1);
  EXPECT_EQ(TicksPerSecond(0.0), 1);
  EXPECT_EQ(Latin1ToUtf8("a\xe9\xff"), "a\xc3\xa9\xc3\xbf");
  EXPECT_TRUE(ContainsIgnoreCase("xx load data\r", "LOAD DATA"));
  EXPECT_FALSE(ContainsIgnoreCase("LOAD DAT", "LOAD DATA"));
}

// Numbers come out and are read the same under every desktop language, those that write a decimal
// comma included.
TEST(Texts, NumbersIgnoreTheLocale) {
  for (const char* name : kDecimalCommaLocales) {
    SCOPED_TRACE(name);
    const ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << "no " << name << " locale on this machine: scripts/setup makes it";
    // Without a decimal comma in force, the checks below would pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(Hex8(4), "00000004");
    EXPECT_EQ(Hex8(0xff807fffu), "FF807FFF");
    EXPECT_EQ(ZeroPadded(7, 2), "07");
    // The width counts the minus sign, so -7 in three places gets one zero. A longer number is
    // never cut.
    EXPECT_EQ(ZeroPadded(-7, 3), "-07");
    EXPECT_EQ(ZeroPadded(1234567, 2), "1234567");
    EXPECT_EQ(Fixed(512, 1), "512.0");
    EXPECT_EQ(Fixed(1.07, 2), "1.07");
    EXPECT_EQ(Fixed(98304 / 1024.0, 1), "96.0");
    const struct {
      const char* text;
      std::optional<double> value;
    } parses[] = {{"0.02", 0.02}, {"1", 1.0}, {".5", 0.5}, {"1e3", 1000.0}, {"-2.5", -2.5}, {"0,02", {}},
                  {"", {}},       {"abc", {}}, {" 1", {}},  {"1 ", {}},     {"+1", {}},     {"1.5x", {}},
                  {"inf", {}},    {"nan", {}}, {"1e999", {}}};
    // The whole text must be a finite number: a space, a leading plus or a trailing letter gives
    // no value, as does 1e999, which overflows a double.
    for (const auto& parse : parses) EXPECT_EQ(ParseDecimal(parse.text), parse.value) << "'" << parse.text << "'";
    // The protocol's time scale: a bad value means real time, never zero or endless waits.
    EXPECT_EQ(TimeScaleOf("0.02"), 0.02);
    for (const char* bad : {"0,02", "0", "-1", "101", "fast", ""}) EXPECT_EQ(TimeScaleOf(bad), 1.0) << bad;
    EXPECT_EQ(TimeScaleOf(nullptr), 1.0);
  }
}
