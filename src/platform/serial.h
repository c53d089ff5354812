// Serial port services: ports numbered kFirstPort..kLastPort, each mapped to a device (see port_map.h).
// Integer results: 0 or a count on success, a negative ComError on failure. Nothing throws.
//
// Threads: ComWrt, ComRdByte, GetInQLen, the Set*/Flush* calls, ComLost and CloseCom may be called
// from any thread, and one thread may write while another reads the same port. Callbacks are
// installed and removed on the panel thread (the thread running the Qt event loop), and CloseCom
// of a port with a callback belongs there too (from another thread it still works, but the device
// is only handed over for release once the panel thread's event loop has switched the notifier
// off). A closed port's line is put back and its device closed on a releaser thread, never on the
// caller's.
#pragma once

#include <functional>
#include <string>

// Parity and mode values used by the loader.
constexpr int kParityNone = 0;

// Event bit for "input has arrived" in InstallComCallback masks and callback arguments.
constexpr int kComEventRxChar = 1;

enum ComError : int {
  kComErrUnknown = -1,
  kComErrBadPort = -2,        // port number outside kFirstPort..kLastPort
  kComErrNotOpen = -3,        // the port is not open (never was, or closed meanwhile)
  kComErrNoDevice = -4,       // no device is mapped to the port number, or the device does not exist
  kComErrPermission = -5,     // the device exists but this account may not open it (dialout group)
  kComErrBusy = -6,           // another program (or another open of ours) holds the device
  kComErrConfig = -7,         // the line settings could not be applied or did not read back (or no tty)
  kComErrTimeout = -8,        // nothing could be written (or read) before the time-out
  kComErrIo = -9,             // the device failed or is gone (hang-up, EIO); see ComLost
  kComErrCancelled = -10,     // the port was closed while the call waited
  kComErrBadArgument = -11,   // unsupported baud rate, parity, data or stop bits; bad buffer or count
};

// Input queue: each open port takes in the bytes its device has received whenever it looks at the
// device (when input is reported, and in GetInQLen, ComRdByte, ComWaitForInput and ComLost) and
// keeps them until they are read, up to the open's input queue size; what does not fit stays in
// the driver. A device that hangs up discards what its driver still holds (a pseudo-terminal whose
// far end closes, an unplugged USB adapter), never what the port has taken in: a port is lost
// only once its device has gone and its queue is empty.

// Called on the panel thread, from the Qt event loop, when input has arrived on `port`.
// `eventMask` holds kComEventRxChar. Calls for all ports are serialised: a callback is never
// entered again while one is running (not even from a nested event loop such as a message popup);
// input that arrives meanwhile, or that a callback leaves unread, is reported 10 ms after it
// returns, so that the event loop's other events (the keyboard's) come between the reports of a
// port that floods. A callback may remove callbacks and close ports, its own included.
using ComCallback = void (*)(int port, int eventMask, void* callbackData);

