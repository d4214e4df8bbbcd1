#pragma once
// A tab whose view is not built yet: an empty frame in the tab, nothing to
// load, nothing to resize. The controllers of those tabs derive from it
// until they get their own widgets.
#include <QPointer>
#include <QWidget>

namespace corvane {

class App;

class EmptyTab {
 public:
  explicit EmptyTab(App& app);
  EmptyTab(const EmptyTab&) = delete;
  EmptyTab& operator=(const EmptyTab&) = delete;

  // Builds the tab's widgets into parent (the tab frame). Called at every
  // sign-in; the frame is new each time.
  void build(QWidget* parent);
  // Drops data kept between runs (every sign-in and sign-out).
  void reset_caches() {}
  // Called after the window's size settled (debounced).
  void handle_resize() {}

  App& app;

 private:
  QPointer<QWidget> frm_root_;
};

}  // namespace corvane
