// Panel services over Qt Widgets: the panel table, control values and attributes, popups,
// the event loop, and the hand-over to the panel thread of calls made on other threads.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/log_mirror.h"
#include "platform/panels.h"
#include "platform/panels_shared.h"
#include "platform/panels_resource.h"
#include "platform/qt/panel_thread_qt.h"
#include "platform/qt/panels_widgets.h"
#include "platform/serial.h"

// Off by default; QT_LOGGING_RULES="qelt5.log=true" shows the log and every message popup.
Q_LOGGING_CATEGORY(qelt5Log, "qelt5.log", QtWarningMsg)

namespace {

// QELT5_LOG=1 prints the mirror's lines straight to standard error, as on Windows; without it,
// Qt's logging category gets the same lines, one message per text.
void Mirror(Mirrored what, const std::string& name, const QString& text) {
  if (LogMirrorOn()) {
    MirrorToStandardError(what, name, text.toStdString());
    return;
  }
  if (!qelt5Log().isInfoEnabled()) return;
  std::string lines = LogMirrorLines(what, name, text.toStdString());
  if (lines.empty()) return;
  lines.pop_back();  // Qt ends the message's line itself
  qCInfo(qelt5Log).noquote() << QString::fromStdString(lines);
}

}  // namespace

namespace {

struct Control {
  int id = 0;
  std::string name;
  ControlKind kind = ControlKind::Text;
  QPointer<QWidget> widget;
  QPointer<QTimer> timer;
  CtrlCallbackPtr callback = nullptr;
  QString label;             // as last set, "__" mark included, so that it reads back unchanged
  double interval = 0.0;
  TextBoxFlow flow;                  // text box: what its last append left for the next
};

struct Panel {
  int handle = 0;
  std::string name;
  QPointer<PanelWindow> window;
  PanelCallbackPtr callback = nullptr;
  std::map<int, Control> controls;
  // Radio buttons that follow one another in the resource (decorations between them aside) make
  // one keyboard group, in the resource's order, as in the Windows window.
  std::vector<std::vector<int>> radioGroups;
};

// Touched only on the panel thread; the worker reaches it through queued calls.
struct PanelTable {
  std::map<int, std::unique_ptr<Panel>> panels;
  std::vector<int> popups;  // bottom first
  int nextHandle = 1;
  std::vector<QEventLoop*> loops;
  bool quitRequested = false;
  int quitResult = 0;
  bool waitCursor = false;
};

PanelTable& Table() {
  static PanelTable table;
  return table;
}

// Runs `call` now on the panel thread, or queues it there from any other thread. Queued calls
// from one thread keep their order; they look the panel up again when they run.
template <typename Call>
int RunOnPanelThread(Call call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return PANEL_ERROR_THREAD;
  if (QThread::currentThread() == app->thread()) return call();
  QMetaObject::invokeMethod(app, [call] { call(); }, Qt::QueuedConnection);
  return 0;
}

// The offscreen platform of the tests cannot raise windows and says so on every call.
void Raise(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
  window->activateWindow();
}

void Complain(const std::string& message) { std::fprintf(stderr, "loaderQelt5: %s\n", message.c_str()); }

Panel* FindPanel(int handle) {
  auto it = Table().panels.find(handle);
  return it == Table().panels.end() ? nullptr : it->second.get();
}

int FindControl(int handle, int id, Control** control) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* panel = FindPanel(handle);
  if (panel == nullptr) return PANEL_ERROR_PANEL;
  auto it = panel->controls.find(id);
  if (it == panel->controls.end()) return PANEL_ERROR_CONTROL;
  *control = &it->second;
  if (control[0]->kind != ControlKind::Timer && control[0]->widget.isNull()) return PANEL_ERROR_CONTROL;
  return 0;
}

QString FromUtf8(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }

void DeliverControlEvent(int handle, int id, int event) {
  Panel* panel = FindPanel(handle);
  if (panel == nullptr) return;
  auto it = panel->controls.find(id);
  if (it == panel->controls.end() || it->second.callback == nullptr) return;
  // The callback may discard this very panel: nothing of it is touched afterwards.
  CtrlCallbackPtr callback = it->second.callback;
  callback(handle, id, event, nullptr, 0, 0);
}

