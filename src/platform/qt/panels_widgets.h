// The panel window and the drawn controls that Qt has no ready widget for: gauge with a label,
// lamp with a label, activity dots, real value with a label beside it.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>

class QLabel;

// A panel's top-level window. The close box and, on a popup, Escape never close it: they are
// handed to `onClose`, and the program decides. Return presses the default button wherever
// the focus is, as in a dialog box.
class PanelWindow : public QWidget {
 public:
  explicit PanelWindow(bool dialog);
  std::function<void()> onClose;
  QPushButton* defaultButton = nullptr;
  bool isPopup = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// A radio button of a keyboard group: the arrow keys go to `onArrow` (true: taken), which moves
// within the group as a Windows dialog does, rather than to every button of the window.
class GroupRadioButton : public QRadioButton {
 public:
  GroupRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}
  // +1 for Down and Right, -1 for Up and Left.
  std::function<bool(int step)> onArrow;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A command button. The arrow keys do not move the focus from it to the next button, as they do
// nowhere in a Windows dialog either: each button is a group of its own there.
class CommandButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A drawn control with a label and a fill colour (gauge bar, lamp when on).
class LabelledWidget : public QWidget {
 public:
  void setLabel(const QString& label);
  void setFill(const QColor& fill);

 protected:
  LabelledWidget(const QColor& fill, QWidget* parent) : QWidget(parent), fill_(fill) {}
  QString label_;
  QColor fill_;
};

class GaugeWidget : public LabelledWidget {
 public:
  GaugeWidget(int minimum, int maximum, QWidget* parent);
  void setValue(int value);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int minimum_, maximum_, value_;
};

class LampWidget : public LabelledWidget {
 public:
  explicit LampWidget(QWidget* parent);
  void setOn(bool on);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int diameter() const;
  bool on_ = false;
};

class ActivityWidget : public QWidget {
 public:
  ActivityWidget(int count, QWidget* parent);
  void setValue(int value);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_;
  int value_ = 0;
};

class NumericWidget : public QWidget {
 public:
  NumericWidget(int precision, int fieldWidth, QWidget* parent);
  void setValue(double value);
  void setLabel(const QString& label);
  QSize sizeHint() const override;

 private:
  int precision_;
  QLineEdit* field_;
  QLabel* label_;
};

// The shared label texts (platform/panels_shared.h) as Qt strings: "__X" marks X as the shortcut,
// a Qt mnemonic ("&X", literal '&' doubled) for buttons, or dropped for plain labels.
QString MnemonicText(const QString& label);
QString PlainLabelText(const QString& label);
