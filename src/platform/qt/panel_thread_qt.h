// Which thread is the panel thread: the one the Qt application lives on. For the Qt side of the
// platform layer only.
#pragma once

#include <QCoreApplication>
#include <QThread>

// False when there is no application yet.
inline bool OnPanelThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}
