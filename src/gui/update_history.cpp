// The window's lines in the update history. The panel thread never waits for the history's lock:
// a line whose lock another program holds goes to a writer thread of its own, which waits for it.
#include "gui/update_history.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/history.h"
#include "gui/loader_state.h"
#include "platform/state_files.h"

namespace {

void SayNotWritten(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "loaderQelt5: cannot write the history %s: %s\n", path.c_str(), why.c_str());
}

// Appends lines in the order given, each waiting for the lock as long as AppendHistory allows.
class LateLines {
 public:
  LateLines() : thread_([this] { Write(); }) {}
  ~LateLines() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Add(std::string path, HistoryEntry entry) {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(std::move(path), std::move(entry));
    }
    changed_.notify_all();
  }
  bool Idle() {
    std::lock_guard lock(mutex_);
    return lines_.empty() && !writing_;
  }
  // Waits until every line given is written or given up, `seconds` at most; then the line being
  // written waits no more.
  bool Finish(double seconds) {
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [this] { return lines_.empty() && !writing_; });
    if (!done) {
      stop_ = true;
      stopping_ = true;
      lines_.clear();
    }
    return done;
  }

 private:
  void Write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !lines_.empty(); });
      if (lines_.empty()) return;
      auto [path, entry] = std::move(lines_.front());
      lines_.pop_front();
      writing_ = true;
      lock.unlock();
      std::string why;
      if (AppendHistory(path, entry, why, kHistoryLockWaitSeconds, [this] { return stopping_.load(); }) != 0) {
        SayNotWritten(path, why);
      }
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, HistoryEntry>> lines_;
  bool writing_ = false;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::unique_ptr<LateLines> lateLines;  // panel thread

}  // namespace

void CloseHistoryLine(Outcome outcome, EndReason reason) {
  std::optional<HistoryEntry> line = state.session.Finish(outcome, reason);
  if (!line) return;
  const HistoryEntry& entry = *line;
  std::string path = DefaultHistoryPath();
  // Written here when the lock is free, as it nearly always is; else after the lines before it.
  if (!lateLines || lateLines->Idle()) {
    std::string why;
    const int result = AppendHistory(path, entry, why, 0.0);
    if (result == 0) return;
    if (result != kAppendLockBusy) {
      SayNotWritten(path, why);
      return;
    }
  }
  if (!lateLines) lateLines = std::make_unique<LateLines>();
  lateLines->Add(std::move(path), entry);
}

bool FinishHistoryLines(double seconds) {
  if (!lateLines) return true;
  const bool done = lateLines->Finish(seconds);
  lateLines.reset();
  return done;
}
