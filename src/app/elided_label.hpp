#pragma once
// Widgets whose one-line text may be cut: too long for the width they are
// given, it is drawn with "…" at the end and shown whole as the tooltip.
// text() stays the full text.
#include <QLabel>
#include <QPushButton>

namespace corvane {

// A label that never asks for more width than it is given.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // The text as drawn at the current width ("…" at the end when cut).
  QString shown_text() const;
  // The full text while it is cut, else empty (no tooltip).
  QString tooltip_text() const;

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// A push button that asks for `preferred_width` and may be narrowed to
// `minimum_width` by its layout (a row of controls in a narrow window).
class ElidedButton : public QPushButton {
 public:
  ElidedButton(int preferred_width, int minimum_width, QWidget* parent = nullptr);

  // The text as drawn at the current width ("…" at the end when cut).
  QString shown_text() const;
  // The full text while it is cut, else the button's own tooltip.
  QString tooltip_text() const;

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int preferred_width_;
  int minimum_width_;
};

}  // namespace corvane