QRadioButton* RadioOf(Panel& panel, int id) {
  auto it = panel.controls.find(id);
  return it == panel.controls.end() ? nullptr : qobject_cast<QRadioButton*>(it->second.widget.data());
}

// Tab reaches a group of radio buttons at its checked one, as in a Windows dialog (the arrow keys
// move within the group); a group with none checked is reached at its first.
void UpdateRadioTabStops(Panel& panel) {
  for (const std::vector<int>& group : panel.radioGroups) {
    QRadioButton* stop = nullptr;
    for (int id : group) {
      QRadioButton* radio = RadioOf(panel, id);
      if (radio != nullptr && radio->isChecked()) {
        stop = radio;
        break;
      }
    }
    if (stop == nullptr && !group.empty()) stop = RadioOf(panel, group.front());
    for (int id : group) {
      if (QRadioButton* radio = RadioOf(panel, id)) radio->setFocusPolicy(radio == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
  }
}

// An arrow key on radio button `id` moves to the next button of its group that takes input, round
// the group, and chooses it, as in a Windows dialog. True: the key is taken.
bool MoveInRadioGroup(int handle, int id, int step) {
  Panel* panel = FindPanel(handle);
  if (panel == nullptr) return false;
  for (const std::vector<int>& group : panel->radioGroups) {
    const auto at = std::find(group.begin(), group.end(), id);
    if (at == group.end()) continue;
    const int size = static_cast<int>(group.size());
    const int from = static_cast<int>(at - group.begin());
    for (int i = 1; i < size; ++i) {
      const int toId = group[static_cast<size_t>(((from + step * i) % size + size) % size)];
      QRadioButton* to = RadioOf(*panel, toId);
      if (to == nullptr || !to->isEnabled() || !to->isVisible()) continue;
      const bool choose = !to->isChecked();
      if (choose) to->setChecked(true);
      to->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      if (choose) DeliverControlEvent(handle, toId, EVENT_COMMIT);
      return true;
    }
    return true;
  }
  return false;
}

void DeliverPanelClose(int handle) {
  Panel* panel = FindPanel(handle);
  if (panel == nullptr || panel->callback == nullptr) return;
  PanelCallbackPtr callback = panel->callback;
  callback(handle, EVENT_CLOSE, nullptr, 0, 0);
}

void AppendToTextBox(Control& control, const QString& text) {
  auto* box = static_cast<QPlainTextEdit*>(control.widget.data());
  const QString lines = QString::fromStdString(JoinLineBreaks(text.toStdString(), &control.flow));
  if (lines.isEmpty()) return;
  box->moveCursor(QTextCursor::End);
  box->insertPlainText(lines);
  // The document counts the paragraph separator that ends it as a character of its own.
  const int held = box->document()->characterCount() - 1;
  if (held > kTextBoxCharacterCap) {
    // Whole lines go, the oldest first.
    QTextCursor oldest(box->document());
    oldest.setPosition(held - kTextBoxTrimmedSize, QTextCursor::KeepAnchor);
    if (!oldest.atBlockStart()) oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
  }
  box->moveCursor(QTextCursor::End);
  box->ensureCursorVisible();
  box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  Mirror(Mirrored::kLog, control.name, lines);
}

void SetTextColour(QWidget* widget, int rgb) {
  QPalette palette = widget->palette();
  const QColor colour(QRgb(rgb & 0xFFFFFF));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
  }
  widget->setPalette(palette);
}

int SetIntValue(int handle, int id, int value) {
  Control* c = nullptr;
  if (int rc = FindControl(handle, id, &c)) return rc;
  switch (c->kind) {
    case ControlKind::Lamp: static_cast<LampWidget*>(c->widget.data())->setOn(value != 0); return 0;
    case ControlKind::Gauge: static_cast<GaugeWidget*>(c->widget.data())->setValue(value); return 0;
    case ControlKind::Activity: static_cast<ActivityWidget*>(c->widget.data())->setValue(value); return 0;
    case ControlKind::Radio: static_cast<QRadioButton*>(c->widget.data())->setChecked(value != 0); return 0;
    case ControlKind::Numeric: static_cast<NumericWidget*>(c->widget.data())->setValue(value); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetRealValue(int handle, int id, double value) {
  Control* c = nullptr;
  if (int rc = FindControl(handle, id, &c)) return rc;
  if (c->kind == ControlKind::Numeric) {
    static_cast<NumericWidget*>(c->widget.data())->setValue(value);
    return 0;
  }
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return PANEL_ERROR_TYPE;
  return SetIntValue(handle, id, static_cast<int>(std::lround(value)));
}

int SetTextValue(int handle, int id, const QString& text) {
  Control* c = nullptr;
  if (int rc = FindControl(handle, id, &c)) return rc;
  switch (c->kind) {
    case ControlKind::Text: static_cast<QLabel*>(c->widget.data())->setText(text); return 0;
    case ControlKind::Caption:
      c->label = text;
      static_cast<QLabel*>(c->widget.data())->setText(PlainLabelText(text));
      return 0;
    case ControlKind::TextBox: AppendToTextBox(*c, text); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetIntAttribute(int handle, int id, int attribute, int value) {
  Control* c = nullptr;
  if (int rc = FindControl(handle, id, &c)) return rc;
  if (c->kind == ControlKind::Timer) {
    if (attribute != ATTR_ENABLED) return PANEL_ERROR_TYPE;
    if (value != 0 && !c->timer->isActive()) c->timer->start();
    if (value == 0) c->timer->stop();
    return 0;
  }
  QWidget* w = c->widget;
  switch (attribute) {
    case ATTR_DIMMED: w->setEnabled(value == 0); return 0;
    case ATTR_VISIBLE: w->setVisible(value != 0); return 0;
    case ATTR_TEXT_COLOR: SetTextColour(w, value); return 0;
    case ATTR_TEXT_BOLD: {
      QFont font = w->font();
      font.setBold(value != 0);
      w->setFont(font);
      return 0;
    }
    case ATTR_FILL_COLOR: {
      const QColor colour(QRgb(value & 0xFFFFFF));
      if (c->kind == ControlKind::Gauge) static_cast<GaugeWidget*>(w)->setFill(colour);
      else if (c->kind == ControlKind::Lamp) static_cast<LampWidget*>(w)->setFill(colour);
      else return PANEL_ERROR_TYPE;
      return 0;
    }
    default: return PANEL_ERROR_TYPE;
  }
}

int SetTextAttribute(int handle, int id, int attribute, const QString& text) {
  Control* c = nullptr;
  if (int rc = FindControl(handle, id, &c)) return rc;
  if (attribute != ATTR_LABEL_TEXT) return PANEL_ERROR_TYPE;
  QWidget* w = c->widget;
  switch (c->kind) {
    case ControlKind::Command:
    case ControlKind::Radio: static_cast<QAbstractButton*>(w)->setText(MnemonicText(text)); break;
    case ControlKind::Lamp: static_cast<LampWidget*>(w)->setLabel(PlainLabelText(text)); break;
    case ControlKind::Gauge: static_cast<GaugeWidget*>(w)->setLabel(PlainLabelText(text)); break;
    case ControlKind::Numeric: static_cast<NumericWidget*>(w)->setLabel(PlainLabelText(text)); break;
    case ControlKind::Caption: static_cast<QLabel*>(w)->setText(PlainLabelText(text)); break;
    default: return PANEL_ERROR_TYPE;
  }
  c->label = text;
  return 0;
}

QFont ControlFont(const ControlDef& def, const QFont& base) {
  QFont font = def.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
  if (def.monospace) font.setPointSizeF(base.pointSizeF());
  if (def.fontScale != 1.0 && font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * def.fontScale);
  font.setBold(def.bold);
  return font;
}

QIcon StandardIcon(const QString& name, QWidget* window) {
  QStyle::StandardPixmap pixmap = QStyle::SP_DialogOkButton;
  if (name == QLatin1String("start")) pixmap = QStyle::SP_MediaPlay;
  if (name == QLatin1String("stop")) pixmap = QStyle::SP_MediaStop;
  if (name == QLatin1String("quit")) pixmap = QStyle::SP_DialogCloseButton;
  return window->style()->standardIcon(pixmap, nullptr, window);
}

Qt::Alignment Alignment(TextAlign align) {
  switch (align) {
    case TextAlign::kCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    case TextAlign::kRight: return Qt::AlignRight | Qt::AlignVCenter;
    case TextAlign::kLeft: break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

QLabel* MakeLabel(const ControlDef& def, const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // texts may carry what a port sent: never markup
  label->setText(text);
  label->setAlignment(Alignment(def.align));
  if (def.frame) {
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Base);
    label->setMargin(2);
  }
  if (def.selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Builds the widgets of one control; the panel's handle is captured for the event hand-over.
Control BuildControl(const ControlDef& def, int handle, PanelWindow* window, CtrlCallbackPtr callback) {
  Control c;
  c.id = def.id;
  c.name = def.name;
  c.kind = def.kind;
  c.callback = callback;
  c.label = QString::fromStdString(def.label);
  const QString& label = c.label;
  const int id = def.id;
  QWidget* w = nullptr;
  switch (def.kind) {
    case ControlKind::Command: {
      auto* button = new CommandButton(MnemonicText(label), window);
      button->setAutoDefault(false);
      if (!def.icon.empty()) button->setIcon(StandardIcon(QString::fromStdString(def.icon), window));
      if (def.isDefault) {
        button->setDefault(true);
        window->defaultButton = button;
      }
      QObject::connect(button, &QPushButton::clicked, button,
                       [handle, id] { DeliverControlEvent(handle, id, EVENT_COMMIT); });
      w = button;
      break;
    }
    case ControlKind::Timer: {
      auto* timer = new QTimer(window);
      timer->setObjectName(QString::fromStdString(def.name));
      timer->setInterval(static_cast<int>(std::lround(def.interval * 1000.0)));
      QObject::connect(timer, &QTimer::timeout, timer,
                       [handle, id] { DeliverControlEvent(handle, id, EVENT_TIMER_TICK); });
      if (def.enabled) timer->start();
      c.timer = timer;
      c.interval = def.interval;
      return c;
    }
    case ControlKind::Text: w = MakeLabel(def, QString::fromStdString(def.text), window); break;
    case ControlKind::Caption: {
      QLabel* caption = MakeLabel(def, PlainLabelText(label), window);
      caption->setWordWrap(true);
      w = caption;
      break;
    }
    case ControlKind::TextBox: {
      auto* box = new QPlainTextEdit(window);
      box->setReadOnly(true);
      box->setMaximumBlockCount(20000);  // a forgotten loader must not grow without bound
      box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      box->setPlainText(QString::fromStdString(def.text));
      w = box;
      break;
    }
    case ControlKind::Gauge: {
      auto* gauge = new GaugeWidget(def.minimum, def.maximum, window);
      gauge->setLabel(PlainLabelText(label));
      gauge->setFill(QColor(QRgb(def.fill)));
      gauge->setValue(static_cast<int>(std::lround(def.value)));
      w = gauge;
      break;
    }
    case ControlKind::Numeric: {
      auto* numeric = new NumericWidget(def.precision, def.fieldWidth, window);
      numeric->setLabel(PlainLabelText(label));
      numeric->setValue(def.value);
      w = numeric;
      break;
    }
    case ControlKind::Lamp: {
      auto* lamp = new LampWidget(window);
      lamp->setLabel(PlainLabelText(label));
      lamp->setFill(QColor(QRgb(def.fill)));
      lamp->setOn(def.value != 0.0);
      w = lamp;
      break;
    }
    case ControlKind::Activity: {
      auto* activity = new ActivityWidget(def.count, window);
      activity->setValue(static_cast<int>(def.value));
      w = activity;
      break;
    }
    case ControlKind::Radio: {
      auto* radio = new GroupRadioButton(MnemonicText(label), window);
      radio->setAutoExclusive(false);  // the program switches the others off itself
      radio->setChecked(def.value != 0.0);
      radio->onArrow = [handle, id](int step) { return MoveInRadioGroup(handle, id, step); };
      QObject::connect(radio, &QRadioButton::toggled, radio, [handle] {
        if (Panel* panel = FindPanel(handle)) UpdateRadioTabStops(*panel);
      });
      QObject::connect(radio, &QRadioButton::clicked, radio,
                       [handle, id] { DeliverControlEvent(handle, id, EVENT_COMMIT); });
      w = radio;
      break;
    }
    case ControlKind::Frame: {
      auto* frame = new QFrame(window);
      frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
      w = frame;
      break;
    }
    case ControlKind::Separator: {
      auto* line = new QFrame(window);
      line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
      w = line;
      break;
    }
  }
  w->setObjectName(QString::fromStdString(def.name));
  w->setGeometry(def.geometry.x, def.geometry.y, def.geometry.width, def.geometry.height);
  w->setFont(ControlFont(def, window->font()));
  if (def.color != kNoColor) SetTextColour(w, def.color);
  w->setEnabled(!def.dimmed);
  if (!def.visible) w->hide();
  c.widget = w;
  return c;
}

// Where a popup or a message box should sit: over the topmost popup, else over a shown panel.
QWidget* OwnerWindow(int except) {
  PanelTable& t = Table();
  for (auto it = t.popups.rbegin(); it != t.popups.rend(); ++it) {
    Panel* p = FindPanel(*it);
    if (*it != except && p != nullptr && p->window && p->window->isVisible()) return p->window;
  }
  for (auto& [handle, panel] : t.panels) {
    if (handle != except && panel->window && panel->window->isVisible() && !panel->window->isPopup) return panel->window;
  }
  return nullptr;
}

void DropPopup(int handle) {
  auto& popups = Table().popups;
  std::erase(popups, handle);
  if (Panel* p = FindPanel(handle); p != nullptr && p->window) {
    p->window->hide();
    p->window->isPopup = false;
    p->window->setWindowModality(Qt::NonModal);
  }
}

}  // namespace

namespace {
// Made by InitUserInterface; never destroyed by a static destructor, which would run after
// Qt's own statics are gone and crash at exit. CloseUserInterface destroys it in good time.
QApplication* ownApplication = nullptr;
}  // namespace

void InitUserInterface(int& argc, char** argv) {
  // A serial layer that watches its ports from threads of its own calls back through here, on the
  // panel thread, in order.
  SetComCallbackRunner([](std::function<void()> task) {
    if (QCoreApplication* application = QCoreApplication::instance())
      QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
  });
  if (QCoreApplication::instance() != nullptr) return;
  ownApplication = new QApplication(argc, argv);
  QApplication::setApplicationName(QStringLiteral("loaderQelt5"));
  // Wayland has no window class: the compositor finds the window's icon and name through this.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(QELT5_DESKTOP_ID));
}

void CloseUserInterface() {
  if (!OnPanelThread()) return;
  std::vector<int> handles;
  for (auto& [handle, panel] : Table().panels) handles.push_back(handle);
  for (int handle : handles) DiscardPanel(handle);
  SetWaitCursor(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (ownApplication != nullptr && QCoreApplication::instance() == ownApplication) {
    delete ownApplication;
    ownApplication = nullptr;
  }
}

int LoadPanel(int /*parentPanel: every panel is a top-level window*/, const char* file, int resource) {
  if (!OnPanelThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    Complain("panels can only be loaded on the panel thread of a QApplication");
    return PANEL_ERROR_THREAD;
  }
  LoadedPanel loaded;
  std::string error;
  if (int rc = ReadPanel(file, resource, &loaded, &error)) {
    Complain(error);
    return rc;
  }
  const PanelDef& def = loaded.def;
  PanelTable& t = Table();
  const int handle = t.nextHandle++;
  auto panel = std::make_unique<Panel>();
  panel->handle = handle;
  panel->name = def.name;
  panel->callback = loaded.callback;
  auto* window = new PanelWindow(def.dialog);
  window->setObjectName(QString::fromStdString(def.name));
  window->setWindowTitle(QString::fromStdString(def.title));
  window->setFixedSize(def.width, def.height);
  window->onClose = [handle] { DeliverPanelClose(handle); };
  panel->window = window;
  bool previousWasRadio = false;
  for (size_t i = 0; i < def.controls.size(); ++i) {
    const ControlDef& control = def.controls[i];
    panel->controls[control.id] = BuildControl(control, handle, window, loaded.controlCallbacks[i]);
    if (control.kind == ControlKind::Frame || control.kind == ControlKind::Separator ||
        control.kind == ControlKind::Timer) {
      continue;
    }
    const bool radio = control.kind == ControlKind::Radio;
    if (radio && !previousWasRadio) panel->radioGroups.emplace_back();
    if (radio) panel->radioGroups.back().push_back(control.id);
    previousWasRadio = radio;
  }
  UpdateRadioTabStops(*panel);
  t.panels[handle] = std::move(panel);
  return handle;
}

int DisplayPanel(int handle) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(handle);
  if (p == nullptr || !p->window) return PANEL_ERROR_PANEL;
  p->window->show();
  Raise(p->window);
  return 0;
}

int DiscardPanel(int handle) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  DropPopup(handle);
  for (auto& [id, control] : p->controls) {
    if (control.timer) control.timer->stop();
  }
  if (PanelWindow* window = p->window) {
    window->onClose = nullptr;
    window->hide();
    // Later, not now: the caller may be running inside a signal of one of its buttons.
    window->deleteLater();
  }
  Table().panels.erase(handle);
  return 0;
}

int RunUserInterface() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelTable& t = Table();
  t.quitRequested = false;
  QEventLoop loop;
  t.loops.push_back(&loop);
  const int result = loop.exec();
  t.loops.pop_back();
  return result;
}

int QuitUserInterface(int result) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelTable& t = Table();
  t.quitRequested = true;
  t.quitResult = result;
  if (!t.loops.empty()) t.loops.back()->exit(result);
  return 0;
}

bool TakeQuitRequest(int* result) {
  PanelTable& t = Table();
  const bool requested = t.quitRequested;
  if (requested && result != nullptr) *result = t.quitResult;
  t.quitRequested = false;
  return requested;
}

int InstallPopup(int handle) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(handle);
  if (p == nullptr || !p->window) return PANEL_ERROR_PANEL;
  PanelWindow* w = p->window;
  DropPopup(handle);
  QWidget* owner = OwnerWindow(handle);
  if (w->windowType() != Qt::Dialog) w->setWindowFlags(Qt::Dialog);
  w->isPopup = true;
  w->setWindowModality(Qt::ApplicationModal);
  if (owner != nullptr) {
    w->winId();  // makes the native windows, so that the popup can name its owner
    owner->winId();
    w->windowHandle()->setTransientParent(owner->windowHandle());
    QRect frame(QPoint(0, 0), w->size());
    frame.moveCenter(owner->geometry().center());
    w->move(frame.topLeft());
  }
  Table().popups.push_back(handle);
  w->show();
  Raise(w);
  return 0;
}

int RemovePopup(int all) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  auto& popups = Table().popups;
  if (popups.empty()) return 0;
  if (all != 0) {
    while (!popups.empty()) DropPopup(popups.back());
  } else {
    DropPopup(popups.back());
  }
  if (QWidget* owner = OwnerWindow(0)) owner->activateWindow();
  return 0;
}

int MessagePopup(const char* title, const char* message) {
  if (!OnPanelThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return PANEL_ERROR_THREAD;
  }
  const QString titleText = FromUtf8(title);
  const QString messageText = FromUtf8(message);
  Mirror(Mirrored::kMessage, titleText.toStdString(), messageText);
  QMessageBox box(QMessageBox::Warning, titleText, messageText, QMessageBox::Ok, OwnerWindow(0));
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // The operator must see that the program waits for them, not the busy cursor of a scan.
  const bool busy = Table().waitCursor;
  if (busy) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  box.exec();
  if (busy) QApplication::restoreOverrideCursor();
  return 0;
}

std::string DirSelectStart(const std::string& startDir) {
  const QFileInfo given(FromUtf8(startDir.c_str()));
  if (!startDir.empty() && given.isDir()) return given.absoluteFilePath().toStdString();
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents.toStdString();
  return QDir::homePath().toStdString();
}

namespace {
// Qt's own texts in the operator's language; a child of the application, so gone with it.
QPointer<QTranslator> toolkitTranslator;
}  // namespace

int SetToolkitLanguage(const char* language) {
  if (!OnPanelThread() || language == nullptr) return PANEL_ERROR_THREAD;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const bool loaded = translator->load(QLocale(QString::fromLatin1(language)), QStringLiteral("qtbase"),
                                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  // Without the language's file Qt speaks English, rather than the language chosen before.
  if (toolkitTranslator) {
    QCoreApplication::removeTranslator(toolkitTranslator);
    delete toolkitTranslator;
  }
  if (!loaded) {
    delete translator;
    return -1;
  }
  toolkitTranslator = translator;
  QCoreApplication::installTranslator(translator);
  return 0;
}

int DirSelectPopup(const std::string& startDir, const std::string& title, std::string* chosen) {
  if (!OnPanelThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return PANEL_ERROR_THREAD;
  }
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  // There is no native dialog without a display; Qt's own one is a widget tests can answer.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) options |= QFileDialog::DontUseNativeDialog;
  const QString titleText = FromUtf8(title.c_str());
  Mirror(Mirrored::kFolderChooser, title, {});
  const bool busy = Table().waitCursor;
  if (busy) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  const QString folder =
      QFileDialog::getExistingDirectory(OwnerWindow(0), titleText, FromUtf8(DirSelectStart(startDir).c_str()), options);
  if (busy) QApplication::restoreOverrideCursor();
  if (folder.isEmpty()) return 0;
  *chosen = folder.toStdString();
  return 1;
}

int SetCtrlVal(int panel, int control, int value) {
  return RunOnPanelThread([=] { return SetIntValue(panel, control, value); });
}

int SetCtrlVal(int panel, int control, double value) {
  return RunOnPanelThread([=] { return SetRealValue(panel, control, value); });
}

int SetCtrlVal(int panel, int control, const char* text) {
  return RunOnPanelThread([panel, control, t = FromUtf8(text)] { return SetTextValue(panel, control, t); });
}

int GetCtrlVal(int panel, int control, int* value) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  switch (c->kind) {
    case ControlKind::Lamp: *value = static_cast<LampWidget*>(c->widget.data())->isOn() ? 1 : 0; return 0;
    case ControlKind::Gauge: *value = static_cast<GaugeWidget*>(c->widget.data())->value(); return 0;
    case ControlKind::Activity: *value = static_cast<ActivityWidget*>(c->widget.data())->value(); return 0;
    case ControlKind::Radio: *value = static_cast<QRadioButton*>(c->widget.data())->isChecked() ? 1 : 0; return 0;
    case ControlKind::Numeric: {
      const double real = static_cast<NumericWidget*>(c->widget.data())->value();
      if (!std::isfinite(real) || std::fabs(real) > 2e9) return PANEL_ERROR_TYPE;
      *value = static_cast<int>(std::lround(real));
      return 0;
    }
    default: return PANEL_ERROR_TYPE;
  }
}

int GetCtrlVal(int panel, int control, double* value) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  if (c->kind == ControlKind::Numeric) {
    *value = static_cast<NumericWidget*>(c->widget.data())->value();
    return 0;
  }
  int whole = 0;
  if (int rc = GetCtrlVal(panel, control, &whole)) return rc;
  *value = whole;
  return 0;
}

int GetCtrlVal(int panel, int control, std::string* text) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  switch (c->kind) {
    case ControlKind::Text:
    case ControlKind::Caption: *text = static_cast<QLabel*>(c->widget.data())->text().toStdString(); return 0;
    case ControlKind::TextBox:
      *text = static_cast<QPlainTextEdit*>(c->widget.data())->toPlainText().toStdString();
      return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int ResetTextBox(int panel, int control, const char* text) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  if (c->kind != ControlKind::TextBox) return PANEL_ERROR_TYPE;
  static_cast<QPlainTextEdit*>(c->widget.data())->clear();
  c->flow = {};
  AppendToTextBox(*c, FromUtf8(text));
  return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  return RunOnPanelThread([=] { return SetIntAttribute(panel, control, attribute, value); });
}

int SetCtrlAttribute(int panel, int control, int attribute, const char* text) {
  return RunOnPanelThread(
      [panel, control, attribute, t = FromUtf8(text)] { return SetTextAttribute(panel, control, attribute, t); });
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  if (c->kind == ControlKind::Timer) {
    if (attribute != ATTR_ENABLED) return PANEL_ERROR_TYPE;
    *value = c->timer->isActive() ? 1 : 0;
    return 0;
  }
  QWidget* w = c->widget;
  switch (attribute) {
    case ATTR_DIMMED: *value = w->isEnabled() ? 0 : 1; return 0;
    case ATTR_VISIBLE: *value = w->isHidden() ? 0 : 1; return 0;
    case ATTR_TEXT_COLOR: *value = static_cast<int>(w->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF); return 0;
    case ATTR_TEXT_BOLD: *value = w->font().bold() ? 1 : 0; return 0;
    case ATTR_FILL_COLOR:
      if (c->kind == ControlKind::Gauge) {
        *value = static_cast<int>(static_cast<GaugeWidget*>(w)->fill().rgb() & 0xFFFFFF);
      } else if (c->kind == ControlKind::Lamp) {
        *value = static_cast<int>(static_cast<LampWidget*>(w)->fill().rgb() & 0xFFFFFF);
      } else {
        return PANEL_ERROR_TYPE;
      }
      return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int GetCtrlAttribute(int panel, int control, int attribute, double* value) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  if (attribute == ATTR_INTERVAL) {
    if (c->kind != ControlKind::Timer) return PANEL_ERROR_TYPE;
    *value = c->interval;
    return 0;
  }
  int whole = 0;
  if (int rc = GetCtrlAttribute(panel, control, attribute, &whole)) return rc;
  *value = whole;
  return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, std::string* text) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  if (attribute != ATTR_LABEL_TEXT) return PANEL_ERROR_TYPE;
  switch (c->kind) {
    case ControlKind::Command:
    case ControlKind::Radio:
    case ControlKind::Lamp:
    case ControlKind::Gauge:
    case ControlKind::Numeric:
    case ControlKind::Caption: *text = c->label.toStdString(); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetPanelAttribute(int panel, int attribute, const char* text) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(panel);
  if (p == nullptr || !p->window) return PANEL_ERROR_PANEL;
  if (attribute != ATTR_TITLE) return PANEL_ERROR_TYPE;
  p->window->setWindowTitle(FromUtf8(text));
  return 0;
}

int GetPanelAttribute(int panel, int attribute, std::string* text) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(panel);
  if (p == nullptr || !p->window) return PANEL_ERROR_PANEL;
  if (attribute != ATTR_TITLE) return PANEL_ERROR_TYPE;
  *text = p->window->windowTitle().toStdString();
  return 0;
}

int SetActiveCtrl(int panel, int control) {
  Control* c = nullptr;
  if (int rc = FindControl(panel, control, &c)) return rc;
  if (!c->widget) return PANEL_ERROR_TYPE;
  c->widget->setFocus(Qt::OtherFocusReason);
  return 0;
}

int GetActiveCtrl(int panel) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(panel);
  if (p == nullptr || !p->window) return PANEL_ERROR_PANEL;
  QWidget* focus = p->window->focusWidget();
  for (auto& [id, control] : p->controls) {
    if (control.widget && focus != nullptr && (focus == control.widget || control.widget->isAncestorOf(focus))) {
      return id;
    }
  }
  return 0;
}

