// The machine's COM ports on Windows: the ones the registry lists as present, port n being COMn,
// Bluetooth ones left out; and how the operator names one.
#include "platform/port_map.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string_view>
#include <type_traits>

namespace {

// Port n is COMn: a name "COM1".."COM256" (any letter case) gives its number, anything else 0.
template <typename Char>
int ComNumberOf(std::basic_string_view<Char> name) {
  if (name.size() < 4 || name.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return 0;
  }
  std::string digits;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return 0;
    digits += static_cast<char>(name[i]);
  }
  return ParsePortNumber(digits);
}

// A serial port of Bluetooth's SPP driver, known by its driver device path in SERIALCOMM
// (\Device\BthModem0): opening one whose paired device is away blocks for seconds, up to a
// time-out, and the instrument connects by USB anyway.
bool BluetoothPort(std::wstring_view driverPath) {
  constexpr std::wstring_view kBluetooth = L"\\Device\\BthModem";
  if (driverPath.size() < kBluetooth.size()) return false;
  for (std::size_t i = 0; i < kBluetooth.size(); ++i) {
    if (std::towlower(driverPath[i]) != std::towlower(kBluetooth[i])) return false;
  }
  return true;
}

// The COM ports Windows lists as present (what its own tools show): the values under
// HARDWARE\DEVICEMAP\SERIALCOMM, each a port name such as "COM4" under its driver's device path.
// No device is opened to find them.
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
    if (type != REG_SZ || BluetoothPort(std::wstring_view(valueName.data(), nameLength))) continue;
    // Registry strings need not end with their terminator.
    std::wstring name(data, dataBytes / sizeof(wchar_t));
    if (const auto end = name.find(L'\0'); end != std::wstring::npos) name.resize(end);
    if (const int number = ComNumberOf(std::wstring_view(name)); number != 0) ports[number] = "COM" + std::to_string(number);
  }
  return ports;
}
}  // namespace

std::map<int, std::string> MachinePortMap(const std::map<int, std::string>& previous, const std::set<int>& held) {
  std::map<int, std::string> ports = RegistryComPorts();
  for (int port : held) {
    if (auto kept = previous.find(port); kept != previous.end()) ports.insert(*kept);
  }
  return ports;
}

// Wine and some drivers hide their ports from QueryDosDevice, so a listed port is taken as present
// and the open decides.
bool ListedDevicePresent(const std::string&) { return true; }

PortDetails DescribePort(const std::string&, const std::string&) { return {}; }

std::string PortDeviceOf(std::string_view text) {
  // Windows programs may also write a COM port as the device path \\.\COM4 (needed from COM10 on).
  if (text.starts_with("\\\\.\\")) text.remove_prefix(4);
  const int number = ComNumberOf(text);
  return number == 0 ? std::string() : "COM" + std::to_string(number);
}

bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::string port = PortDeviceOf(a);
  return !port.empty() && port == PortDeviceOf(b);
}

const PortDeviceForm kPortDeviceForm = {
    "COMn",
    "COM port",
    "COM3",
    "the COM ports Windows lists",
    R"(listen only on this port: 1..256, as the window numbers them, or a COM
                      port (COM4, com4 or \\.\COM4); repeat for several
)",
};
