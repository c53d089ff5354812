// Test helpers for the panels over Qt Widgets: message popup and folder chooser answerers,
// clicks, keys, bounded waits, what the widgets show.
#include "gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "platform/panels.h"

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(2);
  }
  return true;
}

void ProcessEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(2);
  }
}

void FlushDeletedPanels() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void RunSoon(std::function<void()> call) { QTimer::singleShot(0, std::move(call)); }

const bool kPanelErrorsInMessageBoxes = false;

std::string ShownText(int panel, int control) {
  auto* widget = static_cast<QWidget*>(CtrlWidget(panel, control));
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  return "";
}

bool ControlEnabled(int panel, int control) {
  auto* widget = static_cast<QWidget*>(CtrlWidget(panel, control));
  return widget != nullptr && widget->isEnabled();
}

bool ScrolledToEnd(int panel, int control) {
  auto* box = qobject_cast<QPlainTextEdit*>(static_cast<QWidget*>(CtrlWidget(panel, control)));
  if (box == nullptr) return false;
  const QScrollBar* bar = box->verticalScrollBar();
  return bar->maximum() > 0 && bar->value() == bar->maximum();
}

bool TextFits(int panel, int control) {
  auto* widget = static_cast<QWidget*>(CtrlWidget(panel, control));
  if (widget == nullptr) return false;
  if (widget->hasHeightForWidth()) return widget->heightForWidth(widget->width()) <= widget->height();
  return widget->sizeHint().width() <= widget->width();
}

bool NeedsScrolling(int panel, int control) {
  auto* box = qobject_cast<QPlainTextEdit*>(static_cast<QWidget*>(CtrlWidget(panel, control)));
  return box != nullptr && box->verticalScrollBar()->maximum() > 0;
}

bool SavePanelImage(int panel, const std::string& path) {
  auto* window = static_cast<QWidget*>(PanelWidget(panel));
  return window != nullptr && window->grab().save(QString::fromStdString(path));
}

bool PanelShown(int panel) {
  auto* window = static_cast<QWidget*>(PanelWidget(panel));
  return window != nullptr && window->isVisible();
}

bool PanelBlocked(int panel) {
  auto* window = static_cast<QWidget*>(PanelWidget(panel));
  QWidget* modal = QApplication::activeModalWidget();
  return window != nullptr && modal != nullptr && modal != window;
}

bool ClickControl(int panel, int control) {
  auto* widget = static_cast<QWidget*>(CtrlWidget(panel, control));
  if (widget == nullptr) return false;
  // A radio button answers only on its indicator and its text, so aim near its left edge.
  QPoint where = widget->rect().center();
  if (qobject_cast<QAbstractButton*>(widget) != nullptr && qobject_cast<QPushButton*>(widget) == nullptr) {
    where.setX(std::min(where.x(), 8));
  }
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, where);
  return true;
}

bool PressKey(int panel, int control, const char* keys) {
  QWidget* target = nullptr;
  if (control != 0) {
    target = static_cast<QWidget*>(CtrlWidget(panel, control));
  } else if (auto* window = static_cast<QWidget*>(PanelWidget(panel))) {
    target = window->focusWidget() != nullptr ? window->focusWidget() : window;
  }
  QKeySequence sequence(QString::fromUtf8(keys));
  if (target == nullptr || sequence.isEmpty()) return false;
  const QKeyCombination combination = sequence[0];
  QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
  return true;
}

bool ShowAndActivate(int panel) {
  auto* window = static_cast<QWidget*>(PanelWidget(panel));
  if (window == nullptr) return false;
  if (!window->isVisible()) DisplayPanel(panel);
  window->activateWindow();
  // Activation is asynchronous: an older request still queued (a popup shown just before) can
  // take it back after the wait has seen this window active, and a button whose window loses the
  // focus drops the click a mnemonic has begun. So the window must stay active a moment.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000) {
    if (!QTest::qWaitForWindowActive(window, 5000)) return false;
    ProcessEventsFor(50);
    if (window->isActiveWindow()) return true;
    window->activateWindow();
  }
  return false;
}

bool PressCloseBox(int panel) {
  auto* window = static_cast<QWidget*>(PanelWidget(panel));
  if (window == nullptr) return false;
  window->close();
  return true;
}

struct PopupPoller::Impl {
  QTimer timer;
};

PopupPoller::PopupPoller(std::function<void()> poll) : impl_(std::make_unique<Impl>()) {
  // A timer rather than an event filter: it fires inside the popup's own event loop.
  impl_->timer.setInterval(10);
  QObject::connect(&impl_->timer, &QTimer::timeout, std::move(poll));
  impl_->timer.start();
}

PopupPoller::~PopupPoller() = default;

void MessagePopupAnswerer::Poll() {
  if (ready_ && !ready_()) return;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr || !box->isVisible() || box->property("qelt5Answered").toBool()) continue;
    box->setProperty("qelt5Answered", true);
    messages_.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
    if (beforeAnswer_) beforeAnswer_();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->accept();
    }
  }
}

void FolderChooserAnswerer::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("qelt5Answered").toBool()) continue;
    dialog->setProperty("qelt5Answered", true);
    titles_.push_back(dialog->windowTitle().toStdString());
    if (folder_.empty()) {
      dialog->reject();
    } else {
      // In folder mode, with nothing typed, the dialog hands back the folder it shows.
      dialog->setDirectory(QString::fromStdString(folder_));
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the folder
    }
  }
}

