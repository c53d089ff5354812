// The Qt Widgets view of the panel model: one top-level window per panel, a widget per control,
// Qt's event loop, the message box and the folder chooser. What a control holds is the model's
// (platform/panel_model.h); this file only shows it.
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
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/log_mirror.h"
#include "platform/panel_model.h"
#include "platform/panel_view.h"
#include "platform/panels.h"
#include "platform/panels_shared.h"
#include "platform/panels_resource.h"
#include "platform/qt/panel_thread_qt.h"
#include "platform/qt/panels_widgets.h"
#include "platform/serial.h"

// Off by default; QT_LOGGING_RULES="qelt5.log=true" shows the log and every message popup.
Q_LOGGING_CATEGORY(qelt5Log, "qelt5.log", QtWarningMsg)

struct ControlView {
  // The window owns both objects, so these pointers turn null by themselves once it is deleted,
  // and Widget() then gives null instead of a stale address.
  QPointer<QWidget> widget;  // none for a timer
  QPointer<QTimer> timer;
};

struct PanelView {
  QPointer<PanelWindow> window;
};

namespace {

// QELT5_LOG=1 prints the mirror's lines straight to standard error, as on Windows; without it,
// Qt's logging category gets the same lines, one message per text.
void Mirror(Mirrored what, const std::string& name, const std::string& text) {
  // Returning here keeps a text from appearing twice when both QELT5_LOG and the logging category
  // are on.
  if (LogMirrorOn()) {
    MirrorToStandardError(what, name, text);
    return;
  }
  // Asked before the lines are put together, so that a switched-off category costs no formatting.
  if (!qelt5Log().isInfoEnabled()) return;
  std::string lines = LogMirrorLines(what, name, text);
  // This test also guards pop_back, which needs at least one character.
  if (lines.empty()) return;
  lines.pop_back();  // Qt ends the message's line itself
  // Without noquote a QString is written in quotation marks with its special characters escaped.
  qCInfo(qelt5Log).noquote() << QString::fromStdString(lines);
}

// A plain QCoreApplication is not enough, because Qt aborts when a widget is made without a
// QApplication; hence the check of the type as well as of the thread.
bool HaveWidgets() { return OnPanelThread() && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The offscreen platform of the tests cannot raise windows and says so on every call.
void Raise(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
  window->activateWindow();
}

// A null pointer counts as empty text, so MessagePopup can pass its arguments on unchecked.
QString FromUtf8(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The result is null for a null panel and for one whose window has been deleted. A panel given
// here must have been through BuildPanel, which sets `view`.
PanelWindow* WindowOf(const PanelState* panel) { return panel != nullptr ? panel->view->window.data() : nullptr; }
// Null in three cases: no view has been made yet, the control is a timer, or the widget went with
// its window.
QWidget* Widget(const ControlState& control) { return control.view ? control.view->widget.data() : nullptr; }

// Where a popup or a message box should sit.
QWidget* OwnerWindow() { return WindowOf(FindPanel(OwnerPanel(0))); }

QRadioButton* RadioOf(PanelState& panel, int id) {
  auto it = panel.controls.find(id);
  // An unknown id, a control of another kind and a deleted widget all end as null, so callers need
  // one test only.
  return it == panel.controls.end() ? nullptr : qobject_cast<QRadioButton*>(Widget(it->second));
}

// Tab reaches a group of radio buttons where the model says (the arrow keys move within it).
void UpdateRadioTabStops(PanelState& panel) {
  for (const std::vector<int>& group : panel.radioGroups) {
    for (int id : group) {
      if (QRadioButton* radio = RadioOf(panel, id)) {
        // ClickFocus takes a button out of the Tab order but still lets the mouse focus it;
        // StrongFocus allows both.
        radio->setFocusPolicy(IsRadioTabStop(panel, id) ? Qt::StrongFocus : Qt::ClickFocus);
      }
    }
  }
}

// An arrow key on radio button `id` moves round its group and chooses the button it reaches, as
// in a Windows dialog. True: the key is taken.
bool MoveInRadioGroup(int handle, int id, int step) {
  PanelState* panel = FindPanel(handle);
  // The arrow callback holds numbers, not pointers. If no panel has this handle any more, toId is
  // 0 and the key goes back to the button.
  const int toId = panel != nullptr ? RadioGroupStep(*panel, id, step) : 0;
  if (toId == 0) return false;
  QRadioButton* to = RadioOf(*panel, toId);
  // With nowhere to go the key still counts as taken; otherwise Qt's own arrow handling could move
  // the focus out of the group.
  if (toId == id || to == nullptr) return true;
  // Decided once, before OperatorSetValue runs, and used twice: a button that is already on
  // receives the focus only, without a new value or an EVENT_COMMIT.
  const bool choose = panel->controls.at(toId).whole == 0;
  if (choose) OperatorSetValue(handle, toId, 1);
  to->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // Delivered last, because the program's callback may do anything, even discard this panel;
  // neither `panel` nor `to` is touched afterwards.
  if (choose) DeliverControlEvent(handle, toId, EVENT_COMMIT);
  return true;
}

void SetTextColour(QWidget* widget, int rgb) {
  QPalette palette = widget->palette();
  // The low 24 bits are 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0. QColor ignores the
  // alpha byte of a QRgb, so the colour is opaque.
  const QColor colour(QRgb(rgb & 0xFFFFFF));
  // Widgets draw their text with different roles: labels use WindowText, text boxes Text, push
  // buttons ButtonText. The Disabled group is left alone, so a dimmed control keeps its grey text.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
  }
  widget->setPalette(palette);
}

QFont ControlFont(const ControlDef& def, const QFont& base) {
  QFont font = def.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
  // The system's fixed font brings a size of its own; taking the base size lets both fonts scale
  // from the same start. A base of 10 points with fontScale 1.5 gives 15.
  if (def.monospace) font.setPointSizeF(base.pointSizeF());
  // pointSizeF is -1 for a font whose size was set in pixels; such a font is not scaled.
  if (def.fontScale != 1.0 && font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * def.fontScale);
  font.setBold(def.bold);
  return font;
}

QIcon StandardIcon(const QString& name, QWidget* window) {
  // The picture for any name not tested below, "ok" included.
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
    // Leaves the switch for the return below. Without a default label the compiler can warn when
    // an enumerator is added and not handled.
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
    // A QLabel normally lets its parent show through; filling it with the Base role gives it the
    // background of an input field.
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Base);
    label->setMargin(2);
  }
  if (def.selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Makes the widgets of one control, showing what the model holds for it.
void BuildControl(int handle, ControlState& c, const ControlDef& def, PanelWindow* window) {
  // Made before the switch, because the timer branch stores its timer here and returns early.
  c.view = std::make_shared<ControlView>();
  // The lambdas below copy the handle and this id instead of referring to `c`, so they do not
  // depend on how long the ControlState lives.
  const int id = c.id;
  const QString label = FromUtf8(c.label);
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::Command: {
      auto* button = new CommandButton(MnemonicText(label), window);
      // Enter is meant for the window's default button, which PanelWindow::keyPressEvent presses.
      // With autoDefault on, a focused button would claim the key for itself.
      button->setAutoDefault(false);
      if (!def.icon.empty()) button->setIcon(StandardIcon(FromUtf8(def.icon), window));
      if (def.isDefault) {
        // In a window that is not a QDialog this marks the button but does not route Enter to it
        // from other controls, so the window needs its own pointer. If several buttons are marked
        // as default, the last one built is used.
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
      timer->setObjectName(FromUtf8(c.name));
      // Seconds become whole milliseconds, rounded: 0.25 gives 250, and 0.0336 gives 34 where a
      // plain cast would give 33.
      timer->setInterval(static_cast<int>(std::lround(c.interval * 1000.0)));
      QObject::connect(timer, &QTimer::timeout, timer, [handle, id] { DeliverTimerTick(handle, id); });
      // Ticks arrive through the event loop, so none can come while the panel is still being
      // built.
      if (c.enabled) timer->start();
      c.view->timer = timer;
      // Must leave here: the code after the switch uses `w`, which stays null for a timer.
      return;
    }
    case ControlKind::Text: w = MakeLabel(def, FromUtf8(c.text), window); break;
    case ControlKind::Caption: {
      QLabel* caption = MakeLabel(def, PlainLabelText(label), window);
      caption->setWordWrap(true);
      w = caption;
      break;
    }
    case ControlKind::TextBox: {
      // The box starts empty, and Show does nothing for its value; text reaches it through
      // AppendText.
      auto* box = new QPlainTextEdit(window);
      box->setReadOnly(true);
      box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      w = box;
      break;
    }
    case ControlKind::Gauge: w = new GaugeWidget(c.minimum, c.maximum, window); break;
    case ControlKind::Numeric: w = new NumericWidget(def.precision, def.fieldWidth, window); break;
    case ControlKind::Lamp: w = new LampWidget(window); break;
    case ControlKind::Activity: w = new ActivityWidget(c.count, window); break;
    case ControlKind::Radio: {
      auto* radio = new GroupRadioButton(MnemonicText(label), window);
      radio->setAutoExclusive(false);  // the program switches the others off itself
      radio->onArrow = [handle, id](int step) { return MoveInRadioGroup(handle, id, step); };
      // Connected to clicked, not toggled: setChecked does not emit clicked, so a value that Show
      // displays does not come back as the operator's input.
      QObject::connect(radio, &QRadioButton::clicked, radio, [handle, id](bool checked) {
        // With autoExclusive off, a click on a button that is on switches it off, so 0 can be
        // passed as well as 1. The value goes in before the event, so that the callback finds it
        // already set.
        OperatorSetValue(handle, id, checked ? 1 : 0);
        DeliverControlEvent(handle, id, EVENT_COMMIT);
      });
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
  // Every kind except Timer has set `w` by now; a new kind must do the same or return from its
  // branch.
  w->setObjectName(FromUtf8(c.name));
  // Positions are absolute, with no layout behind them, which is why BuildPanel fixes the window's
  // size.
  w->setGeometry(def.geometry.x, def.geometry.y, def.geometry.width, def.geometry.height);
  w->setFont(ControlFont(def, window->font()));
  if (c.textColor != kNoColor) SetTextColour(w, c.textColor);
  w->setEnabled(!c.dimmed);
  // Nothing is shown explicitly here: children appear when their window is shown, except those
  // that were hidden on purpose.
  if (!c.visible) w->hide();
  // From here on Widget(c) finds the widget, which the Show calls in BuildPanel depend on.
  c.view->widget = w;
}

void AppendToTextBox(ControlState& control, const TextBoxAppend& append) {
  // The cast is unchecked and the pointer is used at once: the control must be a text box whose
  // widget still exists. AppendText tests for the widget.
  auto* box = static_cast<QPlainTextEdit*>(Widget(control));
  // The cursor stands wherever the operator last clicked, perhaps with text selected; inserting
  // there would put the new text in the middle or replace the selection.
  box->moveCursor(QTextCursor::End);
  box->insertPlainText(FromUtf8(append.text));
  if (append.droppedLines > 0) {
    // A second cursor starts at the top of the document and selects whole blocks. With
    // droppedLines 3 the selection ends at the start of the fourth line, so three lines go
    // together with their line ends.
    QTextCursor oldest(box->document());
    oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(append.droppedLines));
    oldest.removeSelectedText();
  }
  // Brings the newest line back into sight after the insertion and removal, wherever the operator
  // had scrolled to.
  box->moveCursor(QTextCursor::End);
  box->ensureCursorVisible();
  box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  // An append that only drops old lines mirrors nothing.
  if (!append.text.empty()) Mirror(Mirrored::kLog, control.name, append.text);
}

// Made by InitUserInterface; never destroyed by a static destructor, which would run after
// Qt's own statics are gone and crash at exit. CloseUserInterface destroys it in good time.
QApplication* ownApplication = nullptr;
// Qt's own texts in the operator's language; a child of the application, so gone with it.
QPointer<QTranslator> toolkitTranslator;
// True while SetWaitCursor has its one cursor on Qt's override stack. It must change together with
// that stack, because the popups rely on it to decide whether to cover the cursor.
bool waitCursor = false;

}  // namespace

// ---- What the model asks of this view -------------------------------------------------------------

namespace panel_view {

// The leading :: is needed; without it the name would mean this function itself and the call would
// never end.
bool OnPanelThread() { return ::OnPanelThread(); }

bool WakePanelThread() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // Queued, so the calls run later from the event loop, even if the caller is already on the panel
  // thread. Qt allows this call from any thread.
  QMetaObject::invokeMethod(app, [] { PanelCalls().RunAll(); }, Qt::QueuedConnection);
  return true;
}

void Complain(const std::string& message) { std::fprintf(stderr, "loaderQelt5: %s\n", message.c_str()); }

int BuildPanel(PanelState& panel, const PanelDef& def) {
  // Tested before anything is made, so a refused call leaves no window behind and does not touch
  // `panel`.
  if (!HaveWidgets()) {
    Complain("panels can only be loaded on the panel thread of a QApplication");
    return PANEL_ERROR_THREAD;
  }
  const int handle = panel.handle;
  auto* window = new PanelWindow(def.dialog);
  window->setObjectName(FromUtf8(def.name));
  window->setWindowTitle(FromUtf8(panel.title));
  window->setFixedSize(def.width, def.height);
  // The window never closes on its own: closeEvent ignores the request and calls this, which
  // passes it on by handle.
  window->onClose = [handle] { DeliverPanelClose(handle); };
  panel.view = std::make_shared<PanelView>();
  panel.view->window = window;
  for (const ControlDef& controlDef : def.controls) {
    // `at` throws for an id the model does not hold, so panel.controls must have been filled from
    // the same definition beforehand.
    ControlState& control = panel.controls.at(controlDef.id);
    BuildControl(handle, control, controlDef, window);
    // BuildControl leaves lamps, gauges and the like at their own defaults; these calls bring in
    // the model's values. Pairs that make no sense, such as a fill for a text, fall through Show
    // without effect, and so do timers, which have no widget.
    for (Shown what : {Shown::kValue, Shown::kLabel, Shown::kFill}) Show(panel, control, what);
  }
  // Done again once all buttons exist: while the loop ran, later members of a group had no widget
  // yet and were skipped.
  UpdateRadioTabStops(panel);
  return 0;
}

void Show(PanelState& panel, ControlState& c, Shown what) {
  // Has to come before the widget test below, which would return at once for a timer.
  if (what == Shown::kTimer) {
    // start() on a timer that is already running begins its interval anew.
    if (QTimer* timer = c.view->timer) c.enabled ? timer->start() : timer->stop();
    return;
  }
  QWidget* w = Widget(c);
  if (w == nullptr) return;
  switch (what) {
    case Shown::kValue:
      // The casts in this function rely on BuildControl having made the matching widget for each
      // kind; change the two switches together.
      switch (c.kind) {
        case ControlKind::Lamp: static_cast<LampWidget*>(w)->setOn(c.whole != 0); break;
        case ControlKind::Gauge: static_cast<GaugeWidget*>(w)->setValue(c.whole); break;
        case ControlKind::Activity: static_cast<ActivityWidget*>(w)->setValue(c.whole); break;
        case ControlKind::Numeric: static_cast<NumericWidget*>(w)->setValue(c.real); break;
        case ControlKind::Text: static_cast<QLabel*>(w)->setText(FromUtf8(c.text)); break;
        case ControlKind::Radio:
          static_cast<QRadioButton*>(w)->setChecked(c.whole != 0);
          // Which button Tab should reach can depend on which one is on, so the whole panel is
          // worked out again.
          UpdateRadioTabStops(panel);
          break;
        default: break;
      }
      break;
    case Shown::kLabel: {
      const QString label = FromUtf8(c.label);
      switch (c.kind) {
        case ControlKind::Command:
        case ControlKind::Radio: static_cast<QAbstractButton*>(w)->setText(MnemonicText(label)); break;
        case ControlKind::Lamp:
        // Gauge and lamp share the base class LabelledWidget; NumericWidget has a label of its own
        // and needs a separate cast.
        case ControlKind::Gauge: static_cast<LabelledWidget*>(w)->setLabel(PlainLabelText(label)); break;
        case ControlKind::Numeric: static_cast<NumericWidget*>(w)->setLabel(PlainLabelText(label)); break;
        case ControlKind::Caption: static_cast<QLabel*>(w)->setText(PlainLabelText(label)); break;
        default: break;
      }
      break;
    }
    case Shown::kDimmed: w->setEnabled(!c.dimmed); break;
    case Shown::kVisible: w->setVisible(c.visible != 0); break;
    case Shown::kTextColor: SetTextColour(w, c.textColor); break;
    case Shown::kBold: {
      // Changing a copy of the present font keeps the family and size that ControlFont chose.
      QFont font = w->font();
      font.setBold(c.bold != 0);
      w->setFont(font);
      break;
    }
    case Shown::kFill:
      if (c.kind == ControlKind::Gauge || c.kind == ControlKind::Lamp) {
        static_cast<LabelledWidget*>(w)->setFill(QColor(QRgb(c.fill)));
      }
      break;
    case Shown::kTimer: break;
  }
}

void AppendText(PanelState&, ControlState& control, const TextBoxAppend& append) {
  // Once the widget is gone the text is dropped altogether: the mirror is called from
  // AppendToTextBox, so it gets nothing either.
  if (Widget(control) != nullptr) AppendToTextBox(control, append);
}

void ClearText(PanelState&, ControlState& control) {
  if (auto* box = static_cast<QPlainTextEdit*>(Widget(control))) box->clear();
}

void ShowTitle(PanelState& panel) {
  if (PanelWindow* window = WindowOf(&panel)) window->setWindowTitle(FromUtf8(panel.title));
}

void ShowPanel(PanelState& panel) {
  if (PanelWindow* window = WindowOf(&panel)) {
    window->show();
    Raise(window);
  }
}

void ShowPopup(PanelState& popup, PanelState* ownerPanel) {
  PanelWindow* w = WindowOf(&popup);
  if (w == nullptr) return;
  // Modality only takes at the next show.
  w->hide();
  // Changing the flags can make Qt replace the native window, so it is done only for a panel that
  // is not a dialog yet.
  if (w->windowType() != Qt::Dialog) w->setWindowFlags(Qt::Dialog);
  // Lets Escape act as a close request in PanelWindow::keyPressEvent.
  w->isPopup = true;
  w->setWindowModality(Qt::ApplicationModal);
  if (QWidget* owner = WindowOf(ownerPanel)) {
    w->winId();  // makes the native windows, so that the popup can name its owner
    owner->winId();
    w->windowHandle()->setTransientParent(owner->windowHandle());
    // Centres the popup on its owner: a popup of 200 by 100 over an owner centred at (500, 400)
    // gets its corner at about (400, 350).
    QRect frame(QPoint(0, 0), w->size());
    frame.moveCenter(owner->geometry().center());
    w->move(frame.topLeft());
  }
  w->show();
  Raise(w);
}

void HidePopup(PanelState& popup) {
  if (PanelWindow* w = WindowOf(&popup)) {
    w->hide();
    // Undoes what ShowPopup set, so that ShowPanel can later show the same window without blocking
    // the others. The window type stays Dialog.
    w->isPopup = false;
    w->setWindowModality(Qt::NonModal);
  }
}

void Activate(PanelState* panel) {
  if (PanelWindow* window = WindowOf(panel)) window->activateWindow();
}

void DiscardWindows(PanelState& panel) {
  for (auto& [id, control] : panel.controls) {
    // The timers belong to the window, which lives on until its deferred deletion; stopping them
    // now prevents ticks for a discarded panel in between.
    if (control.view->timer) control.view->timer->stop();
  }
  if (PanelWindow* window = WindowOf(&panel)) {
    // A close event that still reaches the window then does nothing, since PanelWindow tests
    // onClose before calling it.
    window->onClose = nullptr;
    window->hide();
    // Later, not now: the caller may be running inside a signal of one of its buttons.
    window->deleteLater();
  }
}

bool IsShown(const PanelState& panel) {
  const PanelWindow* window = WindowOf(&panel);
  return window != nullptr && window->isVisible();
}

void RestartTimer(PanelState&, ControlState& control) {
  // Starting an active timer again makes a full interval run from now; a stopped timer stays
  // stopped.
  if (QTimer* timer = control.view->timer; timer != nullptr && timer->isActive()) timer->start();
}

// The same 0xRRGGBB form that SetTextColour takes, with the alpha byte masked off: opaque black,
// 0xFF000000, becomes 0.
int DefaultTextColor() { return static_cast<int>(QGuiApplication::palette().color(QPalette::WindowText).rgb() & 0xFFFFFF); }

void RunLoop(PanelLoop& loop) {
  QEventLoop events;
  // Calling `end` makes exec below return; until then events and timers are served as usual. It
  // ends this loop only, so nested loops each need their own call.
  loop.end = [&events] { events.exit(); };
  events.exec();
  // `end` refers to the local `events`, which is gone after the return, so it must not stay
  // callable.
  loop.end = nullptr;
}

void* WidgetOf(PanelState& panel, ControlState* control) {
  // Cast to QWidget* before it becomes void*, so that both returns hold an address that can be
  // cast back to QWidget*.
  if (control == nullptr) return static_cast<QWidget*>(WindowOf(&panel));
  return Widget(*control);
}

}  // namespace panel_view

// ---- The panel services that are this view's own ---------------------------------------------------

void InitUserInterface(int& argc, char** argv) {
  // A serial layer that watches its ports from threads of its own calls back through here, on the
  // panel thread, in order.
  SetComCallbackRunner([](std::function<void()> task) {
    // A task that arrives while there is no application is dropped without being run.
    if (QCoreApplication* application = QCoreApplication::instance())
      QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
  });
  // An application that somebody else made is used as it is. It is not noted in ownApplication, so
  // CloseUserInterface will not delete it.
  if (QCoreApplication::instance() != nullptr) return;
  // Qt keeps referring to argc and argv, so both must outlive the application.
  ownApplication = new QApplication(argc, argv);
  QApplication::setApplicationName(QStringLiteral("loaderQelt5"));
  // Wayland has no window class: the compositor finds the window's icon and name through this.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(QELT5_DESKTOP_ID));
}

void CloseUserInterface() {
  if (!OnPanelThread()) return;
  // The order matters: panels and the wait cursor need the application, so it goes last.
  DiscardEveryPanel();
  SetWaitCursor(0);
  // deleteLater only queues a deletion, and the event loop may never run again; this carries out
  // the queued ones for all objects while the application still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (ownApplication != nullptr && QCoreApplication::instance() == ownApplication) {
    delete ownApplication;
    ownApplication = nullptr;
  }
}

