// The production link: one serial port of the platform's serial services, and the opening of a
// port for listening that both front ends share.
#pragma once

#include <memory>
#include <string>

#include "core/link.h"

// A port's line, by its number (kFirstPort..kLastPort). It does not own the port: whoever opened
// it closes it, and a closed port's calls fail as the serial services say (Write at once with a
// negative code). Any thread, as the serial services are.
class SerialLink final : public Link {
 public:
  explicit SerialLink(int port) : port_(port) {}
  int Write(const char* bytes, int count) override;
  int ReadByte() override;
  int BytesWaiting() override;
  bool Lost() override;
  int WaitForInput(double seconds) override;

 private:
  const int port_;
};

// The link of `port`, for an update to bind; none for port 0.
std::shared_ptr<Link> SerialLinkTo(int port);

// Opens `port` on `device` (empty: the mapped device) at 38400 baud, 8N1, and prepares it for
// listening as both front ends do: 1 s time-out, no flow control, both queues flushed, then 0.1 s
// (scaled) for the line to settle. 0, or the negative ComError of the open. Blocks for the open
// (which can take seconds on some drivers) and the settling.
int OpenForListening(int port, const std::string& device);
