// The pseudo-terminal between the simulated instrument and the loader. The loader opens the
// slave side (the printed PORT); the instrument holds only the master, so it sees the loader
// open and close the port, and closing the master is a pulled cable for the loader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bootsim {

using Clock = std::chrono::steady_clock;

enum class Wait { Ok, Timeout, HangUp, Interrupted };

// Set from a signal handler; every wait returns Interrupted soon after.
void RequestStop();

class Link {
 public:
  Link() = default;
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Creates the pair and leaves the loader's side raw at 38400 8N1, no flow control.
  bool Open(std::string& error);
  const std::string& PortPath() const { return port_; }
  bool Up() const { return master_ >= 0; }

  // Paces every later read to at most this many bytes per second (0: no pacing).
  void SetReadRate(double bytesPerSecond) { rate_ = bytesPerSecond; }

  // Returns Ok once the port is open on the loader's side.
  Wait WaitForPeer(Clock::time_point deadline);
  // Reads between 1 and max bytes; HangUp when the loader's side is closed and drained.
  Wait ReadSome(uint8_t* buf, size_t max, size_t& got, Clock::time_point deadline);
  // Reads exactly n bytes unless the deadline passes or the loader closes the port first.
  Wait ReadExact(uint8_t* buf, size_t n, size_t& got, Clock::time_point deadline);
  // Waits without reading anything until the loader closes the port.
  Wait WaitForHangUp(Clock::time_point deadline);
  // One write() of the whole buffer; false if the kernel took less or the link is down.
  bool Write(const void* data, size_t n);
  // Closes the master: the loader's reads return 0, its writes fail with EIO.
  void HangUp();

 private:
  // Polls the master for events until the deadline, in slices so a stop request is seen.
  Wait PollFor(short events, Clock::time_point deadline, short& revents);
  void Pace(size_t bytes);

  int master_ = -1;
  std::string port_;
  double rate_ = 0;
  Clock::time_point paceUntil_{};
};

// Sleeps until the time point, in slices so a stop request cuts it short.
Wait SleepUntil(Clock::time_point until);

}  // namespace bootsim
