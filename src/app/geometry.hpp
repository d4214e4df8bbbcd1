#pragma once
// Window geometry rules of the sign-in page and the main window, as pure
// functions of the screen size (pixels).
#include <optional>

namespace corvane {

struct WindowRect {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool operator==(const WindowRect&) const = default;
};

struct LoginWindowGeometry {
  WindowRect rect;
  int width = 560;
  int min_height = 640;
  int bottom_margin = 0;
};

inline constexpr int kLoginWidth = 560;
inline constexpr int kLoginMinHeight = 640;
inline constexpr int kLoginPreferredHeight = 720;
inline constexpr int kLoginTopMargin = 40;
inline constexpr int kMainMinWidth = 960;
inline constexpr int kMainMinHeight = 720;

// The sign-in window: 560 wide, centred, kept above a bottom margin.
// current_height: the window's height when it is already on screen.
LoginWindowGeometry login_window_geometry(int screen_width, int screen_height,
                                          std::optional<int> current_height);

struct LoginContentInput {
  int required_height = 0;  // the page frame's requested height
  int footer_height = 0;
  std::optional<int> remembered_bottom_margin;
  std::optional<int> remembered_min_height;
  std::optional<int> remembered_width;
  int current_width = 0;
  std::optional<int> current_x;  // from the window's position, when known
  std::optional<int> current_y;
  int screen_width = 0;
  int screen_height = 0;
};

// Grows the sign-in window so that the page fits, keeping it on screen.
WindowRect login_content_geometry(const LoginContentInput& in);

// The main window when it cannot be maximised: the screen less 120 pixels,
// at least 960 by 720, centred.
WindowRect main_window_fallback_geometry(int screen_width, int screen_height);

}  // namespace corvane
