// Serial port services: ports numbered kFirstPort..kLastPort, each mapped to a device (see port_map.h).
// Integer results: 0 or a count on success, a negative ComError on failure. Nothing throws. One
// layer per system (posix/, win32/) does the I/O; the checks, the bookkeeping and the input
// callbacks are shared (serial_ports.h, serial_dispatch.h), so what follows holds for both.
//
// Threads: every call may be made from any thread, and one thread may write while another reads
// the same port. The panel thread is the one that runs the runner's tasks (SetComCallbackRunner):
// the window's GUI thread. Input callbacks run there and nowhere else; each port that has one is
// watched by a thread of its own, which only takes its input in and asks for the callback. A
// closed port's line is put back and its device closed on a releaser thread, never on the
// caller's.
//
// Blocking: a call waits at most for what its own comment names (the port's time-out, a time it
// is given, the driver's answer to an open); none waits for the panel thread, so a callback may
// make any of them. No call runs an event loop.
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

// Called on the panel thread, as a task handed to the runner, when input has arrived on `port`.
// `eventMask` holds kComEventRxChar. Calls for all ports are serialised: a callback is never
// entered again while one is running (not even from a nested event loop such as a message popup);
// input that arrives meanwhile, or that a callback leaves unread, is reported 10 ms after it
// returns, so that the event loop's other events (the keyboard's) come between the reports of a
// port that floods. A callback may remove callbacks and close ports, its own included.
using ComCallback = void (*)(int port, int eventMask, void* callbackData);

// Opens the device of `port` (deviceName empty: the mapped device, read from the port map on each
// call), raw, with the given line settings, exclusive, and reads the settings back to confirm
// them; the line's previous settings are restored at close. Never waits for carrier.
// Exclusive: a device that another program holds is refused with kComErrBusy, and so is one still
// being released after CloseCom, or a port number that is already open (the open port is left as
// it is). POSIX: a device that another process holds open, locked or not (a terminal program,
// say), is refused before we open it ourselves, so its line settings and modem lines are left
// alone; the holders are found through /proc/<pid>/fd, as fuser finds them (an account that is not
// root sees only its own processes there, so a device held by another user's program is not found
// that way; descriptors of this process do not count). Once open, flock + TIOCEXCL keep out those
// who come later (TIOCEXCL does not stop root, the flock does). Win32: the system refuses a second
// open to everyone; the devices this process holds are refused too, for Wine, which does not.
// Baud rates 1200..921600 (standard values), parity 0 none / 1 odd / 2 even, 5..8 data bits, 1 or
// 2 stop bits. `inputQueueSize` bounds the port's input queue (a size below 30 gives 512, one
// above 65536 gives 65536); the output queue size is not used: every write goes straight to the
// device. Time-out after opening: 1.0 s.
// Blocks until the driver has answered: on POSIX a few milliseconds (the look at every descriptor
// of every process, then the settings); on Win32 the open itself can take seconds (a paired
// Bluetooth port whose device is away, a sleeping USB device), so open from a thread that may
// wait rather than the panel thread.
int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
// Closes the port. A ComWrt or ComRdByte waiting on another thread returns kComErrCancelled
// promptly (even if some bytes were written); CloseCom waits until every such call has left, then
// hands the device to a releaser thread, which discards output still queued, restores the line's
// previous settings and closes it. Those can wait for the driver (up to its closing time, 30 s on
// a stalled USB adapter), and CloseCom does not wait for them. The port number is free for
// OpenComConfig at once; the device stays locked, and busy for every open, until its release is
// done. Closing a port that is not open does nothing and returns 0. It also ends the port's
// watcher (a callback's report still queued to the panel thread then finds the port closed and
// calls nothing). Blocks only until the calls on the port have left, which CloseCom's cancel ends
// at once, never for the release.
int CloseCom(int port);
// Waits up to `seconds` until every device handed over by CloseCom is released (closed, lock
// let go, releaser thread ended): 0 when all are, kComErrTimeout if some still are not,
// kComErrBadArgument for a time outside 0..3600 s. Call it where the process must not leave a
// release half done (before exit) or must see the device closed (a test that counts descriptors).
int ComWaitForReleases(double seconds);
// Read and write time-out in seconds (default 1.0 s at open; 0: do not wait at all).
int SetComTime(int port, double timeoutSeconds);
// These four change the line or drop what its queues hold; each blocks only for the driver's answer.
int SetXMode(int port, int enabled);
int SetCTSMode(int port, int mode);
int FlushInQ(int port);
int FlushOutQ(int port);
// eventMask 0 (or no callback) removes the callback. The loader installs kComEventRxChar with
// eventChar 13; the callback is raised whenever input is waiting, whatever the character
// (notifyCount and eventChar are not used), also on a hung-up port while its queue holds bytes. A
// lost port raises no callback. Installing starts the port's watcher thread; removing lets it end
// (a report already queued calls nothing). Without a runner it is refused with kComErrUnknown.
// Never blocks beyond joining a watcher that a removal just ended.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventChar, ComCallback callback,
                       void* callbackData);
// Where input callbacks run: `runner` must run each task it is given on the panel thread, later
// (never within the call: a watcher thread gives them), in the order given. The window's panel
// services give one at their start (a queued call into the Qt event loop, or a message to the
// Win32 loop's own window); a program without panels that wants callbacks gives its own. Empty:
// no runner. Any thread.
using ComTaskRunner = std::function<void(std::function<void()> task)>;
void SetComCallbackRunner(ComTaskRunner runner);
// Waits up to `seconds` (0..3600) until input is waiting on `port`, for a reader that has no event
// loop (the command line reads each port on a thread of its own): 1 when input is waiting, 0 at
// the end of the wait, kComErrIo once the port is lost, kComErrCancelled if CloseCom closed the
// port meanwhile. Blocks at most `seconds`.
int ComWaitForInput(int port, double seconds);
// Bytes received and waiting now, in the port's queue and still in the driver (never flow control:
// more may arrive at any time). kComErrIo once the port is lost. Never waits for input.
int GetInQLen(int port);
// Next received byte (0..255), or a negative ComError: kComErrTimeout if none within the time-out,
// kComErrIo once the port is lost. Blocks at most the time-out.
int ComRdByte(int port);
// Writes `count` bytes; returns once they are written and drained (POSIX: the driver's output
// queue is empty; Win32: the driver has taken them, since some drivers never report their queue
// empty), or when the time-out has passed (then the count written so far, or kComErrTimeout if
// none). kComErrIo if the device has gone (even while input it sent is still queued); a negative
// code at once on a port that is not open. Safe also while another thread reads the same port;
// two writers on one port take turns. Blocks at most the time-out (plus the turn of a writer
// before it).
int ComWrt(int port, const char* buffer, int count);

// Not part of the classic services: 1 once the device of an open port has gone away (hang-up,
// I/O error on read or write) and every byte it sent before has been read, else 0 (also for a
// port that is not open). A lost port raises no more callbacks, and its reads and writes fail
// with kComErrIo; it stays open until CloseCom. Never waits: it takes in what the device holds.
int ComLost(int port);
// Device path of `port`: the open device, else the one the port map names ("" if none).
std::string ComDeviceName(int port);

// Tests only: `hook` runs on the releaser thread of every later CloseCom, before the line is put
// back, to stand for a driver that stalls (a pseudo-terminal never does). Empty: no hook.
void SetReleaseHookForTests(std::function<void()> hook);
