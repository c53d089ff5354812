// A pseudo-terminal pair for tests: the slave path stands in for a serial device (give it to the
// loader through QELT5_PORTS), the master is the far end of the cable.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

class PtyPair {
 public:
  // Opens the pair, both ends raw (no echo, no line editing, no CR/LF translation) and the master
  // non-blocking. The slave end stays open here too, so that the master never sees a hang-up
  // merely because the loader closed its port. ok() says whether it worked.
  PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair();

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }

  // Writes all of `bytes` into the master (the device "sends" them); false on failure.
  bool WriteMaster(std::string_view bytes);
  // Reads from the master until `count` bytes have come or `timeout` has passed; returns what came.
  std::string ReadMaster(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads whatever the master has, until nothing more has come for a tenth of a second.
  std::string DrainMaster();
  // "Pulls the cable": closes the master, so the slave side hangs up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};
