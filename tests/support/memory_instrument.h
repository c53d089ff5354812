// The bootloader's side of the dialogue over a MemoryLink: it answers "START", the block count,
// each checksum and each block as the instrument does, and at the points a test names it does
// something else instead (a word of its own, a hang-up, the operator's Ctrl+C).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "memory_link.h"

class MemoryInstrument final : public FarEnd {
 public:
  // Where in the dialogue something happens: once the loader's "START", its block count, the
  // checksum of block `block` or block `block` itself has come whole; or (kHalfBlock) as the write
  // that would carry the second half of block `block` begins.
  enum class Point { kStart, kCount, kChecksum, kHalfBlock, kBlock };
  // What happens there: a word of the bootloader's, said alone ("ERROR", "SUCCESSFUL UPDATE",
  // "START OK"), the line hung up, the operator's Ctrl+C (once what was said before it at the same
  // point has been read), or a silence longer than the watchdog allows (from the loader's next wait
  // for input). Each event happens once.
  enum class Act { kSay, kHangUp, kInterrupt, kFallSilent };
  struct Event {
    Point point;
    int block;
    Act act;
    std::string words;  // kSay
  };

  // `interrupt` is the front end's Ctrl+C. `reacted` tells when the loader has reacted to what was
  // said during a block (its transfer has ended): the block's writes wait for it, so that how much
  // of the block went out does not depend on which thread runs first.
  MemoryInstrument(MemoryLink& link, std::vector<Event> events, std::function<void()> interrupt,
                   std::function<bool()> reacted);

  void BeforeWrite(std::string_view bytes) override;
  void Received(std::string_view bytes) override;

  // The block count the loader announced (-1 if none), and the checksums it sent, in order.
  int AnnouncedBlocks();
  std::vector<std::string> Checksums();

 private:
  enum class Expect { kStart, kCount, kChecksum, kBlock, kNothing };
  // Does what the test put at this point and returns true, or returns false to go on as usual.
  bool Perform(Point point, int block);
  void Expecting(Expect next, int block);

  MemoryLink& link_;
  const std::vector<Event> events_;
  const std::function<void()> interrupt_;
  const std::function<bool()> reacted_;
  std::mutex mutex_;
  Expect expect_ = Expect::kStart;
  int block_ = 0;
  std::size_t got_ = 0;   // bytes of what is expected
  std::size_t skip_ = 0;  // bytes still to come of a block given up (a chunk held for a reaction)
  std::string word_;      // the loader's word so far
  int announced_ = -1;
  std::vector<std::string> checksums_;
  std::vector<bool> done_;  // by event
};
