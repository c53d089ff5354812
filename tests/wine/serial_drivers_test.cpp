// The Win32 serial layer against the ways of real USB-serial drivers, as their users recorded them
// in the trackers of the serial libraries: each row plays one driver through the layer's table of
// Win32 calls (no real driver can be had here, and Wine's ports fail as none of them do). Runs
// under Wine, beside the tests on Wine's own ports.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "serial_task_queue.h"
#include "platform/win32/serial_driver_win32.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One driver's recorded ways.
struct Driver {
  const char* name;
  const char* recordedIn;       // where its behaviour is recorded
  bool binds = true;            // the loader takes the port
  DWORD openMilliseconds = 0;   // how long CreateFile takes
  DWORD openError = 0;          // CreateFile's failure, if it fails
  bool clearCommErrorFails = false;
  bool outQueueNeverEmpty = false;  // cbOutQue never reaches 0
  DWORD unplugError = 0;        // what the pending I/O fails with at unplug
  DWORD afterUnplugError = 0;   // what every later call fails with
};

const Driver kDrivers[] = {
    {"WindowsCdc",
     "usbser.sys: an absent or sleeping CDC device stalls its open (Fazecast/jSerialComm#617); at unplug a pending "
     "write fails with 31 and the read with 995 (serialport/node-serialport#1961), later calls with 2 "
     "(serialport/node-serialport#95); the Win11 CDC driver aborts waits of its own accord (sigrokproject/libserialport#17)",
     true, 0, 0, false, false, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND},
    {"Ftdi",
     "FTDI VCP: pending I/O ends with ERROR_OPERATION_ABORTED on unplug, which Qt takes for a resource error "
     "(qt/qtserialport src/serialport/qserialport_win.cpp, getSystemError; tarm/serial#131)",
     true, 0, 0, false, false, ERROR_OPERATION_ABORTED, ERROR_ACCESS_DENIED},
    {"Cp210x",
     "Silicon Labs CP210x: transfers fail with ERROR_DEVICE_NOT_CONNECTED once the device is unplugged "
     "(libusb/libusb#664); ERROR_DEVICE_REMOVED is a resource error for Qt (qt/qtserialport qserialport_win.cpp)",
     true, 0, 0, false, false, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED},
    {"Ch340",
     "WCH CH340: error 31, ERROR_GEN_FAILURE, from a device that stopped working (Fazecast/jSerialComm#495, "
     "serhmarch/ModbusTools#54); access denied after an unplug (gerritv/Grbl-Panel#110)",
     true, 0, 0, false, false, ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED},
    {"Pl2303",
     "Prolific PL2303: ERROR_BAD_COMMAND once the device has gone (libusb/libusb#297), a resource error for Qt "
     "(qt/qtserialport qserialport_win.cpp, getSystemError)",
     true, 0, 0, false, false, ERROR_BAD_COMMAND, ERROR_BAD_COMMAND},
    {"VirtualDiskTypePort",
     "a vendor's virtual COM port (u-blox): GetFileType says FILE_TYPE_DISK (jcurl/RJCP.DLL.SerialPortStream#64) and "
     "ClearCommError fails with 87 every time while reads work (pyserial/pyserial#575)",
     true, 0, 0, true, false, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {"BluetoothDeviceAway",
     "a paired Bluetooth port whose device is away: the open blocks for seconds (qextserialport/qextserialport#146, "
     "keirf/greaseweazle#586), then fails with ERROR_SEM_TIMEOUT (jcurl/RJCP.DLL.SerialPortStream#37)",
     false, 5000, ERROR_SEM_TIMEOUT, false, false, 0, 0},
    {"OutputCountNeverZero",
     "a driver whose output count is no clock: what it reports of its queue does not say the bytes are out "
     "(jcurl/RJCP.DLL.SerialPortStream#119, nyholku/purejavacomm#118)",
     true, 0, 0, false, true, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
    {"HeldByAnotherProgram",
     "a port another program holds: Windows refuses the open with ERROR_ACCESS_DENIED "
     "(serialport/node-serialport#817)",
     false, 0, ERROR_ACCESS_DENIED, false, false, 0, 0},
};

// ---- The fake device behind the table ---------------------------------------------------------

constexpr DWORD kDriverBuffer = 4096;

// What the previous program left in the driver: equal XON and XOFF characters (SetCommState then
// refuses the state, nyholku/purejavacomm#122), limits that overflow the buffer
// (mhammond/pywin32#382), flow control, an error, EOF and event character.
DCB LeftBehind() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = TRUE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.fNull = TRUE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fAbortOnError = TRUE;
  dcb.XonLim = 15872;
  dcb.XoffLim = 16128;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonChar = 0;
  dcb.XoffChar = 0;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1a;
  dcb.EvtChar = '\r';
  return dcb;
}

class FakeDevice {
 public:
  explicit FakeDevice(const Driver& driver) : driver_(driver), dcb_(LeftBehind()) {}

  const Driver& driver() const { return driver_; }

  // The far end sends `bytes`.
  void Send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    CompleteReadLocked();
  }

  void Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    if (read_.overlapped != nullptr) Complete(read_.overlapped, driver_.unplugError, 0);
    read_ = {};
  }

  DCB Line() {
    std::lock_guard lock(mutex_);
    return dcb_;
  }
  std::string Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  int ReadsAtOnce() {
    std::lock_guard lock(mutex_);
    return readsAtOnce_;
  }
  int Opens() { return opens_.load(); }

  // ---- The driver's side of the calls ----
  bool Open() {
    ++opens_;
    if (driver_.openMilliseconds > 0) Sleep(driver_.openMilliseconds);
    if (driver_.openError != 0) {
      SetLastError(driver_.openError);
      return false;
    }
    return true;
  }
  BOOL GetState(DCB* dcb) {
    std::lock_guard lock(mutex_);
    if (unplugged_) return Fail(driver_.afterUnplugError);
    *dcb = dcb_;
    return TRUE;
  }
  BOOL SetState(const DCB* dcb) {
    std::lock_guard lock(mutex_);
    if (unplugged_) return Fail(driver_.afterUnplugError);
    if (dcb->XonChar == dcb->XoffChar || dcb->XonLim + dcb->XoffLim > kDriverBuffer) return Fail(ERROR_INVALID_PARAMETER);
    dcb_ = *dcb;
    return TRUE;
  }
  BOOL Read(void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    overlapped->Internal = STATUS_PENDING;
    if (unplugged_) return Fail(driver_.afterUnplugError);
    if (read_.overlapped != nullptr) ++readsAtOnce_;  // the layer keeps one read at a time
    if (!received_.empty()) {
      const DWORD moved = Take(static_cast<unsigned char*>(buffer), size);
      if (count != nullptr) *count = moved;
      Complete(overlapped, 0, moved);
      return TRUE;
    }
    read_ = {overlapped, static_cast<unsigned char*>(buffer), size};
    return Fail(ERROR_IO_PENDING);
  }
  // Writes go to the adapter's own buffer at once, as a USB adapter takes them.
  BOOL Write(const void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    overlapped->Internal = STATUS_PENDING;
    if (unplugged_) return Fail(driver_.afterUnplugError);
    written_.append(static_cast<const char*>(buffer), size);
    if (count != nullptr) *count = size;
    Complete(overlapped, 0, size);
    return TRUE;
  }
  BOOL Cancel(OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    if (read_.overlapped == nullptr || (overlapped != nullptr && overlapped != read_.overlapped))
      return Fail(ERROR_NOT_FOUND);
    Complete(read_.overlapped, ERROR_OPERATION_ABORTED, 0);
    read_ = {};
    return TRUE;
  }
  BOOL Status(COMSTAT* status) {
    std::lock_guard lock(mutex_);
    if (driver_.clearCommErrorFails) return Fail(ERROR_INVALID_PARAMETER);
    if (unplugged_) return Fail(driver_.afterUnplugError);
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(received_.size());
    status->cbOutQue = driver_.outQueueNeverEmpty ? 64 : 0;
    return TRUE;
  }
  BOOL Purge(DWORD flags) {
    std::lock_guard lock(mutex_);
    if (unplugged_) return Fail(driver_.afterUnplugError);
    if ((flags & PURGE_RXCLEAR) != 0) received_.clear();
    if ((flags & PURGE_RXABORT) != 0 && read_.overlapped != nullptr) {
      Complete(read_.overlapped, ERROR_OPERATION_ABORTED, 0);
      read_ = {};
    }
    return TRUE;
  }

 private:
  struct PendingRead {
    OVERLAPPED* overlapped = nullptr;
    unsigned char* buffer = nullptr;
    DWORD size = 0;
  };

  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }
  // The fake keeps the Win32 error of a finished transfer in Internal, its count in InternalHigh.
  static void Complete(OVERLAPPED* overlapped, DWORD error, DWORD count) {
    overlapped->InternalHigh = count;
    overlapped->Internal = error;
    SetEvent(overlapped->hEvent);
  }
  DWORD Take(unsigned char* buffer, DWORD size) {
    DWORD moved = 0;
    while (moved < size && !received_.empty()) {
      buffer[moved++] = received_.front();
      received_.pop_front();
    }
    return moved;
  }
  void CompleteReadLocked() {
    if (read_.overlapped == nullptr || received_.empty()) return;
    Complete(read_.overlapped, 0, Take(read_.buffer, read_.size));
    read_ = {};
  }

  const Driver& driver_;
  std::mutex mutex_;
  DCB dcb_;
  std::deque<unsigned char> received_;
  PendingRead read_;
  std::string written_;
  bool unplugged_ = false;
  int readsAtOnce_ = 0;
  std::atomic<int> opens_{0};
};

