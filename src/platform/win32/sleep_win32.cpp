// Short sleeps on Windows. A plain Sleep(1) lasts a timer tick, 15.6 ms by default, which would make
// each of the protocol's 1 ms pauses sixteen times too long: a high-resolution waitable timer
// (one per thread) waits what is asked; where the system refuses one (before Windows 10 1803), the
// program asks for a 1 ms tick for the rest of its life instead.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

class ThreadTimer {
 public:
  ThreadTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  ~ThreadTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  // False if there is no such timer here.
  bool Wait(double seconds) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<LONGLONG>(1, static_cast<LONGLONG>(seconds * 1e7));  // relative, 100 ns units
    if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

void FineTickForTheProgram() {
  static std::once_flag once;
  std::call_once(once, [] { timeBeginPeriod(1); });
}

}  // namespace

void SleepFor(double seconds) {
  if (!(seconds > 0.0)) return;
  thread_local ThreadTimer timer;
  if (timer.Wait(seconds)) return;
  FineTickForTheProgram();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
