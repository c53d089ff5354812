// The machine's COM ports on Windows: the ones the registry lists as present, port n being COMn,
// Bluetooth ones left out; and how the operator names one.
#include "platform/port_map.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <cstdint>
#include <string>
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

namespace {

using KeyCloser = std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)>;

// Registry key names are at most 255 characters; a bus with more devices than this under it is
// not one a desk has.
constexpr DWORD kKeyNameLength = 256;
constexpr DWORD kMostSubkeys = 4096;

KeyCloser OpenForReading(HKEY parent, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  return KeyCloser(key, &RegCloseKey);
}

// A REG_SZ value of at most a few hundred characters; a longer or other one reads as empty.
std::wstring SmallString(HKEY key, const wchar_t* subkey, const wchar_t* value) {
  wchar_t data[512];
  DWORD bytes = sizeof data;
  if (RegGetValueW(key, subkey, value, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS) return {};
  // RegGetValueW ends the text with its terminator; the size is checked all the same.
  std::size_t length = std::min<std::size_t>(bytes / sizeof(wchar_t), std::size(data));
  std::wstring text(data, length);
  if (const auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
  return text;
}

std::string Utf8Of(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

// "VID_0403&PID_6001&MI_00" (USB) or "VID_0403+PID_6001+A12345A" (FTDI's bus): the two ids, in
// lower case, or false for any other name.
bool IdsOfKeyName(std::wstring_view name, std::string& vendor, std::string& product) {
  const auto field = [&](std::size_t at, std::wstring_view tag, std::string& id) {
    if (name.size() < at + tag.size() + 4) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
      if (std::towupper(name[at + i]) != tag[i]) return false;
    }
    id.clear();
    for (std::size_t i = at + tag.size(); i < at + tag.size() + 4; ++i) {
      const wchar_t c = static_cast<wchar_t>(std::towlower(name[i]));
      if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
      id += static_cast<char>(c);
    }
    return true;
  };
  if (!field(0, L"VID_", vendor) || name.size() < 9 || (name[8] != L'&' && name[8] != L'+')) return false;
  if (!field(9, L"PID_", product)) return false;
  return name.size() == 17 || name[17] == L'&' || name[17] == L'+';
}

// The subkey names of a key, at most kMostSubkeys of them.
template <typename Visit>
bool ForEachSubkey(HKEY key, Visit visit) {
  for (DWORD index = 0; index < kMostSubkeys; ++index) {
    wchar_t name[kKeyNameLength];
    DWORD length = kKeyNameLength;
    const LONG result = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    if (length >= kKeyNameLength) continue;
    if (visit(std::wstring_view(name, length))) return true;
  }
  return false;
}

// Under a bus's key (Enum\USB, Enum\FTDIBUS): the device instance whose Device Parameters name
// COM<number> as its PortName.
bool FindOnBus(const wchar_t* busPath, int number, PortDetails& details) {
  const KeyCloser bus = OpenForReading(HKEY_LOCAL_MACHINE, busPath);
  if (!bus) return false;
  return ForEachSubkey(bus.get(), [&](std::wstring_view hardwareName) {
    std::string vendor, product;
    if (!IdsOfKeyName(hardwareName, vendor, product)) return false;
    const std::wstring hardwarePath(hardwareName);
    const KeyCloser hardware = OpenForReading(bus.get(), hardwarePath.c_str());
    if (!hardware) return false;
    return ForEachSubkey(hardware.get(), [&](std::wstring_view instanceName) {
      const std::wstring instancePath(instanceName);
      const KeyCloser instance = OpenForReading(hardware.get(), instancePath.c_str());
      if (!instance) return false;
      const std::wstring portName = SmallString(instance.get(), L"Device Parameters", L"PortName");
      if (ComNumberOf(std::wstring_view(portName)) != number) return false;
      std::wstring text = SmallString(instance.get(), nullptr, L"FriendlyName");
      if (text.empty()) {
        // "@oem12.inf,%ftdi.desc%;USB Serial Converter": the text is after the last ';'.
        text = SmallString(instance.get(), nullptr, L"DeviceDesc");
        if (const auto semicolon = text.rfind(L';'); semicolon != std::wstring::npos) text.erase(0, semicolon + 1);
      }
      details.vendorId = vendor;
      details.productId = product;
      details.description = Utf8Of(text);
      // Cut at a character's start, so the text stays UTF-8.
      if (details.description.size() > 256) {
        std::size_t cut = 256;
        while (cut > 0 && (static_cast<unsigned char>(details.description[cut]) & 0xC0) == 0x80) --cut;
        details.description.resize(cut);
      }
      return true;
    });
  });
}
}  // namespace

// From the registry alone: the USB device instance whose Device Parameters name this COM port.
PortDetails DescribePort(const std::string& device, const std::string&) {
  const std::string port = PortDeviceOf(device);
  if (port.empty()) return {};
  const int number = ComNumberOf(std::string_view(port));
  PortDetails details;
  if (FindOnBus(L"SYSTEM\\CurrentControlSet\\Enum\\USB", number, details)) return details;
  if (FindOnBus(L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS", number, details)) return details;
  return {};
}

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
