// Command line of qelt5-bootsim: what the simulated instrument should do, and which fault to play.
// Parsing is separate from running so that a bad option never opens a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

namespace bootsim {

// At most one fault per run: each one ends the dialogue its own way.
enum class Fault {
  None,
  ErrorAfterBlocks,
  ErrorMidBlock,
  SilentAfterBlocks,
  HangupAfterBlocks,
  HangupMidBlock,
  StallAfterBlocks,
  EarlySuccess,
};

// Disturbances a correct loader must ride out: the update still succeeds with them.
struct Noise {
  bool shortText = false;  // "OK\r" before each message
  bool longLine = false;   // a 600-character line before each message
  bool binary = false;     // bytes with no letters before each message
  bool lowercase = false;  // every message in lower case
  bool nul = false;        // a NUL byte inside every message
  bool split = false;      // every message in two writes, a short gap apart
  std::vector<std::string> Names() const;
};

struct Options {
  std::string variant = "base";
  std::string banner = "Qelt5 Bootloader v1.07";
  double bannerDelay = 1.0;     // scaled seconds
  unsigned bannerRepeat = 1;    // banners sent in all
  double bannerInterval = 1.0;  // scaled seconds
  double eraseTime = 1.0;       // scaled seconds
  double slowReader = 0;        // bytes per second at time scale 1; 0 reads as fast as bytes come
  double timeScale = 1.0;
  std::string firmware;
  double connectTimeout = 600;  // real seconds
  double stopTimeout = 30;      // real seconds
  double linger = 5;            // real seconds
  std::string reportPath;
  std::string linkPath;
  Fault fault = Fault::None;
  unsigned faultBlocks = 0;
  bool secondStartOk = false;
  bool repeatBanner = false;  // the banner again around "START OK", in the same write
  unsigned secondStartOkBlocks = 0;  // the second "START OK" comes after this many blocks
  Noise noise;
};

enum class ParseResult { Run, Help, Version, Bad };

// envTimeScale is QELT5_TIME_SCALE (or null); --time-scale wins over it.
ParseResult ParseOptions(int argc, char** argv, const char* envTimeScale, Options& options,
                         std::string& error);
const char* UsageText();
// "error-after-blocks" and so on: the option's name without dashes.
const char* FaultName(Fault fault);

}  // namespace bootsim
