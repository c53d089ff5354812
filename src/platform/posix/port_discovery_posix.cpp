// The machine's serial devices on Linux: the ttys of /sys/class/tty that have real hardware, and
// how the operator names one.
#include "platform/port_map.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

std::string ReadSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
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
}  // namespace

namespace {

bool IsUsbId(const std::string& text) {
  if (text.size() != 4) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

PortDetails DescribePort(const std::string& device, const std::string& ttyClass) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A link (the simulator's, a udev by-id name) names the tty it leads to.
  const fs::path node = fs::canonical(device, error);
  if (error || node.parent_path() != "/dev") return {};
  fs::path hardware = fs::canonical(fs::path(ttyClass) / node.filename() / "device", error);
  if (error) return {};
  // The tty's device is a USB interface (or a usb-serial port below one); the ids are the USB
  // device's, a few levels up.
  for (int level = 0; level < 4 && hardware.has_relative_path(); ++level, hardware = hardware.parent_path()) {
    const std::string vendor = ReadSmallFile(hardware / "idVendor");
    const std::string product = ReadSmallFile(hardware / "idProduct");
    if (!IsUsbId(vendor) || !IsUsbId(product)) continue;
    PortDetails details;
    details.vendorId = vendor;
    details.productId = product;
    std::transform(details.vendorId.begin(), details.vendorId.end(), details.vendorId.begin(), ::tolower);
    std::transform(details.productId.begin(), details.productId.end(), details.productId.begin(), ::tolower);
    const std::string maker = ReadSmallFile(hardware / "manufacturer");
    const std::string name = ReadSmallFile(hardware / "product");
    details.description = maker.empty() ? name : name.empty() ? maker : maker + " " + name;
    if (details.description.size() > 256) details.description.resize(256);
    return details;
  }
  return {};
}

std::map<int, std::string> MachinePortMap(const std::map<int, std::string>& previous, const std::set<int>& held) {
  std::vector<std::string> present = DiscoverDevices();
  for (int port : held) {
    if (auto kept = previous.find(port); kept != previous.end()) present.push_back(kept->second);
  }
  return RenumberDevices(previous, present);
}

bool ListedDevicePresent(const std::string& device) {
  // A dangling link (the simulator's, once it has ended) is not a device.
  std::error_code error;
  return std::filesystem::status(device, error).type() != std::filesystem::file_type::not_found;
}

std::string PortDeviceOf(std::string_view text) { return text.starts_with('/') ? std::string(text) : std::string(); }

bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Not std::filesystem::equivalent: it refuses to compare two device files, which ports are.
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

const PortDeviceForm kPortDeviceForm = {
    "DEVICE",
    "device path",
    "/dev/ttyUSB0",
    "the machine's serial devices",
    R"(listen only on this port (1..99, as the window numbers them) or device;
                      repeat for several
)",
};