// Opens the device of `port` (deviceName empty: the mapped device, read from the port map on each
// call), raw, with the given line settings, exclusive, and reads the settings back to confirm
// them; the line's previous settings are restored at close. Never waits for carrier.
// Exclusive: a device that another process holds open, locked or not (a terminal program, say),
// is refused with kComErrBusy before we open it ourselves, so its line settings and modem lines
// are left alone. The holders are found through /proc/<pid>/fd, as fuser finds them, which costs
// a look at every descriptor of every process (a few milliseconds); an account that is not root
// sees only its own processes there, so a device held by another user's program is not found
// that way. Descriptors of this process do not count. Once open, flock + TIOCEXCL keep out those
// who come later (TIOCEXCL does not stop root, the flock does). A device still being released
// after CloseCom is busy too. A port number that is already open is refused with kComErrBusy; the
// open port is left as it is.
// Baud rates 1200..921600 (standard values), parity 0 none / 1 odd / 2 even, 5..8 data bits, 1 or
// 2 stop bits. `inputQueueSize` bounds the port's input queue (a size below 30 gives 512, one
// above 65536 gives 65536); the output queue size is not used: every write goes straight to the
// device. Time-out after opening: 1.0 s.
int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
// Closes the port. A ComWrt or ComRdByte waiting on another thread returns kComErrCancelled
// promptly (even if some bytes were written); CloseCom waits until every such call has left, then
// hands the device to a releaser thread, which discards output still queued, restores the line's
// previous settings and closes it. Those can wait for the driver (up to its closing time, 30 s on
// a stalled USB adapter), and CloseCom does not wait for them. The port number is free for
// OpenComConfig at once; the device stays locked, and busy for every open, until its release is
// done. Closing a port that is not open does nothing and returns 0.
int CloseCom(int port);
// Waits up to `seconds` until every device handed over by CloseCom is released (closed, lock
// let go, releaser thread ended): 0 when all are, kComErrTimeout if some still are not,
// kComErrBadArgument for a time outside 0..3600 s. A CloseCom from another thread whose hand-over is still
// queued to the panel thread is not waited for. Call it where the process must not leave a
// release half done (before exit) or must see the device closed (a test that counts descriptors).
int ComWaitForReleases(double seconds);
// Read and write time-out in seconds (default 1.0 s at open; 0: do not wait at all).
int SetComTime(int port, double timeoutSeconds);
int SetXMode(int port, int enabled);
int SetCTSMode(int port, int mode);
int FlushInQ(int port);
int FlushOutQ(int port);
// eventMask 0 (or no callback) removes the callback. The loader installs kComEventRxChar with
// eventChar 13; the callback is raised whenever input is waiting, whatever the character
// (notifyCount and eventChar are not used), also on a hung-up port while its queue holds bytes. A
// lost port raises no callback.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventChar, ComCallback callback,
                       void* callbackData);
// Where input callbacks run on a layer that watches its ports from threads of its own (Win32):
// `runner` runs a task on the panel thread, in the order the tasks are given (the window passes a
// queued call into its event loop). Without a runner that layer refuses InstallComCallback with
// kComErrUnknown. The POSIX layer calls back from the Qt event loop by itself and ignores it.
using ComTaskRunner = std::function<void(std::function<void()> task)>;
void SetComCallbackRunner(ComTaskRunner runner);
// Waits up to `seconds` (0..3600) until input is waiting on `port`, for a reader that has no event
// loop (the command line reads each port on a thread of its own): 1 when input is waiting, 0 at
// the end of the wait, kComErrIo once the port is lost, kComErrCancelled if CloseCom closed the
// port meanwhile. Any thread.
int ComWaitForInput(int port, double seconds);
// Bytes received and waiting now, in the port's queue and still in the driver (never flow control:
// more may arrive at any time). kComErrIo once the port is lost.
int GetInQLen(int port);
// Next received byte (0..255), or a negative ComError: kComErrTimeout if none within the time-out,
// kComErrIo once the port is lost. Blocks at most the time-out.
int ComRdByte(int port);
// Writes `count` bytes; returns once they are written and drained (POSIX: the driver's output
// queue is empty; Win32: the driver has taken them, since some drivers never report their queue
// empty), or when the time-out has passed (then the count written so far, or kComErrTimeout if
// none). kComErrIo if the device has gone (even while input it sent is still queued); a negative
// code at once on a port that is not open. Safe from any thread, also while the panel thread reads the same port;
// two writers on one port take turns. Blocks at most the time-out.
int ComWrt(int port, const char* buffer, int count);

// Not part of the classic services: 1 once the device of an open port has gone away (hang-up,
// I/O error on read or write) and every byte it sent before has been read, else 0 (also for a
// port that is not open). A lost port raises no more callbacks, and its reads and writes fail
// with kComErrIo; it stays open until CloseCom.
int ComLost(int port);
// Device path of `port`: the open device, else the one the port map names ("" if none).
std::string ComDeviceName(int port);

// Tests only: `hook` runs on the releaser thread of every later CloseCom, before the line is put
// back, to stand for a driver that stalls (a pseudo-terminal never does). Empty: no hook.
void SetReleaseHookForTests(std::function<void()> hook);
