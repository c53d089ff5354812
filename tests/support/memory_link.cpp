// The test clock and the in-memory link.
#include "memory_link.h"

#include <thread>

#include "platform/serial.h"

// --- TestClock ----------------------------------------------------------------------------------

ProtocolClock::TimePoint TestClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

// Time only goes forward: a target already passed, as when another thread has moved the clock
// further, changes nothing.
void TestClock::MoveTo(TimePoint time) {
  std::lock_guard lock(mutex_);
  if (time > now_) now_ = time;
}

void TestClock::SleepFor(double seconds) {
  if (!(seconds > 0.0)) return;
  const TimePoint now = Now();
  MoveTo(now + std::chrono::ceil<Duration>(std::chrono::duration<double>(seconds)));
}

bool TestClock::PauseUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint until,
                           const std::function<bool()>& cutShort) {
  // Checked before the time moves, so that a pause already cut short costs no time, and again at
  // its end.
  if (cutShort()) return true;
  MoveTo(until);
  return cutShort();
}

bool TestClock::AwaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                           const std::function<bool()>& done) {
  // Looks at the time now and then: it moves without a notification of `changed`.
  while (!done() && Now() < until) changed.wait_for(lock, std::chrono::milliseconds(1));
  return done();
}

void TestClock::Advance(Duration by) { MoveTo(Now() + by); }

double TestClock::Seconds() { return std::chrono::duration<double>(Now() - start_).count(); }

// --- MemoryLink ---------------------------------------------------------------------------------

namespace {

// Real time, since the test clock may stand still while a write is held.
constexpr auto kHoldLimit = std::chrono::seconds(10);

}  // namespace

// writeMutex_ is kept for the whole write, so the far end sees writes one at a time. mutex_ is
// released around the calls to the far end and the hold: the far end answers through Say and
// HangUp, which lock it, and the reader must be able to go on meanwhile.
int MemoryLink::Write(const char* bytes, int count) {
  if (bytes == nullptr || count < 0) return kComErrBadArgument;
  std::lock_guard turn(writeMutex_);
  {
    std::lock_guard lock(mutex_);
    if (hungUp_) return kComErrIo;
  }
  const std::string_view written(bytes, static_cast<std::size_t>(count));
  if (farEnd_ != nullptr) farEnd_->BeforeWrite(written);
  std::function<bool()> hold;
  {
    std::lock_guard lock(mutex_);
    // BeforeWrite may have hung up: the write then fails with nothing on the wire.
    if (hungUp_) return kComErrIo;
    hold = std::move(hold_);
    hold_ = nullptr;
  }
  if (hold) {
    const auto limit = std::chrono::steady_clock::now() + kHoldLimit;
    while (!hold()) {
      if (std::chrono::steady_clock::now() > limit) {
        std::lock_guard lock(mutex_);
        holdTimedOut_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  {
    std::lock_guard lock(mutex_);
    writes_.push_back({clock_.Seconds(), written.size()});
    wire_.append(written);
  }
  if (farEnd_ != nullptr) farEnd_->Received(written);
  return count;
}

// Moves on only once the current utterance is read to its end. With "LOAD CRC\r" and then an act
// queued, the first call stops at the words; a call after all 9 bytes are read runs the act, whose
// empty words let the loop go on to what follows.
void MemoryLink::TakeNextLocked() {
  while (readAt_ == current_.size() && !pending_.empty()) {
    Utterance next = std::move(pending_.front());
    pending_.pop_front();
    current_ = std::move(next.words);
    readAt_ = 0;
    // Runs with mutex_ held, so it must not call this link's locking methods.
    if (next.act) next.act();
  }
}

int MemoryLink::ReadByte() {
  std::lock_guard lock(mutex_);
  if (readAt_ < current_.size()) return static_cast<unsigned char>(current_[readAt_++]);
  // An utterance still pending gives a timeout here; only WaitForInput brings it up.
  return hungUp_ && pending_.empty() ? kComErrIo : kComErrTimeout;
}

int MemoryLink::BytesWaiting() {
  std::lock_guard lock(mutex_);
  const std::size_t left = current_.size() - readAt_;
  if (left == 0 && hungUp_ && pending_.empty()) return kComErrIo;
  return static_cast<int>(left);
}

bool MemoryLink::Lost() {
  std::lock_guard lock(mutex_);
  return hungUp_ && readAt_ == current_.size() && pending_.empty();
}

// Returns 1 with input to read, 0 when the wait runs out, and kComErrIo once the line is hung up
// and everything said has been read. The bound is real time, not the test clock's.
int MemoryLink::WaitForInput(double seconds) {
  std::unique_lock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(seconds));
  for (;;) {
    TakeNextLocked();
    if (readAt_ < current_.size()) return 1;
    if (hungUp_ && pending_.empty()) return kComErrIo;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
      // One last look, as an utterance may have come just as the wait ran out.
      TakeNextLocked();
      return readAt_ < current_.size() ? 1 : 0;
    }
  }
}

void MemoryLink::Say(std::string words) {
  std::lock_guard lock(mutex_);
  pending_.push_back({std::move(words), nullptr});
  changed_.notify_all();
}

void MemoryLink::Then(std::function<void()> act) {
  std::lock_guard lock(mutex_);
  pending_.push_back({"", std::move(act)});
  changed_.notify_all();
}

void MemoryLink::HangUp() {
  std::lock_guard lock(mutex_);
  hungUp_ = true;
  changed_.notify_all();
}

void MemoryLink::HoldWriteUntil(std::function<bool()> reacted) {
  std::lock_guard lock(mutex_);
  hold_ = std::move(reacted);
}

bool MemoryLink::Quiet() {
  std::lock_guard lock(mutex_);
  // An act not yet run counts as unread too.
  return readAt_ == current_.size() && pending_.empty();
}

std::string MemoryLink::Wire() {
  std::lock_guard lock(mutex_);
  return wire_;
}

std::vector<MemoryLink::WriteRecord> MemoryLink::Writes() {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool MemoryLink::HoldTimedOut() {
  std::lock_guard lock(mutex_);
  return holdTimedOut_;
}
