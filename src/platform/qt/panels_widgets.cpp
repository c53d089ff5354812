// The panel window and the drawn controls (gauge, lamp, activity dots, numeric with label).
#include "platform/qt/panels_widgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "platform/panels_shared.h"

PanelWindow::PanelWindow(bool dialog) : QWidget(nullptr, dialog ? Qt::Dialog : Qt::Window) {}

void PanelWindow::closeEvent(QCloseEvent* event) {
  // An ignored close event leaves the window open; whether the panel goes is decided behind
  // onClose.
  event->ignore();
  if (onClose) onClose();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Keys on the number pad carry KeypadModifier, which is masked out so that its Enter counts as
  // plain too.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // The key gets here only if the focused control did not use it. A default button that is dimmed
  // or hidden is not pressed.
  if (enter && plain && defaultButton != nullptr && defaultButton->isEnabled() && defaultButton->isVisible()) {
    defaultButton->click();
    return;
  }
  // Escape takes the same way as the window's close button, but only while the panel is shown as a
  // popup.
  if (event->key() == Qt::Key_Escape && plain && isPopup) {
    if (onClose) onClose();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {

// +1 for Down and Right, -1 for Up and Left, 0 for any other key or with a modifier.
int ArrowStep(const QKeyEvent* event) {
  if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return 0;
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right: return 1;
    case Qt::Key_Up:
    case Qt::Key_Left: return -1;
    default: return 0;
  }
}

}  // namespace

void GroupRadioButton::keyPressEvent(QKeyEvent* event) {
  // If onArrow refuses the step, the key goes on to Qt's own handling.
  if (const int step = ArrowStep(event); step != 0 && onArrow && onArrow(step)) {
    event->accept();
    return;
  }
  QRadioButton::keyPressEvent(event);
}

void CommandButton::keyPressEvent(QKeyEvent* event) {
  // Qt would move the focus to a neighbouring button on an arrow key; ignoring the event hands it
  // to the parent instead, so the focus stays.
  if (ArrowStep(event) != 0) {
    event->ignore();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void LabelledWidget::setLabel(const QString& label) {
  label_ = label;
  // sizeHint depends on the label's width, so a layout must be told; a new fill needs a repaint
  // only.
  updateGeometry();
  update();
}

void LabelledWidget::setFill(const QColor& fill) {
  fill_ = fill;
  update();
}

GaugeWidget::GaugeWidget(int minimum, int maximum, QWidget* parent)
    : LabelledWidget(Qt::red, parent), minimum_(minimum), maximum_(maximum), value_(minimum) {}

void GaugeWidget::setValue(int value) {
  // A value outside the range shows as the nearer end: with 0 to 100, 130 becomes 100. The minimum
  // must not exceed the maximum, which std::clamp requires.
  value = std::clamp(value, minimum_, maximum_);
  if (value == value_) return;
  value_ = value;
  update();
}

QSize GaugeWidget::sizeHint() const {
  QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(label_) + 16, fm.height() + 8);
}

void GaugeWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A one-pixel pen is centred on its path; the half-pixel inset puts the outline on whole pixels
  // and keeps it inside the widget.
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(palette().color(QPalette::Dark));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(outer, 3, 3);
  const QRectF inner = outer.adjusted(2, 2, -2, -2);
  // With the range 50 to 150 and the value 75 the share is 0.25, so an inner width of 200 gives a
  // bar of 50. Dividing as integers would give 0 until the bar is full.
  const double share = double(value_ - minimum_) / double(maximum_ - minimum_);
  if (share > 0.0) {
    QRectF bar = inner;
    bar.setWidth(inner.width() * share);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? fill_ : palette().color(QPalette::Mid));
    p.drawRoundedRect(bar, 2, 2);
  }
  // The label sits on a light plate so that it stays legible on either fill colour.
  if (!label_.isEmpty()) {
    QFontMetricsF fm(font());
    QRectF plate(0, 0, fm.horizontalAdvance(label_) + 10, std::min(inner.height(), fm.height() + 2));
    plate.moveCenter(inner.center());
    p.setPen(Qt::NoPen);
    QColor back = palette().color(QPalette::Base);
    back.setAlpha(210);
    p.setBrush(back);
    p.drawRoundedRect(plate, 3, 3);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(inner, Qt::AlignCenter, label_);
  }
}

LampWidget::LampWidget(QWidget* parent) : LabelledWidget(QColor(0, 0xD0, 0), parent) {}

void LampWidget::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

