// --version of the shipped programs, run as a user runs them: name and version on standard
// output, nothing on standard error, exit status 0, and no display needed (the window's included).
#include <QProcess>
#include <QProcessEnvironment>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  const char* name;
  std::string program;
  std::string option;
  std::string expected;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.program << ' ' << c.option; }

class Version : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Version, PrintsNameAndVersionAndExitsZero) {
  const VersionCase& c = GetParam();
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A toolkit that started would fail here: there is no display to connect to.
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QString::fromStdString(c.program), {QString::fromStdString(c.option)});
  ASSERT_TRUE(process.waitForStarted(10000)) << c.program;
  ASSERT_TRUE(process.waitForFinished(30000)) << c.program;
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_EQ(process.readAllStandardOutput().toStdString(), c.expected);
  EXPECT_EQ(process.readAllStandardError().toStdString(), "");
}

const std::string kVersionLine = std::string(" ") + QELT5_EXPECTED_VERSION + "\n";

INSTANTIATE_TEST_SUITE_P(
    Programs, Version,
    ::testing::Values(VersionCase{"UpdateLong", QELT5_UPDATE_PATH, "--version", "qelt5-update" + kVersionLine},
                      VersionCase{"UpdateShort", QELT5_UPDATE_PATH, "-V", "qelt5-update" + kVersionLine},
                      VersionCase{"BootsimLong", QELT5_BOOTSIM_PATH, "--version", "qelt5-bootsim" + kVersionLine},
                      VersionCase{"BootsimShort", QELT5_BOOTSIM_PATH, "-V", "qelt5-bootsim" + kVersionLine},
                      VersionCase{"Window", QELT5_WINDOW_PATH, "--version", "loaderQelt5" + kVersionLine}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
