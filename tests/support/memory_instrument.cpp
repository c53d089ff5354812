// The in-memory bootloader: the usual answers, and a test's events at their points.
#include "memory_instrument.h"

#include <algorithm>
#include <cstdlib>

#include "core/protocol.h"

// Plays the bootloader as a state machine driven by the loader's writes: the link calls
// BeforeWrite, then Received, on the writer's thread, and expect_ says what the next bytes mean. A
// full dialogue goes from START to the count, then through checksum and block in turn until the
// announced number is reached. At each point Perform first looks for the test's events, and the
// usual answer is given only if it finds none. mutex_ guards this state, and interrupt_ may run
// under it, so interrupt_ must not call back into this object.
MemoryInstrument::MemoryInstrument(MemoryLink& link, std::vector<Event> events, std::function<void()> interrupt,
                                   std::function<bool()> reacted)
    : link_(link),
      events_(std::move(events)),
      interrupt_(std::move(interrupt)),
      reacted_(std::move(reacted)),
      done_(events_.size(), false) {
  // The link keeps this bare pointer, so the instrument must outlive every write made on the link.
  link_.Attach(this);
}

int MemoryInstrument::AnnouncedBlocks() {
  std::lock_guard lock(mutex_);
  return announced_;
}

std::vector<std::string> MemoryInstrument::Checksums() {
  std::lock_guard lock(mutex_);
  return checksums_;
}

void MemoryInstrument::Expecting(Expect next, int block) {
  expect_ = next;
  block_ = block;
  got_ = 0;
  word_.clear();
}

// Runs the events set for this point and block that have not run yet, in the order the test listed
// them. True tells the caller to leave out its usual answer.
bool MemoryInstrument::Perform(Point point, int block) {
  bool acted = false;
  bool said = false;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Event& event = events_[i];
    if (done_[i] || event.point != point || event.block != block) continue;
    done_[i] = true;
    acted = true;
    switch (event.act) {
      case Act::kSay:
        link_.Say(event.words + "\r");
        said = true;
        // A repeated "START OK" is answered as the first one: the block count comes next.
        if (event.words == "START OK") Expecting(Expect::kCount, 0);
        break;
      case Act::kHangUp:
        link_.HangUp();
        break;
      case Act::kInterrupt:
        // An interrupt listed after a kSay at the same point is queued behind those words;
        // otherwise it runs at once, on the writer's thread.
        if (said) {
          link_.Then(interrupt_);
        } else {
          interrupt_();
        }
        break;
      case Act::kFallSilent:
        // Once the loader waits for the next word: the silence is counted from its last reaction.
        link_.Then([&clock = link_.Time()] {
          // The cast drops any fraction, so the added second takes the step past the limit: 2.5
          // would give 3.
          clock.Advance(std::chrono::seconds(static_cast<int>(kSilenceLimitSeconds) + 1));
        });
        break;
    }
  }
  if (acted && expect_ != Expect::kCount) Expecting(Expect::kNothing, 0);
  return acted;
}

void MemoryInstrument::BeforeWrite(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const bool chunkAtHalf = expect_ == Expect::kBlock && got_ == kBlockSize / 2 &&
                           bytes.size() == static_cast<std::size_t>(kChunkSize);
  if (!chunkAtHalf) return;
  bool said = false;
  // Looked up before Perform, which marks the events done.
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Event& event = events_[i];
    if (!done_[i] && event.point == Point::kHalfBlock && event.block == block_ && event.act == Act::kSay) said = true;
  }
  if (!Perform(Point::kHalfBlock, block_)) return;
  // The chunk under way is written once the loader has reacted, and is not part of what comes next.
  if (said) link_.HoldWriteUntil(reacted_);
  // These bytes still reach Received, where after a repeated START OK they would otherwise be read
  // as the block count.
  skip_ = static_cast<std::size_t>(kChunkSize);
}

void MemoryInstrument::Received(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  for (std::size_t at = 0; at < bytes.size();) {
    if (skip_ > 0) {
      const std::size_t skipped = std::min(skip_, bytes.size() - at);
      skip_ -= skipped;
      at += skipped;
      continue;
    }
    switch (expect_) {
      case Expect::kNothing:
        return;
      case Expect::kBlock: {
        const std::size_t taken = std::min<std::size_t>(kBlockSize - got_, bytes.size() - at);
        got_ += taken;
        at += taken;
        if (got_ < kBlockSize) break;
        const int block = block_;
        if (Perform(Point::kBlock, block)) break;
        // With 2 blocks announced, block 0 leads to the checksum of block 1, and block 1 ends the
        // update.
        if (block + 1 < announced_) {
          Expecting(Expect::kChecksum, block + 1);
          link_.Say("LOAD CRC\r");
        } else {
          Expecting(Expect::kNothing, 0);
          link_.Say("SUCCESSFUL UPDATE\r");
        }
        break;
      }
      default: {
        const std::size_t length = expect_ == Expect::kStart ? 5 : 8;
        // Gathered byte by byte, so a word may be split over several writes. The count is eight
        // hex digits: 00000010 means 16 blocks.
        word_ += bytes[at++];
        if (word_.size() < length) break;
        const std::string word = word_;
        const int block = block_;
        if (expect_ == Expect::kStart) {
          if (Perform(Point::kStart, 0)) break;
          Expecting(Expect::kCount, 0);
          link_.Say("START OK\r");
        } else if (expect_ == Expect::kCount) {
          announced_ = static_cast<int>(std::strtoul(word.c_str(), nullptr, 16));
          if (Perform(Point::kCount, 0)) break;
          Expecting(Expect::kChecksum, 0);
          link_.Say("LOAD CRC\r");
        } else {
          checksums_.push_back(word);
          if (Perform(Point::kChecksum, block)) break;
          Expecting(Expect::kBlock, block);
          link_.Say("LOAD DATA\r");
        }
        break;
      }
    }
  }
}
