// Port map: the QELT5_PORTS list and the fixed numbering of the machine's serial devices.
#include "platform/port_map.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "bootsim_child.h"
#include "pty_pair.h"

namespace {

using Map = std::map<int, std::string>;

// Feeds the port-map functions small inputs and compares the whole maps they return, so an extra
// or missing entry fails as surely as a wrong one. The first three tests use text and device names
// alone, so the machine's own devices play no part: parsing a list, numbering devices afresh, then
// renumbering from a previous map. The last two touch the system: one sets QELT5_PORTS in the
// process's environment and unsets it again, the other compares real pseudo-terminals reached
// through a symbolic link.
TEST(PortMap, ParsesListAndSkipsMalformedEntries) {
  struct Case {
    const char* text;
    Map expected;
  };
  // Numbers run from 1 to 99, written without sign or leading zero, so "+2" and "007" are dropped
  // along with 0 and 100. Blanks around number and path are trimmed, the split is at the first
  // '=', and a repeated number keeps its last path. A bad entry costs only itself: 12 and 13
  // survive the "bad" between them.
  const Case cases[] = {
      {"", {}},
      {"3=/dev/pts/4,7=/dev/pts/9", {{3, "/dev/pts/4"}, {7, "/dev/pts/9"}}},
      {" 1 = /dev/ttyUSB0 , 99=/dev/x ", {{1, "/dev/ttyUSB0"}, {99, "/dev/x"}}},
      {"0=/dev/a,100=/dev/b,-1=/dev/c,+2=/dev/d,007=/dev/e", {}},
      {"5,=/dev/a,5=,x=/dev/b,5/dev/c,,", {}},
      {"4=/dev/a,4=/dev/b", {{4, "/dev/b"}}},
      {"2=/dev/a=b", {{2, "/dev/a=b"}}},
      {"12=/dev/ok,bad,13=/dev/ok2", {{12, "/dev/ok"}, {13, "/dev/ok2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePortList(c.text), c.expected) << c.text;
}

TEST(PortMap, NumbersUsbThenAcmThenBuiltInInNaturalOrder) {
  // Digits compare as numbers, not as text: ttyUSB2 comes before ttyUSB10, and ttyS9 before
  // ttyS11.
  const Map expected = {
      {1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB2"}, {3, "/dev/ttyUSB10"}, {4, "/dev/ttyACM0"},
      {5, "/dev/ttyACM1"}, {6, "/dev/ttyS0"},   {7, "/dev/ttyS9"},    {8, "/dev/ttyS11"},
      {9, "/dev/ttyAMA0"}, {10, "/dev/rfcomm0"}, {11, "/dev/ttyXRUSB3"},
  };
  // The input is shuffled and holds ttyUSB2 twice, so twelve paths must give eleven numbers.
  EXPECT_EQ(NumberDevices({"/dev/ttyS11", "/dev/ttyXRUSB3", "/dev/ttyACM1", "/dev/ttyUSB10", "/dev/ttyAMA0",
                           "/dev/ttyS0", "/dev/ttyUSB2", "/dev/rfcomm0", "/dev/ttyS9", "/dev/ttyACM0",
                           "/dev/ttyUSB0", "/dev/ttyUSB2"}),
            expected);

  std::vector<std::string> many;
  // Device i gets number i + 1, so number 99 goes to ttyUSB98 and ttyUSB99 to ttyUSB119 get none.
  for (int i = 0; i < 120; ++i) many.push_back("/dev/ttyUSB" + std::to_string(i));
  Map numbered = NumberDevices(many);
  ASSERT_EQ(numbered.size(), 99u);
  EXPECT_EQ(numbered.begin()->first, 1);
  EXPECT_EQ(numbered.rbegin()->first, 99);
  EXPECT_EQ(numbered.at(99), "/dev/ttyUSB98");
}

// Within one scan a device keeps its number while it is present, whatever comes and goes.
TEST(PortMap, RenumberingKeepsNumbersAndGivesNewcomersTheLowestFree) {
  struct Case {
    const char* name;
    Map previous;
    std::vector<std::string> present;
    Map expected;
  };
  // In the third case ttyS0 holds 2, so the sorted newcomers ttyUSB2, ttyUSB10, ttyACM0 and
  // rfcomm0 take 1, 3, 4 and 5.
  const Case cases[] = {
      {"kept devices keep their numbers, out of the fixed order",
       {{1, "/dev/ttyS0"}, {2, "/dev/ttyUSB3"}},
       {"/dev/ttyUSB3", "/dev/ttyS0"},
       {{1, "/dev/ttyS0"}, {2, "/dev/ttyUSB3"}}},
      {"a newcomer takes the lowest free number, not the end of the list",
       {{1, "/dev/ttyUSB0"}, {3, "/dev/ttyS0"}},
       {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"},
       {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyACM0"}, {3, "/dev/ttyS0"}}},
      {"several newcomers fill the free numbers in the fixed order",
       {{2, "/dev/ttyS0"}},
       {"/dev/rfcomm0", "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyUSB2"},
       {{1, "/dev/ttyUSB2"}, {2, "/dev/ttyS0"}, {3, "/dev/ttyUSB10"}, {4, "/dev/ttyACM0"}, {5, "/dev/rfcomm0"}}},
      {"a gone device frees its number for the next newcomer",
       {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}},
       {"/dev/ttyUSB1", "/dev/ttyACM0"},
       {{1, "/dev/ttyACM0"}, {2, "/dev/ttyUSB1"}}},
      {"nothing before: the fixed numbering",
       {},
       {"/dev/ttyS0", "/dev/ttyUSB0"},
       {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyS0"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(RenumberDevices(c.previous, c.present), c.expected) << c.name;

  // All 99 numbers taken: a newcomer gets none, until a device goes.
  Map full;
  std::vector<std::string> present;
  for (int number = 1; number <= 99; ++number) {
    full[number] = "/dev/ttyACM" + std::to_string(number);
    present.push_back(full[number]);
  }
  present.push_back("/dev/ttyUSB0");
  // A ttyUSB name sorts before ttyACM in a fresh numbering, yet here it must not push out a device
  // that holds a number.
  EXPECT_EQ(RenumberDevices(full, present), full);
  // Numbers start at 1 and indexes at 0, so index 41 is the holder of number 42.
  present.erase(present.begin() + 41);  // /dev/ttyACM42
  Map numbered = RenumberDevices(full, present);
  ASSERT_EQ(numbered.size(), 99u);
  EXPECT_EQ(numbered.at(42), "/dev/ttyUSB0");
  // The neighbour has not moved down into the gap.
  EXPECT_EQ(numbered.at(43), "/dev/ttyACM43");
}

TEST(PortMap, EnvironmentListIsReadOnEachCall) {
  setenv("QELT5_PORTS", "3=/dev/pts/4", 1);
  EXPECT_EQ(CurrentPortMap(), (Map{{3, "/dev/pts/4"}}));
  // A scan's pass counts only the listed devices that exist now.
  setenv("QELT5_PORTS", "3=/dev/null,4=/nonexistent/qelt5/tty", 1);
  // /dev/null exists on the machine and the path for 4 does not, so only 3 is left.
  EXPECT_EQ(PresentPortMap({}, {}), (Map{{3, "/dev/null"}}));
  setenv("QELT5_PORTS", "", 1);
  EXPECT_TRUE(CurrentPortMap().empty());  // set but empty: no ports, whatever the machine has
  unsetenv("QELT5_PORTS");
  // With the variable unset the map depends on the machine, so only the number range and the path
  // prefix can be checked; a machine with no ports passes too.
  for (const auto& [number, device] : CurrentPortMap()) {
    EXPECT_GE(number, kFirstPort);
    EXPECT_LE(number, kLastPort);
    EXPECT_EQ(device.rfind("/dev/", 0), 0u) << device;
  }
}

// A --port value names a device by its path, and the device named through a link (such as a udev
// rule makes) is the one the map numbers under its own name.
TEST(PortMap, APortArgumentNamesADeviceWhateverLinkLeadsToIt) {
  EXPECT_EQ(PortDeviceOf("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(PortDeviceOf("COM3"), "");
  EXPECT_EQ(PortDeviceOf("ttyUSB0"), "");

  // The second pair is a device of the same kind that must still compare as different.
  PtyPair one, other;
  ASSERT_TRUE(one.ok() && other.ok());
  ScratchDir dir;
  std::filesystem::create_symlink(one.slavePath(), dir / "qelt5");
  EXPECT_TRUE(SameDevice(dir / "qelt5", one.slavePath()));
  EXPECT_FALSE(SameDevice(dir / "qelt5", other.slavePath()));
  EXPECT_TRUE(SameDevice(one.slavePath(), one.slavePath()));
  EXPECT_FALSE(SameDevice(one.slavePath(), other.slavePath()));
  // Two paths that both lead nowhere must not count as equal just because both lookups fail.
  EXPECT_FALSE(SameDevice(dir / "gone", dir / "also-gone"));
}

}  // namespace