// A height of 20 gives 14; at 14 or less the lamp stays at 8, at 24 or more it stays at 18.
int LampWidget::diameter() const { return std::clamp(height() - 6, 8, 18); }

QSize LampWidget::sizeHint() const {
  QFontMetrics fm(font());
  int d = std::clamp(fm.height(), 8, 18);
  // With a label this adds up to d + 10 plus the text, matching the offset at which paintEvent
  // starts the text.
  int w = d + (label_.isEmpty() ? 4 : 8 + fm.horizontalAdvance(label_) + 2);
  return QSize(w, std::max(d + 6, fm.height() + 4));
}

void LampWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int d = diameter();
  const QRectF bulb(2.5, (height() - d) / 2.0, d, d);
  // Off, the lamp keeps a hint of its colour, as an unlit LED does.
  QColor body = fill_.toHsv();
  // The hue stays, the saturation falls to a quarter and the brightness is fixed: the default
  // green goes from saturation 255 to 63.
  if (!on_) body.setHsv(body.hue(), body.saturation() / 4, 110);
  // The centre of the gradient is moved up and to the left, so the bulb seems lit from there.
  QRadialGradient shine(bulb.center() - QPointF(d / 5.0, d / 5.0), d * 0.7);
  shine.setColorAt(0.0, on_ ? body.lighter(170) : body.lighter(140));
  shine.setColorAt(1.0, body);
  p.setPen(QPen(palette().color(QPalette::Shadow), 1));
  p.setBrush(shine);
  p.drawEllipse(bulb);
  if (!label_.isEmpty()) {
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    QRect text = rect().adjusted(d + 10, 0, 0, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label_);
  }
}

ActivityWidget::ActivityWidget(int count, QWidget* parent) : QWidget(parent), count_(count) {}

void ActivityWidget::setValue(int value) {
  // The remainder in C++ takes the sign of the value, hence the second step: with 10 dots, -1
  // gives 9 and 12 gives 2. The count must be positive.
  value = ((value % count_) + count_) % count_;
  if (value == value_) return;
  value_ = value;
  update();
}

QSize ActivityWidget::sizeHint() const { return QSize(count_ * 14, 14); }

void ActivityWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A width of 100 with 10 dots gives a step of 10: the centres lie at 5, 15 and so on, and the
  // dots are 6 wide if the height allows.
  const double step = double(width()) / count_;
  const double d = std::min(step * 0.6, height() - 2.0);
  for (int i = 0; i < count_; ++i) {
    QRectF dot(0, 0, d, d);
    dot.moveCenter(QPointF(step * (i + 0.5), height() / 2.0));
    // A short fading tail behind the lit dot makes the movement easy to follow.
    int behind = (value_ - i + count_) % count_;
    // `behind` counts back from the lit dot, round the end of the row: with 10 dots and value 0,
    // dot 9 gives 1 and gets the stronger tail colour.
    QColor c = palette().color(QPalette::Mid);
    if (behind == 0) {
      c = palette().color(QPalette::Highlight);
    } else if (behind <= 2) {
      QColor h = palette().color(QPalette::Highlight);
      h.setAlpha(behind == 1 ? 140 : 70);
      c = h;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(dot);
  }
}

NumericWidget::NumericWidget(int precision, int fieldWidth, QWidget* parent)
    : QWidget(parent), precision_(precision), field_(new QLineEdit(this)), label_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  field_->setReadOnly(true);
  // The field only displays; this keeps it out of the Tab order and stops a click from taking the
  // focus from another control.
  field_->setFocusPolicy(Qt::NoFocus);
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setFixedWidth(fieldWidth);
  label_->setTextFormat(Qt::PlainText);
  layout->addWidget(field_);
  // The stretch gives the label all the width that the fixed field leaves over.
  layout->addWidget(label_, 1);
  setValue(0.0);
}

void NumericWidget::setValue(double value) {
  // Fixed notation with a decimal point in every locale: at precision 1, 2.345 shows as 2.3.
  field_->setText(QString::number(value, 'f', precision_));
}

void NumericWidget::setLabel(const QString& label) { label_->setText(label); }

QSize NumericWidget::sizeHint() const {
  // The 6 is the layout's spacing set in the constructor; the two must change together.
  return QSize(field_->width() + 6 + label_->sizeHint().width(), field_->sizeHint().height());
}

// Not a recursion: the std::string argument selects the other overload, so both forms follow one
// rule.
QString MnemonicText(const QString& label) { return QString::fromStdString(MnemonicText(label.toStdString())); }

QString PlainLabelText(const QString& label) { return QString::fromStdString(PlainLabelText(label.toStdString())); }
