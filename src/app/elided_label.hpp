#pragma once
// A one-line label that never asks for more width than it is given: a text
// too long for it is drawn with "…" at the end and shown whole as its
// tooltip. text() stays the full text.
#include <QLabel>

namespace corvane {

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

}  // namespace corvane
