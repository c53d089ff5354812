// The simulated bootloader's side of the update dialogue, and the record it keeps of what the
// loader did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link.h"
#include "options.h"

namespace bootsim {

constexpr size_t kBlockSize = 32768;

// Checksum the loader answers to "LOAD CRC": the complement of the 32-bit sum of the bytes.
uint32_t BlockChecksum(const uint8_t* data, size_t length);
// Blocks the loader sends for a file: one more than the whole blocks it holds.
uint64_t BlockCountForSize(uint64_t fileSize);

struct BlockRecord {
  unsigned index = 0;  // from 1
  uint32_t checksumReceived = 0;
  bool complete = false;  // all 32768 bytes arrived; the fields below need it
  uint32_t checksumComputed = 0;
  bool checksumMatched = false;
  int imageMatched = -1;  // -1 no firmware given or block incomplete
  size_t bytesReceived = 0;
  double start = 0;  // seconds since START arrived
  double end = 0;
};

struct Report {
  std::string port;
  std::string variant;
  std::string banner;
  unsigned bannersSent = 0;
  double timeScale = 1;
  size_t bytesBeforeStart = 0;
  bool startReceived = false;
  long long blockCountAnnounced = -1;  // -1 none received
  long long blockCountExpected = -1;   // -1 no firmware given
  std::vector<BlockRecord> blocks;
  int imageMatched = -1;  // -1 no firmware given
  std::vector<std::string> violations;
  std::string finalMessage;  // empty: none sent
  Fault fault = Fault::None;
  unsigned faultBlocks = 0;
  bool faultInjected = false;
  bool secondStartOk = false;
  bool repeatBanner = false;
  long long restartedAfterBlocks = -1;  // the second "START OK" came after this many blocks; -1 never
  std::vector<std::string> noise;
  size_t bytesAfterEnd = 0;
  std::string closedBy;  // "loader" or "simulator"
  double duration = 0;
  int exitCode = 1;
};

// Plays one update over an open link; fills the report, including its exit code.
// firmware: the expected file's bytes, or null to check checksums only.
void RunInstrument(const Options& options, Link& link, const std::vector<uint8_t>* firmware,
                   Report& report);

std::string ReportJson(const Report& report);

}  // namespace bootsim