// The devices by name ("\\.\NAME") and by handle.
std::mutex devicesMutex;
std::map<std::wstring, std::shared_ptr<FakeDevice>> devicesByName;
std::map<HANDLE, std::shared_ptr<FakeDevice>> devicesByHandle;
std::uintptr_t nextHandle = 0x5100;

std::shared_ptr<FakeDevice> DeviceOf(HANDLE handle) {
  std::lock_guard lock(devicesMutex);
  const auto found = devicesByHandle.find(handle);
  return found == devicesByHandle.end() ? nullptr : found->second;
}

HANDLE WINAPI FakeCreateFile(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  std::shared_ptr<FakeDevice> device;
  {
    std::lock_guard lock(devicesMutex);
    const auto found = devicesByName.find(name);
    if (found != devicesByName.end()) device = found->second;
  }
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // No lock of ours across the driver's open: another port's calls go on meanwhile.
  if (!device->Open()) return INVALID_HANDLE_VALUE;
  std::lock_guard lock(devicesMutex);
  const HANDLE handle = reinterpret_cast<HANDLE>(nextHandle++);
  devicesByHandle[handle] = device;
  return handle;
}
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  std::lock_guard lock(devicesMutex);
  return devicesByHandle.erase(handle) > 0;
}
BOOL WINAPI FakeGetCommState(HANDLE handle, LPDCB dcb) { return DeviceOf(handle)->GetState(dcb); }
BOOL WINAPI FakeSetCommState(HANDLE handle, LPDCB dcb) { return DeviceOf(handle)->SetState(dcb); }
BOOL WINAPI FakeGetCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
  *timeouts = COMMTIMEOUTS{};
  return TRUE;
}
BOOL WINAPI FakeSetCommTimeouts(HANDLE, LPCOMMTIMEOUTS) { return TRUE; }
BOOL WINAPI FakeReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
  return DeviceOf(handle)->Read(buffer, size, count, overlapped);
}
BOOL WINAPI FakeWriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
  return DeviceOf(handle)->Write(buffer, size, count, overlapped);
}
BOOL WINAPI FakeGetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD count, BOOL wait) {
  if (WaitForSingleObject(overlapped->hEvent, wait ? INFINITE : 0) != WAIT_OBJECT_0) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  *count = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != 0) {
    SetLastError(static_cast<DWORD>(overlapped->Internal));
    return FALSE;
  }
  return TRUE;
}
BOOL WINAPI FakeCancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) { return DeviceOf(handle)->Cancel(overlapped); }
BOOL WINAPI FakeClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) {
  if (errors != nullptr) *errors = 0;
  return DeviceOf(handle)->Status(status);
}
BOOL WINAPI FakePurgeComm(HANDLE handle, DWORD flags) { return DeviceOf(handle)->Purge(flags); }

