#pragma once
// A tab whose view is not built yet: an empty frame in the tab, nothing to
// load, nothing to resize.
#include <QPointer>
#include <QWidget>
#include <string>

#include "app/tab.hpp"

namespace corvane {

class EmptyTab : public Tab {
 public:
  EmptyTab(TabContext& app, std::string title);

  std::string title() const override { return title_; }
  void build(QWidget* parent) override;
  void reset_caches() override {}

  TabContext& app;

 private:
  std::string title_;
  QPointer<QWidget> frm_root_;
};

}  // namespace corvane
