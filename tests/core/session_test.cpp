// InstrumentSession over a real pseudo-terminal: what comes between a banner and "START" (the
// pack, the file, its check, an interruption, a line that will not take "START"), and the history
// line each way leaves.
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/instrument_session.h"
#include "core/line_reception.h"
#include "core/serial_link.h"
#include "core_support.h"
#include "platform/file.h"
#include "platform/serial.h"
#include "platform/sleep.h"
#include "pty_pair.h"

namespace {

constexpr int kPort = 3;

// The operator's side, as a front end would play it: the files it knows of by name, and what it
// was asked and told.
class Desk : public SessionFrontEnd {
 public:
  std::map<std::string, std::string> files;  // bare name -> path; others are nowhere
  std::function<void()> beforeStart;
  int located = 0, refused = 0, started = 0;

  std::string Locate(const std::string& name) override {
    ++located;
    const auto found = files.find(name);
    return found != files.end() ? found->second : "";
  }
  void Refused(const std::string&, const std::string&, const FirmwareImage&) override { ++refused; }
  void Unchecked(const std::string&, const std::string&) override {}
  void BeforeStart() override {
    ++started;
    if (beforeStart) beforeStart();
  }
};

ReceivedText Banner(BootloaderVariant model) {
  ReceivedText banner;
  banner.text = model == kVariantB ? "Qelt5-B Bootloader v1.00\r" : "Qelt5 Bootloader v1.07\r";
  banner.recognised = banner.text;
  banner.message = BootMessage::kBanner;
  banner.model = model;
  return banner;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeScale(kTestTimeScale);
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(OpenForListening(kPort, pty_.slavePath()), 0);
  }
  void TearDown() override {
    CloseCom(kPort);
    EXPECT_EQ(ComWaitForReleases(5), 0);
  }
  ScratchDir dir_;
  PtyPair pty_;
  RecordingEvents events_;
  InstrumentUpdate update_{events_};
  InstrumentSession session_{update_, "test", "tests"};
};

enum class Setup { kFile, kNowhere, kEmptyFile, kOtherDigest, kInterrupted, kInterruptedBeforeStart, kPortClosed };

struct StartCase {
  const char* name;
  BootloaderVariant model;
  int pack;
  Setup setup;
  EndReason result;
  bool located, refused, beforeStart;  // what the front end was asked or told
  int packRecorded;
  bool fileRecorded, sized;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class SessionStart : public SessionTest, public ::testing::WithParamInterface<StartCase> {};

// Only an accepted file of the model's own name, with no interruption, gets "START"; whatever
// stopped it first is the answer, and the line says as much of the file as was known.
TEST_P(SessionStart, SendsStartOnlyForAnAcceptedFile) {
  const StartCase& c = GetParam();
  session_.Bind(kPort, pty_.slavePath(), Banner(c.model));
  const char* name = FirmwareFileFor(c.model, c.pack >= 0 && c.pack < kPackCount ? c.pack : 0);
  const std::string path = dir_ / name;
  Desk desk;
  std::string digest;
  switch (c.setup) {
    case Setup::kNowhere: break;
    case Setup::kEmptyFile: WriteFirmware(path, 0); desk.files[name] = path; break;
    case Setup::kOtherDigest: digest = std::string(64, 'a'); [[fallthrough]];
    default: WriteFirmware(path, 40000); desk.files[name] = path; break;
  }
  if (c.setup == Setup::kInterrupted) session_.Interrupt();
  if (c.setup == Setup::kInterruptedBeforeStart) desk.beforeStart = [this] { session_.Interrupt(); };
  if (c.setup == Setup::kPortClosed) desk.beforeStart = [] { CloseCom(kPort); };

  EXPECT_EQ(session_.Start(c.pack, desk, digest), c.result);
  EXPECT_EQ(session_.Begun(), c.result == EndReason::kNone);
  EXPECT_EQ(pty_.DrainMaster(), c.result == EndReason::kNone ? "START" : "");
  EXPECT_EQ(desk.located, c.located ? 1 : 0);
  EXPECT_EQ(desk.refused, c.refused ? 1 : 0);
  EXPECT_EQ(desk.started, c.beforeStart ? 1 : 0);

  const bool begun = c.result == EndReason::kNone;
  const std::optional<HistoryEntry> line =
      session_.Finish(begun ? Outcome::kFailure : Outcome::kNotStarted, begun ? EndReason::kInterrupted : c.result);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->variant, c.model);
  EXPECT_EQ(line->pack, c.packRecorded);
  EXPECT_EQ(line->firmwarePath, c.fileRecorded ? AbsoluteUtf8Path(c.setup == Setup::kNowhere ? name : path) : "");
  EXPECT_EQ(line->firmwareSize, c.sized ? 40000 : -1);
  EXPECT_EQ(line->blocksTotal, c.sized ? 2 : 0);
  EXPECT_EQ(line->reason, begun ? EndReason::kInterrupted : c.result);
  EXPECT_EQ(line->firmwareSha256, "");  // no "START OK": no image was built
  EXPECT_EQ(line->blocksSent, 0);
  EXPECT_EQ(line->program, "test");
  EXPECT_EQ(line->port, kPort);
  EXPECT_EQ(line->banner, Banner(c.model).text);
  // One line per binding.
  EXPECT_FALSE(session_.Finish(Outcome::kFailure, EndReason::kInterrupted).has_value());
  update_.EndWorker();
}

