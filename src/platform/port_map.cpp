// Which device is each serial port: the QELT5_PORTS list, or the machine's own ports (found by
// the backend), numbered so that the same adapter gets the same number from one run to the next.
#include "platform/port_map.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>

namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Family rank in the numbering: USB adapters first because that is where the instrument appears.
int FamilyRank(const std::string& stem) {
  if (stem == "ttyUSB") return 0;
  if (stem == "ttyACM") return 1;
  if (stem == "ttyS") return 2;
  if (stem == "ttyAMA") return 3;
  return 4;
}

struct DeviceKey {
  int rank;
  std::string stem;     // name without its trailing number
  long number;          // trailing number, -1 when there is none
  std::string path;

  auto Tie() const { return std::tie(rank, stem, number, path); }
  bool operator<(const DeviceKey& other) const { return Tie() < other.Tie(); }
};

DeviceKey KeyOf(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  std::string stem = name.substr(0, digits);
  long number = -1;
  // More than 9 digits is no real device number; keep such names in plain name order.
  if (digits < name.size() && name.size() - digits <= 9) number = std::strtol(name.c_str() + digits, nullptr, 10);
  else stem = name;
  return DeviceKey{FamilyRank(stem), stem, number, path};
}


}  // namespace

namespace {
constexpr std::size_t DigitsOf(int number) { return number < 10 ? 1 : 1 + DigitsOf(number / 10); }
}  // namespace

int ParsePortNumber(std::string_view text) {
  if (text.empty() || text.size() > DigitsOf(kLastPort)) return 0;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return (number >= kFirstPort && number <= kLastPort) ? number : 0;
}

std::map<int, std::string> ParsePortList(const std::string& list) {
  std::map<int, std::string> ports;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    start = comma + 1;
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    int number = ParsePortNumber(Trim(entry.substr(0, equals)));
    std::string device = Trim(entry.substr(equals + 1));
    if (number == 0 || device.empty()) continue;
    ports[number] = device;
  }
  return ports;
}

std::map<int, std::string> NumberDevices(const std::vector<std::string>& devices) {
  return RenumberDevices({}, devices);
}

std::map<int, std::string> RenumberDevices(const std::map<int, std::string>& previous,
                                           const std::vector<std::string>& present) {
  std::set<std::string> unique(present.begin(), present.end());
  unique.erase(std::string());
  std::map<int, std::string> ports;
  for (const auto& [number, path] : previous) {
    if (number < kFirstPort || number > kLastPort) continue;
    if (unique.erase(path) != 0) ports[number] = path;
  }
  std::vector<DeviceKey> newcomers;
  for (const auto& path : unique) newcomers.push_back(KeyOf(path));
  std::sort(newcomers.begin(), newcomers.end());
  int number = kFirstPort;
  for (const auto& key : newcomers) {
    while (number <= kLastPort && ports.count(number) != 0) ++number;
    if (number > kLastPort) break;
    ports[number] = key.path;
  }
  return ports;
}

std::map<int, std::string> CurrentPortMap() {
  // Set but empty means "no ports at all", which keeps tests away from the machine's devices.
  if (const char* list = std::getenv("QELT5_PORTS")) return ParsePortList(list);
  return MachinePortMap({}, {});
}

std::map<int, std::string> PresentPortMap(const std::map<int, std::string>& previous,
                                          const std::set<int>& held) {
  if (const char* list = std::getenv("QELT5_PORTS")) {
    std::map<int, std::string> ports = ParsePortList(list);
    std::erase_if(ports, [](const auto& entry) { return !ListedDevicePresent(entry.second); });
    return ports;
  }
  return MachinePortMap(previous, held);
}
