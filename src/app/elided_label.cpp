/*
 * Draws one line of text cut to the widget's present width, while text() keeps the whole. In both
 * widgets shown_text works out the cut anew from font and width at each call; painting draws that
 * result and the tooltip compares it with the full text, so nothing stored can go stale after a
 * resize. The size hints are overridden so that a long text does not widen the layout.
 */
#include "app/elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>

namespace corvane {

namespace {
// A tooltip event: shows `tip`, or none when it is empty.
bool show_tooltip(QEvent* event, const QString& tip, QWidget* widget) {
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    // The cast relies on both callers passing only ToolTip events, which Qt delivers as
    // QHelpEvent.
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, widget);
  }
  // Reported as handled even without a tip, so the base class does not act on the event as well.
  return true;
}
}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Takes the width the layout gives it; never widens the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shown_text() const {
  // Margins wider than the widget would give a negative width, hence the lower bound of zero.
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
}

QString ElidedLabel::tooltip_text() const { return shown_text() == text() ? QString() : text(); }

QSize ElidedLabel::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("Ready.")), QLabel::minimumSizeHint().height());
}

QSize ElidedLabel::sizeHint() const {
  // A long text asks for no more than the minimum width; a text shorter than that asks for its own
  // width.
  return QSize(std::min(QLabel::sizeHint().width(), minimumSizeHint().width()), QLabel::sizeHint().height());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return show_tooltip(event, tooltip_text(), this);
  return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), option.palette, isEnabled(),
                        shown_text(), foregroundRole());
}

// A minimum above the preferred width is lowered to it: 80 preferred and 120 minimum give 80 for
// both.
ElidedButton::ElidedButton(int preferred_width, int minimum_width, QWidget* parent)
    : QPushButton(parent), preferred_width_(preferred_width), minimum_width_(std::min(minimum_width, preferred_width)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedButton::shown_text() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect label = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, label.width() - margin));
}

QString ElidedButton::tooltip_text() const { return shown_text() == text() ? toolTip() : text(); }

QSize ElidedButton::minimumSizeHint() const { return QSize(minimum_width_, QPushButton::minimumSizeHint().height()); }

QSize ElidedButton::sizeHint() const { return QSize(preferred_width_, QPushButton::sizeHint().height()); }

bool ElidedButton::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return show_tooltip(event, tooltip_text(), this);
  return QPushButton::event(event);
}

void ElidedButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Only the style option receives the cut text, so text() is unchanged while the style draws the
  // rest of the button as usual.
  option.text = shown_text();
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace corvane
