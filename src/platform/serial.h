// Serial port services: ports numbered 1..99, each mapped to a device (see port_map.h).
// Integer results: 0 or a count on success, a negative ComError on failure. Nothing throws.
#pragma once

#include <string>

// Parity and mode values used by the loader.
constexpr int kParityNone = 0;

// Event bit for "input has arrived" in InstallComCallback masks and callback arguments.
constexpr int kComEventRxChar = 1;

enum ComError : int {
  kComErrUnknown = -1,
  kComErrBadPort = -2,        // port number outside 1..99
  kComErrNotOpen = -3,        // the port is not open (never was, or closed meanwhile)
  kComErrNoDevice = -4,       // no device is mapped to the port number, or the device does not exist
  kComErrPermission = -5,     // the device exists but this account may not open it
  kComErrBusy = -6,           // another program (or another open of ours) holds the device
  kComErrConfig = -7,         // the line settings could not be applied or did not read back
  kComErrTimeout = -8,        // nothing could be written before the time-out
  kComErrIo = -9,             // the device failed or is gone (hang-up, EIO)
  kComErrCancelled = -10,     // the port was closed while the write waited
  kComErrBadArgument = -11,
};

// Called on the panel thread, from the Qt event loop, when input has arrived on `port`.
// `eventMask` holds kComEventRxChar. Calls for all ports are serialised: a callback is never
// entered again while one is running (not even from a nested event loop such as a message popup).
using ComCallback = void (*)(int port, int eventMask, void* callbackData);

// Opens the device of `port` (deviceName empty: the mapped device), raw, with the given line
// settings, exclusive (TIOCEXCL + flock). Blocks at most briefly; never waits for carrier.
// outputQueueSize -1: no output queue, every write goes straight to the device.
int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
// Closes the port. A ComWrt running on another thread returns kComErrCancelled promptly; the
// descriptor is closed only after it has left. Closing a port that is not open does nothing.
int CloseCom(int port);
// Read and write time-out in seconds (default 1.0 s at open).
int SetComTime(int port, double timeoutSeconds);
int SetXMode(int port, int enabled);
int SetCTSMode(int port, int mode);
int FlushInQ(int port);
int FlushOutQ(int port);
// eventMask 0 removes the callback. The loader installs kComEventRxChar with eventChar 13.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventChar, ComCallback callback,
                       void* callbackData);
// Bytes received and waiting now (never flow control: more may arrive at any time).
int GetInQLen(int port);
// Next received byte (0..255), or a negative ComError (kComErrTimeout if none within the time-out).
int ComRdByte(int port);
// Writes `count` bytes; returns once they are written and drained, or when the time-out has passed
// (then the count written so far, or kComErrTimeout if none). Safe from any thread, also while the
// panel thread reads the same port. Blocks at most the time-out.
int ComWrt(int port, const char* buffer, int count);

// Not part of the classic services: 1 once the device of an open port has gone away (hang-up,
// I/O error on read or write), else 0. A lost port raises no more callbacks.
int ComLost(int port);
// Device path mapped to `port` ("" if none).
std::string ComDeviceName(int port);
