#pragma once
// Controller of the tab whose frame the window hands to build().
#include <QPointer>
#include <QWidget>

namespace corvane {

class App;

class ManagementFeature {
 public:
  explicit ManagementFeature(App& app);
  ManagementFeature(const ManagementFeature&) = delete;
  ManagementFeature& operator=(const ManagementFeature&) = delete;

  // Builds the tab's widgets into parent (the tab frame). Called at every
  // sign-in; the frame is new each time.
  void build(QWidget* parent);
  // Drops data kept between runs (every sign-in and sign-out).
  void reset_caches();
  // Called after the window's size settled (debounced).
  void handle_resize();

  App& app;

 private:
  QPointer<QWidget> frm_root_;
};

}  // namespace corvane
