// The update dialogue as the QELT5 bootloader plays it, step by step, with the fault and the
// noise the options ask for. Every wait has a deadline; the first thing the loader gets wrong
// is recorded and answered with "ERROR".
#include "instrument.h"

#include <algorithm>
#include <cstdio>

#include "core/protocol.h"

namespace bootsim {

namespace {

// The protocol words are kept without their line end, because Send appends the CR. kStart is also
// compared character by character in AwaitStart, so incoming text has to match its case exactly.
constexpr char kStart[] = "START";
constexpr char kStartOk[] = "START OK";
constexpr char kLoadCrc[] = "LOAD CRC";
constexpr char kLoadData[] = "LOAD DATA";
constexpr char kSuccess[] = "SUCCESSFUL UPDATE";
constexpr char kError[] = "ERROR";

// After a number or a block the instrument listens this long (scaled) for bytes that must not
// be there, such as a CR after the digits or a 32769th byte.
constexpr double kSettle = 0.05;
// The two halves of a split message are this far apart (scaled): well inside the loader's wait
// after input arrives, so a correct loader still reads the message whole.
constexpr double kSplitGap = kRestOfLineSeconds / 5;
// Noise lines are followed by a pause (scaled) long enough for the loader to read them at its
// pace per character before the real message comes.
constexpr double kNoiseGap = 0.1;
constexpr double kNoiseGapPerByte = 2 * kPerByteReadSeconds;
constexpr size_t kLongLine = 600;  // over the loader's 500-character read
constexpr size_t kBinaryLength = 48;

// Shows received bytes inside a one-line message: at most 32 of them, with "..." when more came.
// The backslash is escaped too, so a real backslash can't be mistaken for an escape; the bytes 38
// 0D come out as 8\x0D.
std::string Printable(const uint8_t* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < 32; ++i) {
    if (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '\\') {
      out += static_cast<char>(data[i]);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", data[i]);
      out += esc;
    }
  }
  return n > 32 ? out + "..." : out;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Deterministic bytes with no ASCII letter, so no keyword can form in or around them.
std::string BinaryNoise() {
  std::string out;
  uint32_t x = 0x2545F491u;
  for (size_t i = 0; i < kBinaryLength; ++i) {
    x = x * 1664525u + 1013904223u;
    uint8_t b = static_cast<uint8_t>(x >> 24);
    // Setting the top bit moves a letter out of the ASCII range, for example 0x45 to 0xC5.
    if (IsAsciiLetter(b)) b ^= 0x80;
    out += static_cast<char>(b);
  }
  return out;
}

class Session {
 public:
  Session(const Options& options, Link& link, const std::vector<uint8_t>* firmware, Report& report)
      : o_(options), link_(link), firmware_(firmware), r_(report) {}

  void Run();

