// One worker thread that runs one function at a time, off the thread that starts it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Waits for the running function, if any.
  ~WorkerThread();

  // Starts `work` on a thread of its own. Returns 0, or -1 if a function is still running.
  int Schedule(std::function<int()> work);
  // Blocks until the scheduled function has returned (at once if none), however long it runs.
  void Wait();
  // True while the scheduled function has not returned. Any thread.
  bool Running() const;

 private:
  std::jthread thread_;
  std::atomic<bool> running_{false};
};