int MessagePopup(const char* title, const char* message) {
  if (!HaveWidgets()) return PANEL_ERROR_THREAD;
  const QString titleText = FromUtf8(title);
  const QString messageText = FromUtf8(message);
  // Mirrored before the box opens, because exec returns only after the operator has answered.
  Mirror(Mirrored::kMessage, titleText.toStdString(), messageText.toStdString());
  QMessageBox box(QMessageBox::Warning, titleText, messageText, QMessageBox::Ok, OwnerWindow());
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // The operator must see that the program waits for them, not the busy cursor of a scan.
  if (waitCursor) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  box.exec();
  // Takes off the arrow alone; the wait cursor below it on Qt's stack shows again.
  if (waitCursor) QApplication::restoreOverrideCursor();
  return 0;
}

std::string DirSelectStart(const std::string& startDir) {
  const QFileInfo given(FromUtf8(startDir.c_str()));
  // A relative directory comes back absolute. One that is missing, or is a file, falls through to
  // the documents folder, and if that does not exist either, to the home directory.
  if (!startDir.empty() && given.isDir()) return given.absoluteFilePath().toStdString();
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents.toStdString();
  return QDir::homePath().toStdString();
}

int SetToolkitLanguage(const char* language) {
  if (!OnPanelThread() || language == nullptr) return PANEL_ERROR_THREAD;
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Qt tries the more exact file first: for de_AT it looks for qtbase_de_AT before qtbase_de.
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
  if (!HaveWidgets()) return PANEL_ERROR_THREAD;
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  // There is no native dialog without a display; Qt's own one is a widget tests can answer.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) options |= QFileDialog::DontUseNativeDialog;
  const QString titleText = FromUtf8(title.c_str());
  Mirror(Mirrored::kFolderChooser, title, {});
  if (waitCursor) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  const QString folder =
      QFileDialog::getExistingDirectory(OwnerWindow(), titleText, FromUtf8(DirSelectStart(startDir).c_str()), options);
  if (waitCursor) QApplication::restoreOverrideCursor();
  // The dialog reports a cancel as an empty string; `chosen` then keeps what it held.
  if (folder.isEmpty()) return 0;
  *chosen = folder.toStdString();
  return 1;
}