 private:
  // For the instrument's own pauses, which shrink or grow with timeScale: 0.05 at a scale of 0.1
  // is 5 ms. Waits for the loader use RealDeadline instead, so a fast simulation doesn't cut short
  // the time the loader gets.
  Clock::time_point After(double scaledSeconds) const {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(scaledSeconds * o_.timeScale));
  }
  Clock::time_point RealDeadline(double seconds) const {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  double SinceStart() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  bool AwaitStart();
  bool Opening(bool again, unsigned& count);
  bool EndsAfter(unsigned done, unsigned count);
  bool Block(unsigned index);
  bool ReadNumber(const std::string& what, uint32_t& value);
  bool QuietUntil(Clock::time_point until, const std::string& when);
  bool Send(const std::string& word);
  bool Say(const std::string& word);
  bool SendNoise();
  void Finish(const char* word, bool bytesAreViolation);
  void Violation(const std::string& what);
  void WaitFailed(Wait wait, const std::string& what);
  void DrainUntil(Clock::time_point deadline);
  void Linger(bool bytesAreViolation);
  void Silence();
  void Stall();
  void Pull();

  const Options& o_;
  Link& link_;
  const std::vector<uint8_t>* firmware_;
  Report& r_;
  Clock::time_point started_{};
};

// The noise options change the message in a fixed order: lower case, then the NUL, then the split,
// so the halves are measured on the final bytes. "LOAD CRC" with both text options goes out as
// "lo", NUL, "ad crc" and CR.
bool Session::Send(const std::string& word) {
  std::string msg = word + "\r";
  if (o_.noise.lowercase)
    for (char& c : msg)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Index 2 lies inside the word, ahead of the CR, because the message has at least four bytes
  // here.
  if (o_.noise.nul && msg.size() > 3) msg.insert(2, 1, '\0');
  if (!o_.noise.split) return link_.Write(msg.data(), msg.size());
  const size_t half = msg.size() / 2;
  if (!link_.Write(msg.data(), half)) return false;
  SleepUntil(After(kSplitGap));
  return link_.Write(msg.data() + half, msg.size() - half);
}

bool Session::Say(const std::string& word) {
  // A failed send is recorded directly and not through Violation, which would try to send "ERROR"
  // over the same link and come back here.
  if (Send(word)) return true;
  r_.violations.push_back("could not send \"" + word + "\" whole: the loader is not reading");
  return false;
}

bool Session::SendNoise() {
  std::vector<std::string> lines;
  if (o_.noise.shortText) lines.push_back("OK\r");
  if (o_.noise.longLine) lines.push_back(std::string(kLongLine, '-') + "\r");
  if (o_.noise.binary) lines.push_back(BinaryNoise());
  for (const std::string& line : lines) {
    if (!link_.Write(line.data(), line.size())) {
      r_.violations.push_back("could not send noise: the loader is not reading");
      return false;
    }
    // The pause doubles as a check: a loader that answers noise is caught by QuietUntil, which has
    // then already closed the dialogue with "ERROR". The pause grows with the line, so the long
    // line gets more reading time than "OK".
    if (!QuietUntil(After(kNoiseGap + kNoiseGapPerByte * line.size()), "after noise")) return false;
  }
  return true;
}

// Ends the dialogue as well as recording the fault, since Finish sends "ERROR" and lingers. A
// caller must return afterwards and send nothing more.
void Session::Violation(const std::string& what) {
  r_.violations.push_back(what);
  Finish(kError, false);
}

// Only a time-out is answered with "ERROR". After a hang-up there is no one to read it, and an
// interruption ends the run without a further message.
void Session::WaitFailed(Wait wait, const std::string& what) {
  if (wait == Wait::Timeout) {
    Violation("timed out waiting for " + what);
  } else if (wait == Wait::HangUp) {
    r_.violations.push_back("loader closed the port while waiting for " + what);
    r_.closedBy = "loader";
  } else {
    r_.violations.push_back("interrupted while waiting for " + what);
  }
}

// Reads and counts whatever the loader still sends, until it closes its side or `deadline`.
void Session::DrainUntil(Clock::time_point deadline) {
  uint8_t buf[4096];
  for (;;) {
    size_t got = 0;
    const Wait w = link_.ReadSome(buf, sizeof buf, got, deadline);
    // Counted before the result is looked at, so bytes handed over together with a hang-up or
    // time-out are included.
    r_.bytesAfterEnd += got;
    if (w == Wait::HangUp) r_.closedBy = "loader";
    if (w != Wait::Ok) return;
  }
}

// The loader needs a moment to read the last message: closing the master at once would throw
// it away. So stay on the line until the loader closes its side.
void Session::Linger(bool bytesAreViolation) {
  DrainUntil(RealDeadline(o_.linger));
  // Callers ask for this check only after the regular success message. After "ERROR" or an early
  // success the loader may still be in the middle of sending, so late bytes are counted but not
  // held against it.
  if (bytesAreViolation && r_.bytesAfterEnd > 0)
    r_.violations.push_back(std::to_string(r_.bytesAfterEnd) + " bytes after " + r_.finalMessage);
}

// finalMessage is set only once the word went out whole; with the link down or a failed send it
// stays empty, and the exit code then can't be 0.
void Session::Finish(const char* word, bool bytesAreViolation) {
  if (!link_.Up()) return;
  if (!Say(word)) return;
  r_.finalMessage = word;
  Linger(bytesAreViolation);
}

// Silent, but still listening: a correct loader waits and sends nothing more.
void Session::Silence() {
  DrainUntil(RealDeadline(o_.stopTimeout));
  if (r_.bytesAfterEnd > 0)
    r_.violations.push_back(std::to_string(r_.bytesAfterEnd) + " bytes while the instrument was silent");
}

// Reads nothing more: the loader's writes fill the link and then time out.
void Session::Stall() {
  if (link_.WaitForHangUp(RealDeadline(o_.stopTimeout)) == Wait::HangUp) r_.closedBy = "loader";
}

void Session::Pull() {
  link_.HangUp();
  r_.closedBy = "simulator";
}

// Here a time-out is the good result: nothing came before `until`. The first bytes that arrive end
// the wait at once and are shown in the violation.
bool Session::QuietUntil(Clock::time_point until, const std::string& when) {
  uint8_t buf[64];
  size_t got = 0;
  const Wait w = link_.ReadSome(buf, sizeof buf, got, until);
  if (w == Wait::Timeout) return true;
  if (w == Wait::Ok) {
    Violation("unexpected bytes " + when + ": \"" + Printable(buf, got) + "\"");
  } else if (w == Wait::HangUp) {
    r_.violations.push_back("loader closed the port " + when);
    r_.closedBy = "loader";
  } else {
    r_.violations.push_back("interrupted " + when);
  }
  return false;
}

// Takes exactly eight digits and leaves whatever follows in the link, which is why callers run
// QuietUntil next to catch a CR or a ninth digit. On failure `value` may hold a partial number and
// must not be used.
bool Session::ReadNumber(const std::string& what, uint32_t& value) {
  uint8_t digits[8];
  size_t got = 0;
  const Wait w = link_.ReadExact(digits, sizeof digits, got, RealDeadline(o_.stopTimeout));
  if (w != Wait::Ok) {
    WaitFailed(w, what);
    return false;
  }
  value = 0;
  for (const uint8_t d : digits) {
    const bool digit = d >= '0' && d <= '9';
    if (!digit && !(d >= 'A' && d <= 'F')) {
      Violation(what + " is not 8 upper-case hexadecimal digits: \"" + Printable(digits, got) + "\"");
      return false;
    }
    // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out: "0000001A"
    // gives 1 * 16 + 10 = 26.
    value = value << 4 | static_cast<uint32_t>(digit ? d - '0' : d - 'A' + 10);
  }
  return true;
}

bool Session::AwaitStart() {
  // Set once for the whole wait, so a loader that opens and closes the port again and again
  // doesn't extend it.
  const auto deadline = RealDeadline(o_.connectTimeout);
  for (;;) {
    Wait w = link_.WaitForPeer(deadline);
    if (w == Wait::Timeout) {
      r_.violations.push_back("no loader had the port open when the connect time-out ran out");
      return false;
    }
    if (w != Wait::Ok) {
      r_.violations.push_back("interrupted while waiting for the loader to open the port");
      return false;
    }
    // The banner goes out only now, as the instrument in boot mode would greet a listening PC.
    unsigned sent = 0;
    // Declared inside the outer loop together with the banner count, so each new opening starts
    // with a full set of banners and no leftover part of an earlier START.
    std::string seen;
    auto nextBanner = After(o_.bannerDelay);
    for (;;) {
      if (sent < o_.bannerRepeat && Clock::now() >= nextBanner) {
        if (!Say(o_.banner)) return false;
        ++sent;
        ++r_.bannersSent;
        nextBanner = After(o_.bannerInterval);
      }
      // Wakes for the next banner while some are left. Such a time-out is not a failure: it falls
      // through with no bytes and the loop sends the banner.
      const auto until = sent < o_.bannerRepeat ? std::min(nextBanner, deadline) : deadline;
      uint8_t buf[5];
      size_t got = 0;
      // Asks for no more than START still lacks, so bytes sent right behind it stay in the link
      // for the next step to find. After "STA" at most two are read, and the five-byte buffer
      // can't overflow.
      w = link_.ReadSome(buf, sizeof kStart - 1 - seen.size(), got, until);
      if (w == Wait::HangUp) break;  // the loader let go before START: greet it again when it returns
      if (w == Wait::Interrupted) {
        r_.violations.push_back("interrupted while waiting for START");
        return false;
      }
      if (w == Wait::Timeout && Clock::now() >= deadline) {
        Violation("timed out waiting for START");
        return false;
      }
      for (size_t i = 0; i < got; ++i) {
        seen += static_cast<char>(buf[i]);
        ++r_.bytesBeforeStart;
        // Each byte is checked on arrival, so a wrong one is reported at once and not after five
        // have come. `seen` is therefore a prefix of START whenever the loop goes round.
        if (buf[i] != static_cast<uint8_t>(kStart[seen.size() - 1])) {
          Violation("unexpected bytes before START: \"" +
                    Printable(reinterpret_cast<const uint8_t*>(seen.data()), seen.size()) + "\"");
          return false;
        }
      }
      if (seen == kStart) {
        // The bytes of START itself were counted above; taking them off leaves those that came
        // before it, such as a START cut off by a hang-up.
        r_.bytesBeforeStart -= seen.size();
        r_.startReceived = true;
        started_ = Clock::now();
        return true;
      }
    }
  }
}

// What happens once `done` blocks have arrived: a fault, the end of the update, or the next block.
bool Session::EndsAfter(unsigned done, unsigned count) {
  // Faults due between blocks are handled here, and faultBlocks 0 strikes before the first block.
  // The stall and mid-block faults reach the default and are left to Block. A faultBlocks above
  // the count never matches, so the update runs to its normal end.
  if (o_.faultBlocks == done) {
    switch (o_.fault) {
      case Fault::ErrorAfterBlocks:
        r_.faultInjected = true;
        Finish(kError, false);
        return true;
      case Fault::SilentAfterBlocks:
        r_.faultInjected = true;
        Silence();
        return true;
      case Fault::HangupAfterBlocks:
        r_.faultInjected = true;
        Pull();
        return true;
      case Fault::EarlySuccess:
        // With all blocks in, success is not early: the regular ending below runs and no fault is
        // noted.
        if (done == count) break;
        r_.faultInjected = true;
        Finish(kSuccess, false);
        return true;
      default:
        break;
    }
  }
  if (done < count) return false;
  if (SendNoise()) Finish(kSuccess, true);
  return true;
}

// Plays one block, numbered from 1: checksum first, then data, then the verdict. From the request
// for data on, the record is stored before every exit, so the report also shows the block at which
// the run stopped.
bool Session::Block(unsigned index) {
  const std::string name = "block " + std::to_string(index);
  BlockRecord rec;
  rec.index = index;
  if (!SendNoise() || !Say(kLoadCrc)) return false;
  if (!ReadNumber("the checksum of " + name, rec.checksumReceived)) return false;
  if (!QuietUntil(After(kSettle), "after the checksum of " + name)) return false;
  if (!SendNoise() || !Say(kLoadData)) return false;

  // A stall counts the blocks finished before it, the mid-block faults below name the block they
  // strike. With faultBlocks 2, the stall comes in block 3 after "LOAD DATA", the others in block
  // 2 after 16384 bytes.
  if (o_.fault == Fault::StallAfterBlocks && o_.faultBlocks == index - 1) {
    r_.blocks.push_back(rec);
    r_.faultInjected = true;
    Stall();
    return false;
  }
  const bool midFault = (o_.fault == Fault::ErrorMidBlock || o_.fault == Fault::HangupMidBlock) &&
                        o_.faultBlocks == index;
  std::vector<uint8_t> data(kBlockSize);
  rec.start = SinceStart();
  const Wait w = link_.ReadExact(data.data(), midFault ? kBlockSize / 2 : kBlockSize, rec.bytesReceived,
                                 RealDeadline(o_.stopTimeout));
  rec.end = SinceStart();
  if (w != Wait::Ok || midFault) {
    r_.blocks.push_back(rec);
    if (w != Wait::Ok) {
      WaitFailed(w, "the data of " + name);
    } else {
      r_.faultInjected = true;
      if (o_.fault == Fault::ErrorMidBlock) Finish(kError, false);
      else Pull();
    }
    return false;
  }

  rec.complete = true;
  rec.checksumComputed = BlockChecksum(data.data(), data.size());
  rec.checksumMatched = rec.checksumComputed == rec.checksumReceived;
  size_t differsAt = kBlockSize;
  if (firmware_ != nullptr) {
    const size_t base = static_cast<size_t>(index - 1) * kBlockSize;
    for (size_t i = 0; i < kBlockSize && differsAt == kBlockSize; ++i) {
      // Past the end of the file the loader has to pad with 0xFF. For a 40000-byte file, block 2
      // starts at 32768, so offsets 0 to 7231 are file bytes and the rest 0xFF. A file of whole
      // blocks ends with a block that is all padding.
      const uint8_t expected = base + i < firmware_->size() ? (*firmware_)[base + i] : 0xFF;
      if (data[i] != expected) differsAt = i;
    }
    rec.imageMatched = differsAt == kBlockSize;
  }
  r_.blocks.push_back(rec);
  // Extra bytes are looked for before the verdict, so a block that is too long is reported as that
  // and not as a checksum mismatch.
  if (!QuietUntil(After(kSettle), "after the 32768 bytes of " + name)) return false;
  if (!rec.checksumMatched) {
    Violation(name + ": checksum received " + Hex8(rec.checksumReceived) + ", computed " +
              Hex8(rec.checksumComputed));
    return false;
  }
  // Compared with 0 because -1 means there was no firmware to compare with, and such a block
  // passes.
  if (rec.imageMatched == 0) {
    Violation(name + " differs from the firmware image at byte " + std::to_string(differsAt));
    return false;
  }
  return true;
}

// "START OK", the erase and the block count; `again` for a second "START OK", which must be
// answered with the same count.
bool Session::Opening(bool again, unsigned& count) {
  if (!SendNoise()) return false;
  if (o_.repeatBanner && !again) {
    // One write, so that the loader reads the banners and "START OK" together.
    if (!Say(o_.banner + "\r" + kStartOk + "\r" + o_.banner)) return false;
    r_.bannersSent += 2;
  } else if (!Say(kStartOk)) {
    return false;
  }
  const auto eraseEnd = After(o_.eraseTime);
  uint32_t announced = 0;
  if (!ReadNumber(again ? "the second block count" : "the block count", announced)) return false;
  if (!again) {
    r_.blockCountAnnounced = announced;
    if (announced == 0) {
      Violation("block count 00000000");
      return false;
    }
    if (r_.blockCountExpected >= 0 && announced != r_.blockCountExpected) {
      Violation("block count " + Hex8(announced) + " but the firmware needs " +
                Hex8(static_cast<uint32_t>(r_.blockCountExpected)));
      return false;
    }
    count = announced;
  } else if (announced != count) {
    Violation("second block count " + Hex8(announced) + " differs from the first " + Hex8(count));
    return false;
  }
  return QuietUntil(std::max(eraseEnd, After(kSettle)), "after the block count");
}

void Session::Run() {
  if (!AwaitStart()) return;
  unsigned count = 0;
  if (!Opening(false, count)) return;
  // A second "START OK" repeats the whole opening, and the transfer starts again from block 1.
  bool restartDue = o_.secondStartOk;
  for (unsigned done = 0;; ++done) {
    if (restartDue && done == o_.secondStartOkBlocks && done < count) {
      restartDue = false;
      r_.restartedAfterBlocks = static_cast<long long>(done);
      if (!Opening(true, count)) return;
      done = 0;
    }
    if (EndsAfter(done, count)) return;
    if (!Block(done + 1)) return;
  }
}

}  // namespace

uint32_t BlockChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  // The sum wraps modulo 2^32, though one block can't reach that. A block of 32768 bytes of 0xFF
  // sums to 007F8000, so its checksum is FF807FFF; no bytes at all give FFFFFFFF.
  return ~sum;
}

