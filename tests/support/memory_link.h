// The core's seams in memory, for tests: a clock that only moves when something waits on it or
// the test moves it, and a link whose far end a test (or MemoryInstrument) plays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/link.h"

// Time that stands still until a wait moves it: every sleep and pause ends at once, its end becoming
// the time; a wait for another thread (AwaitUntil) waits for that thread, or for the test to move
// the time past its bound (Advance). The time scale is 1: protocol seconds are its seconds.
class TestClock final : public ProtocolClock {
 public:
  TimePoint Now() override;
  double TimeScale() override { return 1.0; }
  void Delay(double seconds) override { SleepFor(seconds); }
  void SleepFor(double seconds) override;
  bool PauseUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                  const std::function<bool()>& cutShort) override;
  bool AwaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                  const std::function<bool()>& done) override;
  // Moves the time on by `by`, as a long silence would.
  void Advance(Duration by);
  // Seconds since the clock was made.
  double Seconds();

 private:
  void MoveTo(TimePoint time);

  std::mutex mutex_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  const TimePoint start_ = now_;
};

// What goes on the far end of a MemoryLink: it sees each write as it comes, on the writer's thread.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  // Before the bytes of a write are taken: the far end may hang up (the write then fails) or say
  // something.
  virtual void BeforeWrite(std::string_view /*bytes*/) {}
  // The bytes have been taken; the write returns after this.
  virtual void Received(std::string_view /*bytes*/) {}
};

// A link in memory. What the far end says comes in utterances, one per read: the next utterance
// reaches the loader's side only once it has read the last one whole and waits for input again,
// so that each word is a read of its own, as the bootloader's are with the time it takes to
// answer. The codes are the serial services' (kComErrIo once the far end has hung up).
class MemoryLink final : public Link {
 public:
  struct WriteRecord {
    double at;          // TestClock seconds at the write's start
    std::size_t bytes;  // what it wrote
  };

  explicit MemoryLink(TestClock& clock) : clock_(clock) {}
  TestClock& Time() { return clock_; }
  void Attach(FarEnd* farEnd) { farEnd_ = farEnd; }

  int Write(const char* bytes, int count) override;
  int ReadByte() override;
  int BytesWaiting() override;
  bool Lost() override;
  int WaitForInput(double seconds) override;

  // The far end's side. Say queues an utterance; HangUp makes every later write fail and the link
  // lost once what was said has been read.
  void Say(std::string words);
  // Runs `act` on the reader's thread in place of an utterance: after what was said before it has
  // been read and reacted to.
  void Then(std::function<void()> act);
  void HangUp();
  // The write under way (from BeforeWrite) takes its bytes only once `reacted()` holds: the far end
  // has said something, and the loader's reaction must come before the rest of the transfer.
  void HoldWriteUntil(std::function<bool()> reacted);
  // True once nothing said is left unread.
  bool Quiet();

  // Everything written, in order, and each write.
  std::string Wire();
  std::vector<WriteRecord> Writes();
  // A hold whose reaction never came (after 10 s of real time).
  bool HoldTimedOut();

 private:
  // Under mutex_: the next utterance, once the current one is read.
  void TakeNextLocked();

  TestClock& clock_;
  FarEnd* farEnd_ = nullptr;
  std::mutex writeMutex_;  // writers take turns
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string current_;     // the utterance being read
  std::size_t readAt_ = 0;  // in current_
  struct Utterance {
    std::string words;
    std::function<void()> act;  // instead of words
  };
  std::deque<Utterance> pending_;
  bool hungUp_ = false;
  std::function<bool()> hold_;
  bool holdTimedOut_ = false;
  std::string wire_;
  std::vector<WriteRecord> writes_;
};