int SetActiveCtrl(int panel, int control) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  QWidget* widget = Widget(*c);
  // This is the answer for a timer, which has no widget to focus.
  if (widget == nullptr) return PANEL_ERROR_TYPE;
  // If the window is not active, Qt remembers the choice and gives the focus when the window
  // becomes active.
  widget->setFocus(Qt::OtherFocusReason);
  return 0;
}

int GetActiveCtrl(int panel) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(panel);
  PanelWindow* window = WindowOf(p);
  if (window == nullptr) return PANEL_ERROR_PANEL;
  // This is the control focused within this window, even while another window is active.
  QWidget* focus = window->focusWidget();
  if (focus == nullptr) return 0;
  for (auto& [id, control] : p->controls) {
    QWidget* widget = Widget(control);
    // The focus may lie in a child of the control's widget, so ancestors count as well.
    if (widget != nullptr && (focus == widget || widget->isAncestorOf(focus))) return id;
  }
  return 0;
}

int SetWaitCursor(int on) {
  if (!HaveWidgets()) return PANEL_ERROR_THREAD;
  // Qt stacks override cursors, and the flag keeps at most one of them from here: after two calls
  // with 1, a single call with 0 restores the normal cursor.
  if (on != 0 && !waitCursor) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    waitCursor = true;
  } else if (on == 0 && waitCursor) {
    QApplication::restoreOverrideCursor();
    waitCursor = false;
  }
  return 0;
}

int ProcessDrawEvents() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  for (auto& [handle, panel] : Panels().panels) {
    // repaint draws at once, without the event loop, so a long callback can show its progress
    // while clicks and timers wait.
    if (PanelWindow* window = WindowOf(panel.get()); window != nullptr && window->isVisible()) window->repaint();
  }
  return 0;
}