// 0 and 32767 bytes both give 1 block, 32768 gives 2.
uint64_t BlockCountForSize(uint64_t fileSize) { return fileSize / kBlockSize + 1; }

void RunInstrument(const Options& options, Link& link, const std::vector<uint8_t>* firmware, Report& r) {
  const auto begun = Clock::now();
  r.port = link.PortPath();
  r.variant = options.variant;
  r.banner = options.banner;
  r.timeScale = options.timeScale;
  r.fault = options.fault;
  r.faultBlocks = options.faultBlocks;
  r.secondStartOk = options.secondStartOk;
  r.repeatBanner = options.repeatBanner;
  r.noise = options.noise.Names();
  if (firmware != nullptr) r.blockCountExpected = static_cast<long long>(BlockCountForSize(firmware->size()));
  if (options.slowReader > 0) link.SetReadRate(options.slowReader / options.timeScale);

  Session(options, link, firmware, r).Run();

  if (r.closedBy.empty() && link.Up()) r.closedBy = "simulator";
  if (firmware != nullptr) {
    // Blocks sent before a restart count too: each of them must have been right.
    const size_t before = r.restartedAfterBlocks > 0 ? static_cast<size_t>(r.restartedAfterBlocks) : 0;
    bool all = r.blockCountAnnounced == r.blockCountExpected &&
               r.blocks.size() == static_cast<size_t>(r.blockCountExpected) + before;
    for (const BlockRecord& b : r.blocks) all = all && b.imageMatched == 1;
    r.imageMatched = all;
  }
  if (!r.violations.empty()) r.exitCode = 1;
  else if (r.faultInjected) r.exitCode = 3;
  else r.exitCode = r.finalMessage == kSuccess ? 0 : 1;
  r.duration = std::chrono::duration<double>(Clock::now() - begun).count();
}

}  // namespace bootsim
