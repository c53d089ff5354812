// Where serial input callbacks run, and the rule that they run one at a time, for every layer.
#include "platform/serial_dispatch.h"

#include <mutex>
#include <utility>
#include <vector>

namespace serial_dispatch {
namespace {

std::mutex runnerMutex;
ComTaskRunner runner;

ComTaskRunner Runner() {
  std::lock_guard lock(runnerMutex);
  return runner;
}

// Only touched on the panel thread.
struct Running {
  bool callback = false;
  std::vector<std::function<void()>> deferred;
};

Running& Dispatch() {
  static Running running;
  return running;
}

}  // namespace

void SetRunner(ComTaskRunner newRunner) {
  std::lock_guard lock(runnerMutex);
  runner = std::move(newRunner);
}

bool HaveRunner() { return static_cast<bool>(Runner()); }

bool Post(std::function<void()> task) {
  ComTaskRunner run = Runner();
  if (!run) return false;
  run(std::move(task));
  return true;
}

bool CallbackRunning() { return Dispatch().callback; }

void Defer(std::function<void()> whenDone) { Dispatch().deferred.push_back(std::move(whenDone)); }

void RunCallback(ComCallback callback, int port, void* callbackData) {
  Running& running = Dispatch();
  running.callback = true;
  callback(port, kComEventRxChar, callbackData);
  running.callback = false;
  std::vector<std::function<void()>> deferred;
  deferred.swap(running.deferred);
  for (const auto& whenDone : deferred) whenDone();
}

}  // namespace serial_dispatch

void SetComCallbackRunner(ComTaskRunner runner) { serial_dispatch::SetRunner(std::move(runner)); }
