// The worker thread: one function at a time.
#include "platform/worker_thread.h"

WorkerThread::~WorkerThread() { Wait(); }

int WorkerThread::Schedule(std::function<int()> work) {
  if (running_.load()) return -1;
  Wait();  // join a thread whose function has already returned
  running_.store(true);
  thread_ = std::jthread([this, work = std::move(work)] {
    work();
    running_.store(false);
  });
  return 0;
}

void WorkerThread::Wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool WorkerThread::Running() const { return running_.load(); }