int SetWaitCursor(int on) {
  if (!OnPanelThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return PANEL_ERROR_THREAD;
  }
  PanelTable& t = Table();
  if (on != 0 && !t.waitCursor) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    t.waitCursor = true;
  } else if (on == 0 && t.waitCursor) {
    QApplication::restoreOverrideCursor();
    t.waitCursor = false;
  }
  return 0;
}

int ProcessDrawEvents() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  for (auto& [handle, panel] : Table().panels) {
    if (panel->window && panel->window->isVisible()) panel->window->repaint();
  }
  return 0;
}

int FlushPanelCalls() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  // Other threads' calls are queued as meta-call events to the application object (see
  // RunOnPanelThread); delivering only those dispatches nothing else.
  QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
  return 0;
}

int ResetTimer(int panel, int control) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  for (auto& [handle, p] : Table().panels) {
    if (panel != 0 && handle != panel) continue;
    for (auto& [id, c] : p->controls) {
      if ((control == 0 || id == control) && c.timer && c.timer->isActive()) c.timer->start();
    }
  }
  return 0;
}

void* PanelWidget(int panel) {
  if (!OnPanelThread()) return nullptr;
  Panel* p = FindPanel(panel);
  return p == nullptr ? nullptr : static_cast<QWidget*>(p->window.data());
}

void* CtrlWidget(int panel, int control) {
  Control* c = nullptr;
  if (FindControl(panel, control, &c) != 0) return nullptr;
  return c->widget.data();
}

std::string CtrlName(int panel, int control) {
  Control* c = nullptr;
  return FindControl(panel, control, &c) == 0 ? c->name : std::string();
}

std::string CtrlKind(int panel, int control) {
  Control* c = nullptr;
  return FindControl(panel, control, &c) == 0 ? std::string(ControlKindName(c->kind)) : std::string();
}
