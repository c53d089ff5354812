// A pool of at most one worker thread: runs one function at a time, off the panel thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for the running function, if any.
  ~WorkerPool();

  // Starts `work` on the pool's thread. Returns 0, or -1 if a function is still running.
  int Schedule(std::function<int()> work);
  // Blocks until the scheduled function has returned (at once if none).
  void Wait();
  // True while the scheduled function has not returned.
  bool Running() const;

 private:
  std::jthread thread_;
  std::atomic<bool> running_{false};
};
