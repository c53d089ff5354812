// Periodic calls on the panel thread, each a QTimer owned by the application.
#include "platform/periodic.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "platform/qt/panel_thread_qt.h"

namespace {

// Panel thread only.
struct PeriodicTable {
  int lastHandle = 0;
  std::map<int, QPointer<QTimer>> timers;
};

PeriodicTable& Table() {
  static PeriodicTable table;
  return table;
}

}  // namespace

int StartPeriodicCall(double seconds, PeriodicCall call, void* data) {
  if (!OnPanelThread()) return kPeriodicErrThread;
  if (call == nullptr || !(seconds > 0.0) || seconds > 3600.0) return kPeriodicErrArgument;
  // Parented to the application, so that a call left running cannot outlive it.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(std::max(1, static_cast<int>(std::lround(seconds * 1000))));
  // A call that runs a nested loop (a message popup) is not called again from inside it.
  QObject::connect(timer, &QTimer::timeout, timer, [call, data, running = std::make_shared<bool>(false)] {
    if (*running) return;
    *running = true;
    call(data);
    *running = false;
  });
  PeriodicTable& table = Table();
  const int handle = ++table.lastHandle;
  table.timers[handle] = timer;
  timer->start();
  return handle;
}

int StopPeriodicCall(int handle) {
  if (!OnPanelThread()) return kPeriodicErrThread;
  PeriodicTable& table = Table();
  auto found = table.timers.find(handle);
  if (found == table.timers.end()) return kPeriodicErrArgument;
  QPointer<QTimer> timer = found->second;
  table.timers.erase(found);
  if (timer) {
    // The call being stopped may be the one running now: its timer must outlive that call.
    timer->stop();
    timer->deleteLater();
  }
  return 0;
}