const SerialDriverCalls kFakeCalls = {FakeCreateFile,      FakeCloseHandle,    FakeGetCommState, FakeSetCommState,
                                      FakeGetCommTimeouts, FakeSetCommTimeouts, FakeReadFile,     FakeWriteFile,
                                      FakeGetOverlappedResult, FakeCancelIoEx, FakeClearCommError, FakePurgeComm};

std::shared_ptr<FakeDevice> Plug(const std::string& name, const Driver& driver) {
  auto device = std::make_shared<FakeDevice>(driver);
  std::lock_guard lock(devicesMutex);
  devicesByName[L"\\\\.\\" + std::wstring(name.begin(), name.end())] = device;
  return device;
}

// What the window's callback does with input: read while bytes wait, and time each call.
struct Received {
  std::string text;
  double slowestCall = 0;  // seconds, the longest GetInQLen or ComRdByte
};

void TakeInput(int port, int, void* data) {
  auto& received = *static_cast<Received*>(data);
  for (;;) {
    const auto asked = Clock::now();
    const int waiting = GetInQLen(port);
    received.slowestCall = std::max(received.slowestCall, SecondsSince(asked));
    if (waiting <= 0) return;
    const auto read = Clock::now();
    const int byte = ComRdByte(port);
    received.slowestCall = std::max(received.slowestCall, SecondsSince(read));
    if (byte < 0) return;
    received.text.push_back(static_cast<char>(byte));
  }
}

