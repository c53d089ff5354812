// The serial services as a link, and the opening of a port for listening.
#include "core/serial_link.h"

#include "core/protocol.h"
#include "platform/serial.h"
#include "platform/sleep.h"

int SerialLink::Write(const char* bytes, int count) { return ComWrt(port_, bytes, count); }

int SerialLink::ReadByte() { return ComRdByte(port_); }

int SerialLink::BytesWaiting() { return GetInQLen(port_); }

// Any answer but 1 counts as not lost; Watch then goes by its silence limit alone.
bool SerialLink::Lost() { return ComLost(port_) == 1; }

int SerialLink::WaitForInput(double seconds) { return ComWaitForInput(port_, seconds); }

std::shared_ptr<Link> SerialLinkTo(int port) {
  // With no link bound, the update's Write returns -1, so Begin ends it as kLinkLost.
  if (port == 0) return nullptr;
  return std::make_shared<SerialLink>(port);
}

int OpenForListening(int port, const std::string& device) {
  const int result = OpenComConfig(port, device.c_str(), kBaudRate, kParityNone, 8, 1, 512, -1);
  if (result != 0) return result;
  SetComTime(port, 1.0);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  // The flush comes before the settling pause: a banner that arrives during the pause stays queued
  // for the first read.
  FlushInQ(port);
  FlushOutQ(port);
  Delay(kSettleSeconds);
  return 0;
}
