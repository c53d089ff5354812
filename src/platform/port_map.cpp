// Which device is serial port 1..99: the QELT5_PORTS list, or the machine's serial devices in a
// fixed order so that the same adapter gets the same number from one run to the next (on Windows,
// the COM ports the registry lists, port n being COMn).
#include "platform/port_map.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Port number written as 1..99 in plain decimal; anything else (sign, blanks, letters) is not one.
int ParsePortNumber(const std::string& text) {
  if (text.empty() || text.size() > 2) return 0;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return (number >= kFirstPort && number <= kLastPort) ? number : 0;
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

#ifdef _WIN32
// Port n is COMn: a name "COM1".."COM99" (any letter case) gives its number, anything else 0.
int ComNumberOf(const std::wstring& name) {
  if (name.size() < 4 || name.size() > 5) return 0;
  for (int i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != L"com"[i]) return 0;
  }
  std::string digits;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return 0;
    digits += static_cast<char>(name[i]);
  }
  return ParsePortNumber(digits);
}

// The COM ports Windows lists as present (what its own tools show): the values under
// HARDWARE\DEVICEMAP\SERIALCOMM, each a port name such as "COM4". No device is opened to find them.
std::map<int, std::string> RegistryComPorts() {
  std::map<int, std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return ports;
  const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> closer(key, &RegCloseKey);
  // Value names are driver device paths, at most 16383 characters.
  std::wstring valueName(16384, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(valueName.size());
    wchar_t data[16];
    DWORD dataBytes = sizeof data;
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A value too long for a port name is no port of ours; the next one may be.
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    // Registry strings need not end with their terminator.
    std::wstring name(data, dataBytes / sizeof(wchar_t));
    if (const auto end = name.find(L'\0'); end != std::wstring::npos) name.resize(end);
    if (const int number = ComNumberOf(name); number != 0) ports[number] = "COM" + std::to_string(number);
  }
  return ports;
}
#else
std::string ReadSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return Trim(text);
}

// Serial devices backed by hardware: a tty class entry with a device link. The 8250 driver
// registers ttyS0..ttyS31 whether or not a UART is fitted; those without one report type 0.
std::vector<std::string> DiscoverDevices() {
  std::vector<std::string> devices;
  std::error_code error;
  const std::filesystem::path classDir("/sys/class/tty");
  for (const auto& entry : std::filesystem::directory_iterator(classDir, error)) {
    std::string name = entry.path().filename().string();
    std::error_code linkError;
    if (!std::filesystem::exists(entry.path() / "device", linkError)) continue;
    if (name.rfind("ttyS", 0) == 0 && name.size() > 4 && name[4] >= '0' && name[4] <= '9' &&
        ReadSmallFile(entry.path() / "type") == "0")
      continue;
    std::filesystem::path node = std::filesystem::path("/dev") / name;
    std::error_code nodeError;
    if (!std::filesystem::exists(node, nodeError)) continue;
    devices.push_back(node.string());
  }
  return devices;
}
#endif

}  // namespace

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
#ifdef _WIN32
  return RegistryComPorts();
#else
  return NumberDevices(DiscoverDevices());
#endif
}

#ifdef _WIN32
std::map<int, std::string> PresentPortMap(const std::map<int, std::string>& previous,
                                          const std::set<int>& held) {
  // A listed port cannot be checked without opening it (Wine and some drivers hide theirs from
  // QueryDosDevice): every entry counts as present, and the open decides.
  if (const char* list = std::getenv("QELT5_PORTS")) return ParsePortList(list);
  std::map<int, std::string> ports = RegistryComPorts();
  for (int port : held) {
    if (auto kept = previous.find(port); kept != previous.end()) ports.insert(*kept);
  }
  return ports;
}
#else
std::map<int, std::string> PresentPortMap(const std::map<int, std::string>& previous,
                                          const std::set<int>& held) {
  if (const char* list = std::getenv("QELT5_PORTS")) {
    std::map<int, std::string> ports = ParsePortList(list);
    std::erase_if(ports, [](const auto& entry) {
      std::error_code error;
      return std::filesystem::status(entry.second, error).type() == std::filesystem::file_type::not_found;
    });
    return ports;
  }
  std::vector<std::string> present = DiscoverDevices();
  for (int port : held) {
    if (auto kept = previous.find(port); kept != previous.end()) present.push_back(kept->second);
  }
  return RenumberDevices(previous, present);
}
#endif