// The window (input through callbacks) or the command line (a reader that waits for input).
enum class FrontEnd { kWindow, kCommandLine };

struct Row {
  const Driver* driver;
  FrontEnd frontEnd;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.driver->name << ": " << row.driver->recordedIn; }

class DriverTable : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSerialDriverForTests(&kFakeCalls);
    SetComCallbackRunner([this](std::function<void()> task) { panel_.Post(std::move(task)); });
  }
  void TearDown() override {
    for (int port = 1; port <= 3; ++port) CloseCom(port);
    ComWaitForReleases(10);
    SetComCallbackRunner({});
    SetSerialDriverForTests(nullptr);
  }

  TaskQueue panel_;
};

class SerialDrivers : public DriverTable, public ::testing::WithParamInterface<Row> {};

constexpr char kBanner[] = "Qelt5 Bootloader v1.0\r";
constexpr int kChunk = 256;
constexpr long kBaud = 38400;

int Open(int port, const std::string& name) { return OpenComConfig(port, name.c_str(), kBaud, kParityNone, 8, 1, 512, -1); }

// Open, an update's dialogue and the unplug, as each front end meets them.
TEST_P(SerialDrivers, OpenUpdateAndUnplug) {
  const Driver& driver = *GetParam().driver;
  const bool window = GetParam().frontEnd == FrontEnd::kWindow;
  const std::string name = std::string("QELT5-") + driver.name + (window ? "-W" : "-C");
  auto device = Plug(name, driver);

  // At open: it binds, or it is left out with the reason the scan acts on.
  const int opened = Open(1, name);
  if (!driver.binds) {
    EXPECT_EQ(opened, driver.openError == ERROR_ACCESS_DENIED ? kComErrBusy : kComErrIo);
    EXPECT_EQ(device->Opens(), 1);
    return;
  }
  ASSERT_EQ(opened, 0);
  // The whole line is ours, nothing of what the previous program left.
  const DCB line = device->Line();
  EXPECT_EQ(line.BaudRate, static_cast<DWORD>(kBaud));
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, NOPARITY);
  EXPECT_EQ(line.StopBits, ONESTOPBIT);
  EXPECT_EQ(line.XonChar, 0x11);
  EXPECT_EQ(line.XoffChar, 0x13);
  EXPECT_EQ(line.ErrorChar | line.EofChar | line.EvtChar, 0);
  EXPECT_FALSE(line.fOutxCtsFlow || line.fOutxDsrFlow || line.fDsrSensitivity || line.fOutX || line.fInX ||
               line.fErrorChar || line.fNull || line.fAbortOnError);
  EXPECT_TRUE(line.fBinary && line.fTXContinueOnXoff);
  EXPECT_EQ(line.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));

  // During an update: the banner is received, and each chunk's write returns once the driver has
  // it, whatever the driver says of its output queue.
  Received received;
  if (window) {
    ASSERT_EQ(InstallComCallback(1, kComEventRxChar, 0, 13, TakeInput, &received), 0);
  }
  Sleep(50);  // the watcher's read is pending now
  device->Send(kBanner);
  if (window) {
    panel_.RunUntil([&] { return received.text == kBanner; }, 10);
  } else {
    ASSERT_EQ(ComWaitForInput(1, 10), 1);
    while (received.text.size() < sizeof kBanner - 1 && ComWaitForInput(1, 1) == 1) TakeInput(1, kComEventRxChar, &received);
  }
  EXPECT_EQ(received.text, kBanner);
  EXPECT_LT(received.slowestCall, 0.3) << "a read held its caller";
  EXPECT_EQ(ComLost(1), 0) << "the port was taken for lost while the device works";

  const std::string chunk(kChunk, 'D');
  const double lineTime = kChunk * 10.0 / kBaud;
  double slowestWrite = 0;
  for (int i = 0; i < 4; ++i) {
    const auto begun = Clock::now();
    EXPECT_EQ(ComWrt(1, chunk.data(), kChunk), kChunk);
    slowestWrite = std::max(slowestWrite, SecondsSince(begun));
  }
  EXPECT_LE(slowestWrite, lineTime + 0.05 + 0.01) << "a chunk's write waited for the driver's queue";
  EXPECT_EQ(device->Written().size(), 4u * kChunk);

  // At unplug: "link lost" within a second, whatever the driver's words for it.
  std::atomic<int> waited{1};
  std::thread reader;
  if (!window) reader = std::thread([&] { waited.store(ComWaitForInput(1, 30)); });
  Sleep(100);  // the read that the unplug ends is pending
  const auto unplugged = Clock::now();
  device->Unplug();
  while (ComLost(1) == 0 && SecondsSince(unplugged) < 5) {
    if (window) panel_.RunUntil([] { return false; }, 0.01);
    else Sleep(10);
  }
  const double noticed = SecondsSince(unplugged);
  EXPECT_EQ(ComLost(1), 1);
  EXPECT_LT(noticed, 1.0) << "the unplug was noticed after " << noticed << " s";
  if (reader.joinable()) reader.join();
  if (!window) {
    EXPECT_EQ(waited.load(), kComErrIo) << "the waiting reader was not told";
  }
  EXPECT_EQ(GetInQLen(1), kComErrIo);
  EXPECT_EQ(ComWrt(1, chunk.data(), kChunk), kComErrIo);
  EXPECT_EQ(ComRdByte(1), kComErrIo);
  EXPECT_EQ(device->ReadsAtOnce(), 0) << "two reads were pending at once";
  EXPECT_EQ(CloseCom(1), 0);
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (const Driver& driver : kDrivers) {
    rows.push_back({&driver, FrontEnd::kWindow});
    // A port that is left out is left out alike by both.
    if (driver.binds) rows.push_back({&driver, FrontEnd::kCommandLine});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Drivers, SerialDrivers, ::testing::ValuesIn(AllRows()), [](const auto& info) {
  return std::string(info.param.driver->name) + (info.param.frontEnd == FrontEnd::kWindow ? "Window" : "CommandLine");
});

