// Which device is serial port kFirstPort..kLastPort (1..99 on Linux, 1..256 on Windows).
// QELT5_PORTS="3=/dev/pts/4,7=/dev/pts/9" names exactly the ports that exist (set but empty: no
// ports at all). Without it the machine's serial devices (ttys in /sys/class/tty with a device
// link; ttyS ports whose UART type is 0, i.e. not fitted, are left out) are numbered from 1 in a
// fixed order: /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS*, then /dev/ttyAMA*, then the other
// serial ttys by name; within a family by the number at the end of the name (ttyUSB2 before
// ttyUSB10). Devices beyond port 99 get no number.
// On Windows, QELT5_PORTS="4=COM4" names COM ports the same way; without it the ports are the
// COMn names listed under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, port n being COMn (1..256: a PC
// that has seen many adapters numbers new ones past COM99, each serial number keeping its own).
//
// Threads: every call may be made on any thread, and none keeps state between calls (QELT5_PORTS is
// read again each time). None opens a port, so none waits for a device or its driver: the maps,
// the presence checks and DescribePort read names and attributes only (/dev and /sys on Linux, the
// registry on Windows), which the system answers at once, and the window calls them on its panel
// thread. ParsePortNumber, ParsePortList, NumberDevices, RenumberDevices and PortDeviceOf look at
// the text alone.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

constexpr int kFirstPort = 1;
#ifdef _WIN32
constexpr int kLastPort = 256;  // COM256, the highest number Windows gives
#else
constexpr int kLastPort = 99;
#endif

// A port number written as plain decimal kFirstPort..kLastPort, with no more digits than
// kLastPort has (on Linux "07" is 7 and "007" nothing); anything else (sign, blanks, letters) gives 0.
int ParsePortNumber(std::string_view text);
// Parses a QELT5_PORTS value: entries "N=device" separated by commas, blanks around either side
// ignored. Malformed entries (no '=', number not a port number as ParsePortNumber reads it, empty
// device) are skipped; a later entry for the same number replaces an earlier one.
std::map<int, std::string> ParsePortList(const std::string& list);
// Numbers a list of device paths in the fixed order described above (ports 1..kLastPort at most;
// duplicates count once). Pure: it looks at the names only.
std::map<int, std::string> NumberDevices(const std::vector<std::string>& devices);
// Numbers the devices `present` now so that numbers stay stable within a scan: a device that
// `previous` numbered keeps its number; a device gone from `present` frees its number; newcomers,
// taken in the fixed order, each get the lowest free number (none once all are taken). With
// `previous` empty this is NumberDevices. Pure: it looks at the names only.
std::map<int, std::string> RenumberDevices(const std::map<int, std::string>& previous,
                                           const std::vector<std::string>& present);
// The current map: QELT5_PORTS if set, else the devices found in /dev (on Windows, the COM ports
// the registry lists). Read again on each call; returns at once.
std::map<int, std::string> CurrentPortMap();
// The map for one pass of a scan, read once: with QELT5_PORTS, the listed entries whose device
// exists now (a dangling symlink does not; on Windows every entry, since only an open can tell);
// else the machine's devices numbered by RenumberDevices from `previous` (on Windows, the COM
// ports the registry lists). The ports in `held` keep their devices from `previous` even if they
// have gone, so that no newcomer takes the number of a port still in use.
std::map<int, std::string> PresentPortMap(const std::map<int, std::string>& previous,
                                          const std::set<int>& held);

// Provided by each backend (posix/, win32/).
// The machine's own ports now, without QELT5_PORTS: on Linux its serial devices numbered by
// RenumberDevices from `previous`, on Windows the COM ports the registry lists, Bluetooth ones
// left out (see port_discovery_win32.cpp). The ports in `held` keep their devices from `previous`
// even if they have gone.
std::map<int, std::string> MachinePortMap(const std::map<int, std::string>& previous, const std::set<int>& held);
// Whether a device that QELT5_PORTS names counts as present now (on Windows every one does, since
// only an open can tell).
bool ListedDevicePresent(const std::string& device);
// The device that a port argument of the operator names, in the map's own form: on Linux a path
// starting with '/'; on Windows a COM port, "com4" and "\\.\COM4" giving "COM4". "" when it names
// no device.
std::string PortDeviceOf(std::string_view text);
// Whether two devices in the map's form are one: on Linux the same file, whatever links lead to it
// (both are looked up, not opened); on Windows the same COM port, told by name (asking the file
// system would open the ports).
bool SameDevice(const std::string& a, const std::string& b);

// What the system tells of a port's hardware, for a listing: "" where it tells nothing (a
// pseudo-terminal, a built-in UART). The USB ids as four lower-case hexadecimal digits; the
// description as the device gave it (untrusted: show it through Printable or JsonString).
struct PortDetails {
  std::string vendorId;
  std::string productId;
  std::string description;
};
// On Linux read from sysfs (`ttyClass`/NAME/device and the USB device above it: idVendor,
// idProduct, manufacturer, product); on Windows from the registry (the USB or FTDI-bus device
// instance whose Device Parameters name the COM port, its FriendlyName or DeviceDesc). Opens no port.
PortDetails DescribePort(const std::string& device, const std::string& ttyClass = "/sys/class/tty");

// How the operator writes a port device on this system, for a program's usage and messages.
struct PortDeviceForm {
  const char* placeholder;   // in a usage line: "DEVICE", "COMn"
  const char* kind;          // "device path", "COM port"
  const char* example;       // "/dev/ttyUSB0", "COM3"
  const char* machinePorts;  // the ports found without QELT5_PORTS: "the machine's serial devices"
  const char* portHelp;      // the help of a --port N|placeholder option, from its second column
};
extern const PortDeviceForm kPortDeviceForm;
