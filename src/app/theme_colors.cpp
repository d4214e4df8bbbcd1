/*
 * Judges and adjusts colours by relative luminance. contrast_ratio() compares two luminances,
 * is_dark() splits them at 0.18, and readable_on() uses both to walk a colour towards white or
 * black until it reads. The dark palette is a plain table of roles, independent of that
 * arithmetic.
 */
#include "app/theme_colors.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Undoes the sRGB curve for one channel in 0 to 1; the weights in luminance() hold only for linear
// light.
double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A dark colour: light text reads on it.
bool is_dark(const QColor& c) { return luminance(c) < 0.18; }

QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // Lighter over darker, so the order of the arguments does not matter: white and black give 1.05
  // / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool is_dark_palette(const QPalette& palette) { return is_dark(palette.color(QPalette::Window)); }

QColor readable_on(const QColor& wanted, const QColor& background) {
  if (contrast_ratio(wanted, background) >= kReadableContrast) return wanted;
  // The split at 0.18 leaves enough contrast at the far end: white gives over 1.05 / 0.23 = 4.56,
  // black at least 0.23 / 0.05 = 4.6, both above 4.5. Step 10 is that end, so the loop finds a
  // shade by then.
  const QColor towards = is_dark(background) ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 1; step <= 10; ++step) {
    const QColor shade = mix(wanted, towards, step / 10.0);
    if (contrast_ratio(shade, background) >= kReadableContrast) return shade;
  }
  return towards;
}

QPalette dark_desktop_palette() {
  const QColor window("#353535"), base("#2a2a2a"), text("#f0f0f0"), dimmed("#8a8a8a");
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, QColor("#202020"));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor("#a0a0a0"));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor("#ff6b6b"));
  p.setColor(QPalette::Light, QColor("#505050"));
  p.setColor(QPalette::Midlight, QColor("#454545"));
  p.setColor(QPalette::Mid, QColor("#2f2f2f"));
  p.setColor(QPalette::Dark, QColor("#232323"));
  p.setColor(QPalette::Shadow, QColor("#141414"));
  p.setColor(QPalette::Highlight, QColor("#2a82da"));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor("#6cb4ff"));
  p.setColor(QPalette::LinkVisited, QColor("#b794f6"));
  // Must follow the calls above, which set their roles for the disabled group too.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, dimmed);
  return p;
}

}  // namespace corvane
