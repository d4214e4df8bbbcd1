#pragma once
// Colours chosen against the desktop's palette, so that the window's own
// accent colours stay readable on light and dark desktops alike.
#include <QColor>
#include <QPalette>

namespace corvane {

// The contrast ratio of two colours by their relative luminance (WCAG
// 2.x): 1 for equal colours, 21 for black on white.
double contrast_ratio(const QColor& a, const QColor& b);

// Ordinary text needs this ratio against its background to read well.
inline constexpr double kReadableContrast = 4.5;

// True when the palette's window background is dark (a dark desktop).
bool is_dark_palette(const QPalette& palette);

// `wanted` when it reads on `background`; otherwise the nearest shade of it
// towards white (on a dark background) or black (on a light one) that does.
QColor readable_on(const QColor& wanted, const QColor& background);

// A dark desktop palette for the Fusion style: light text on dark windows,
// fields and buttons. The screenshots' dark mode and the tests use it.
QPalette dark_desktop_palette();

}  // namespace corvane
