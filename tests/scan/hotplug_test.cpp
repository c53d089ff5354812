// Devices that come and go while the instructions are up: plugged in after Start, pulled out,
// refused at first and then let in. The devices are pseudo-terminals behind QELT5_PORTS.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/firmware_choice.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "platform/serial.h"
#include "pty_pair.h"

namespace {

constexpr int kPort = 6;
constexpr int kHolder = 98;  // another open of ours, holding a device

class Hotplug : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    link_ = WorkPath("instrument");
    UsePorts({{kPort, link_}});
  }
  void TearDown() override {
    CloseCom(kHolder);
    LoaderTest::TearDown();
  }
  // The device behind the listed path is now `device`.
  void Plug(const std::string& device) {
    unlink(link_.c_str());
    ASSERT_EQ(symlink(device.c_str(), link_.c_str()), 0) << device;
  }
  static bool Listening(int port) { return state.ports.Result(port) == 0 && GetInQLen(port) >= 0; }
  static bool Closed(int port) { return state.ports.Result(port) != 0 && GetInQLen(port) == kComErrNotOpen; }

  std::string link_;
};

TEST_F(Hotplug, AnInstrumentPluggedInAfterStartIsFoundAndUpdated) {
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, 100);
  state.languageIndex = 1;
  PressStart();
  EXPECT_EQ(state.ports.Result(kPort), kComErrNoDevice);

  SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware)});
  ASSERT_FALSE(sim.Port().empty());
  Plug(sim.Port());
  ASSERT_TRUE(WaitUntil([] { return state.session.Bound(); })) << Log();
  EXPECT_EQ(state.session.Port(), kPort);
  ASSERT_TRUE(WaitUntil([] { return Idle(); }, 30000)) << Log();
  EXPECT_NE(Log().find("Operation successful ..."), std::string::npos) << Log();
  EXPECT_EQ(popups_.count(), 0u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool()) << sim.Output();
}

struct Departure {
  const char* name;
  void (*leave)(PtyPair& device, const std::string& link);
};
void PrintTo(const Departure& departure, std::ostream* out) { *out << departure.name; }

class DeviceGoes : public Hotplug, public ::testing::WithParamInterface<Departure> {};

// A listening port whose device goes is closed while the scan goes on, and a device that comes
// back under the same name is listened to again: its banner binds the port.
TEST_P(DeviceGoes, ItsPortIsClosedAndListensAgainWhenItComesBack) {
  PtyPair first;
  ASSERT_TRUE(first.ok());
  Plug(first.slavePath());
  PressStart();
  ASSERT_TRUE(Listening(kPort));

  GetParam().leave(first, link_);
  ASSERT_TRUE(WaitUntil([] { return Closed(kPort); }, 5000));
  EXPECT_GT(state.helpPanel, 0);

  PtyPair second;
  ASSERT_TRUE(second.ok());
  Plug(second.slavePath());
  ASSERT_TRUE(WaitUntil([] { return Listening(kPort); }, 5000));
  MakeFirmware(kBaseFirmwareFile, 100);
  ASSERT_TRUE(second.WriteMaster("Qelt5 Bootloader v1.07\r"));
  ASSERT_TRUE(WaitUntil([] { return state.session.Port() == kPort; })) << Log();
  EXPECT_EQ(second.ReadMaster(5), "START");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeviceGoes,
    ::testing::Values(Departure{"CablePulled", [](PtyPair& device, const std::string&) { device.CloseMaster(); }},
                      Departure{"NameRemoved", [](PtyPair&, const std::string& link) { unlink(link.c_str()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Root ignores file modes: while it lives, the process acts as an ordinary account would.
class OrdinaryAccount {
 public:
  OrdinaryAccount() : root_(geteuid() == 0) {
    if (root_ && seteuid(65534) != 0) ADD_FAILURE() << "cannot act as nobody";
  }
  ~OrdinaryAccount() {
    if (root_ && seteuid(0) != 0) ADD_FAILURE() << "cannot act as root again";
  }
  OrdinaryAccount(const OrdinaryAccount&) = delete;
  OrdinaryAccount& operator=(const OrdinaryAccount&) = delete;

 private:
  bool root_;
};

// The first look at Start is refused; once the operator grants access, a later look opens the port
// without a new Start.
TEST_F(Hotplug, APortRefusedForAccessIsOpenedOnceAccessIsGranted) {
  PtyPair device;
  ASSERT_TRUE(device.ok());
  const std::string path = device.slavePath();
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  UsePorts({{kPort, path}});
  std::optional<OrdinaryAccount> account;
  account.emplace();
  PressStart();
  EXPECT_EQ(state.ports.Result(kPort), kComErrPermission);

  account.reset();
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  account.emplace();
  EXPECT_TRUE(WaitUntil([] { return Listening(kPort); }, 5000));
}

TEST_F(Hotplug, APortHeldElsewhereIsOpenedOnceLetGo) {
  PtyPair device;
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(OpenComConfig(kHolder, device.slavePath().c_str(), 38400, kParityNone, 8, 1, 512, -1), 0);
  UsePorts({{kPort, device.slavePath()}});
  PressStart();
  EXPECT_EQ(state.ports.Result(kPort), kComErrBusy);

  CloseCom(kHolder);
  EXPECT_TRUE(WaitUntil([] { return Listening(kPort); }, 5000));
}

}  // namespace