constexpr BootloaderVariant kBase = kVariantBase, kB = kVariantB;
constexpr EndReason kStarted = EndReason::kNone;

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionStart,
    ::testing::Values(
        //        name                     model pack setup                          result                    loc    ref    start  pack file   sized
        StartCase{"Base",                  kBase, 2, Setup::kFile,                   kStarted,                 true,  false, true,  -1, true,  true},
        StartCase{"BWithAPack",            kB,    1, Setup::kFile,                   kStarted,                 true,  false, true,  1,  true,  true},
        StartCase{"BWithoutAPack",         kB,    -1, Setup::kFile,                  EndReason::kNoPack,       false, false, false, -1, false, false},
        StartCase{"BWithAPackOutOfRange",  kB,    4, Setup::kFile,                   EndReason::kNoPack,       false, false, false, -1, false, false},
        StartCase{"BInterruptedAtThePack", kB,    -1, Setup::kInterrupted,           EndReason::kInterrupted,  false, false, false, -1, false, false},
        StartCase{"InterruptedFirst",      kBase, 0, Setup::kInterrupted,            EndReason::kInterrupted,  false, false, false, -1, false, false},
        StartCase{"FileNowhere",           kBase, 0, Setup::kNowhere,                EndReason::kFileRefused,  true,  false, false, -1, true,  false},
        StartCase{"EmptyFile",             kB,    3, Setup::kEmptyFile,              EndReason::kFileRefused,  true,  true,  false, 3,  true,  false},
        StartCase{"OtherDigest",           kBase, 0, Setup::kOtherDigest,            EndReason::kFileRefused,  true,  true,  false, -1, true,  false},
        StartCase{"InterruptedBeforeStart", kBase, 0, Setup::kInterruptedBeforeStart, EndReason::kInterrupted, true,  false, true,  -1, true,  true},
        StartCase{"StartCannotGoOut",      kBase, 0, Setup::kPortClosed,             EndReason::kLinkLost,     true,  false, true,  -1, true,  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The bound instrument's model counts until its firmware is chosen; a new binding forgets the last
// one; a released session is bound to nothing, and its update talks to no port.
TEST_F(SessionTest, TheModelCountsUntilTheFirmwareIsChosen) {
  EXPECT_FALSE(session_.Bound());
  EXPECT_FALSE(session_.Finish(Outcome::kFailure, EndReason::kInterrupted).has_value());
  session_.Bind(kPort, pty_.slavePath(), Banner(kB));
  EXPECT_EQ(session_.Port(), kPort);
  EXPECT_TRUE(session_.NeedsPack());
  session_.HeardAgain(Banner(kBase));
  EXPECT_FALSE(session_.NeedsPack());

  WriteFirmware(dir_ / kBaseFirmwareFile, 100);
  Desk desk;
  desk.files[kBaseFirmwareFile] = dir_ / kBaseFirmwareFile;
  ASSERT_EQ(session_.Start(1, desk), EndReason::kNone);
  EXPECT_EQ(session_.FirmwareName(), kBaseFirmwareFile);
  session_.HeardAgain(Banner(kB));
  EXPECT_EQ(session_.Model(), kVariantBase);
  EXPECT_EQ(session_.Entry().pack, -1);

  session_.Bind(kPort, pty_.slavePath(), Banner(kB));
  EXPECT_TRUE(session_.NeedsPack());
  EXPECT_FALSE(session_.Begun());
  EXPECT_EQ(session_.FirmwareName(), "");
  EXPECT_EQ(session_.Entry().firmwarePath, "");
  session_.Release();
  EXPECT_FALSE(session_.Bound());
  EXPECT_FALSE(update_.Bound());
  // The line of a binding let go stays to be finished.
  EXPECT_TRUE(session_.Finish(Outcome::kNotStarted, EndReason::kNoPack).has_value());
  update_.EndWorker();
}

}  // namespace
