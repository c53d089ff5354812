// Which device is serial port 1..99.
// QELT5_PORTS="3=/dev/pts/4,7=/dev/pts/9" names exactly the ports that exist. Without it the
// machine's serial devices are numbered in a fixed order: /dev/ttyUSB* then /dev/ttyACM* (each by
// number), then /dev/ttyS*, /dev/ttyAMA* and the other tty serial devices.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr int kFirstPort = 1;
constexpr int kLastPort = 99;

// Parses a QELT5_PORTS value. Malformed entries (no '=', number outside 1..99, empty device)
// are skipped; a later entry for the same number replaces an earlier one.
std::map<int, std::string> ParsePortList(const std::string& spec);
// Numbers a list of device paths in the fixed order described above (ports 1..99 at most).
std::map<int, std::string> NumberDevices(const std::vector<std::string>& devices);
// The current map: QELT5_PORTS if set, else the devices found in /dev. Read again on each call.
std::map<int, std::string> CurrentPortMap();
