// A gate that holds a thread until the test lets it go, for playing a driver whose open hangs (no
// pseudo-terminal does): the held thread calls Pass, the test Open. Never holds longer than 10 s,
// so that no test can hang on it; open on destruction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { Open(); }

  // Waits here until Open (10 s at most).
  void Pass() {
    std::unique_lock lock(mutex_);
    arrivals_++;
    arrived_.notify_all();
    opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // True once a thread waits (or has waited) at the gate; false after 10 s without one.
  bool WaitForArrival() {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return arrivals_ > 0; });
  }
  int Arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_, arrived_;
  bool open_ = false;
  int arrivals_ = 0;
};