// A port whose open takes seconds holds no other port: while it opens, another port opens,
// receives and writes as if it were not there.
TEST_F(DriverTable, ASlowOpenHoldsNoOtherPort) {
  const Driver& bluetooth = kDrivers[6];
  const Driver& cdc = kDrivers[0];
  ASSERT_STREQ(bluetooth.name, "BluetoothDeviceAway");
  auto slow = Plug("QELT5-SLOW", bluetooth);
  auto other = Plug("QELT5-OTHER", cdc);
  std::atomic<int> slowResult{1};
  std::thread opening([&] { slowResult.store(Open(2, "QELT5-SLOW")); });
  while (slow->Opens() == 0) Sleep(1);

  const auto begun = Clock::now();
  ASSERT_EQ(Open(3, "QELT5-OTHER"), 0);
  other->Send("OK\r");
  EXPECT_EQ(ComWaitForInput(3, 5), 1);
  EXPECT_EQ(GetInQLen(3), 3);
  EXPECT_EQ(ComRdByte(3), 'O');
  EXPECT_EQ(ComWrt(3, "START", 5), 5);
  EXPECT_EQ(CloseCom(3), 0);
  EXPECT_LT(SecondsSince(begun), 1.0) << "another port's open held this one";
  EXPECT_EQ(slowResult.load(), 1) << "the slow open ended early";
  opening.join();
  EXPECT_EQ(slowResult.load(), kComErrIo);
}

// A device whose ClearCommError always fails is read all the same, also with nothing pending yet.
TEST_F(DriverTable, ANoCountPortIsReadWithoutAWatcher) {
  auto device = Plug("QELT5-NOCOUNT", kDrivers[5]);
  ASSERT_EQ(Open(1, "QELT5-NOCOUNT"), 0);
  EXPECT_EQ(GetInQLen(1), 0);
  device->Send("ABC");
  EXPECT_EQ(GetInQLen(1), 3);
  EXPECT_EQ(ComRdByte(1), 'A');
  EXPECT_EQ(ComLost(1), 0);
  EXPECT_EQ(device->ReadsAtOnce(), 0);
}

}  // namespace
