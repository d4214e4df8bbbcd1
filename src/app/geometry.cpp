/*
 * Works out window rectangles by choosing a size, centring it on the screen and then clamping the
 * result. Where limits conflict, minimum sizes win over fitting the screen, and on the sign-in
 * page the top margin wins over the bottom one.
 */
#include "app/geometry.hpp"

#include <algorithm>

namespace corvane {

namespace {
// Division rounding towards negative infinity.
int floor_div(int a, int b) {
  int q = a / b;
  // C++ division truncates towards zero, so -5 / 2 gives -2 and the correction makes it -3.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

LoginWindowGeometry login_window_geometry(int screen_width, int screen_height,
                                          std::optional<int> current_height) {
  LoginWindowGeometry g;
  g.bottom_margin = static_cast<int>(std::max(120.0, screen_height * 0.12));
  int usable = std::max(kLoginMinHeight, std::min(kLoginPreferredHeight, screen_height - 120));
  // A window already on screen is never shrunk, even if it is taller than the limit above.
  if (current_height) usable = std::max(usable, *current_height);
  const int x = std::max(floor_div(screen_width - kLoginWidth, 2), 0);
  int y = std::max(floor_div(screen_height - usable, 2), kLoginTopMargin);
  const int highest = std::max(kLoginTopMargin, screen_height - usable - g.bottom_margin);
  // On a screen 800 high, usable is 680 and centring gives 60, but the bottom margin of 120 leaves
  // no room, so y becomes 40.
  y = std::min(y, highest);
  g.rect = WindowRect{kLoginWidth, usable, x, y};
  return g;
}

WindowRect login_content_geometry(const LoginContentInput& in) {
  const int bottom = in.remembered_bottom_margin
                         ? *in.remembered_bottom_margin
                         : static_cast<int>(std::max(60.0, in.screen_height * 0.075));
  const int min_height = in.remembered_min_height ? *in.remembered_min_height : in.required_height;
  const int width = in.remembered_width ? *in.remembered_width
                                        : std::max(in.current_width, kLoginWidth);
  const int needed = in.required_height + in.footer_height + 16;
  int target = std::max(min_height, needed);
  // With a minimum of 640, a need of 776 on a 768 screen is cut to 728.
  target = std::min(target, std::max(min_height, in.screen_height - 40));
  int x = 0;
  int y = 0;
  // A known position is kept, except that y moves up if the grown window would reach into the
  // bottom margin.
  if (in.current_x && in.current_y) {
    x = *in.current_x;
    y = *in.current_y;
  } else {
    x = std::max(floor_div(in.screen_width - width, 2), 0);
    y = std::max(floor_div(in.screen_height - target, 2), kLoginTopMargin);
  }
  const int highest = std::max(kLoginTopMargin, in.screen_height - target - bottom);
  const int new_y = std::min(std::max(y, kLoginTopMargin), highest);
  return WindowRect{width, target, x, new_y};
}

WindowRect main_window_fallback_geometry(int screen_width, int screen_height) {
  const int width = std::max(kMainMinWidth, screen_width - 120);
  const int height = std::max(kMainMinHeight, screen_height - 120);
  // For 1280 by 800 this gives 1160 by 720 at (60, 40).
  return WindowRect{width, height, std::max(floor_div(screen_width - width, 2), 0),
                    std::max(floor_div(screen_height - height, 2), 0)};
}

}  // namespace corvane
