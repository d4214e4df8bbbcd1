#pragma once
// A tab whose views sit on the pages of an inner notebook. Each page is a
// SubTab: its view state behind a small interface with the duties of a tab,
// for one page. The tab holds its sub-tabs in a list, in notebook order, and
// hands every duty on to them: build, reset, resize, the automatic-run stages
// and the export targets.
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "app/tab.hpp"

class QTabWidget;
class QVBoxLayout;

namespace corvane {

class SubTab {
 public:
  virtual ~SubTab() = default;
  // The page's text in the inner notebook.
  virtual std::string title() const = 0;
  // Builds the page's widgets into its page of the inner notebook (a new
  // page at every build of the tab).
  virtual void build(QWidget* page) = 0;
  virtual void reset_caches() {}
  // The session's views were drawn from kept reports: drop the report data
  // kept from them, so the refresh fetches it again (the views stay).
  virtual void forget_fetched_reports() {}
  virtual void handle_resize() {}
  virtual std::vector<AutoRunStage> auto_run_stages() { return {}; }
  virtual std::vector<ViewExportTarget> export_targets() const { return {}; }
};

// The vertical box of a tab's frame: its own, or a new one when it has no
// layout. Null when its layout is of another kind.
QVBoxLayout* tab_layout(QWidget* parent);

class NotebookTab : public Tab {
 public:
  struct Shape {
    std::string title{};          // the tab's text in the main notebook
    std::string notebook_name{};  // the inner notebook's object name
    // Build the page in front at build() and the others one per
    // build_next_part, or when the user picks them. Otherwise every page
    // is built at build(), in build_order (empty: notebook order).
    bool build_lazily = false;
    std::vector<std::size_t> build_order{};
    bool name_pages = false;  // each page widget is named by its title
  };

  NotebookTab(TabContext& app, Shape shape);
  ~NotebookTab() override;

  std::string title() const override { return shape_.title; }
  // The inner notebook fills the frame with 6 px padding and uses the
  // window's notebook style; then the pages are built.
  void build(QWidget* parent) override;
  bool build_next_part() override;
  void reset_caches() override;
  void forget_fetched_reports() override;
  void handle_resize() override;
  // Each sub-tab's, in notebook order.
  std::vector<AutoRunStage> auto_run_stages() override;
  std::vector<ViewExportTarget> export_targets() const override;

  // The inner notebook and its pages (null before build).
  QTabWidget* notebook() const { return notebook_.data(); }
  QWidget* page(std::size_t index) const;

  TabContext& app;

 protected:
  // Adds the next page's sub-tab (in notebook order, before the first build).
  template <class T>
  T& add_sub_tab(std::unique_ptr<T> sub_tab) {
    T& added = *sub_tab;
    sub_tabs_.push_back(std::move(sub_tab));
    return added;
  }

 private:
  void build_page(std::size_t index);

  Shape shape_;
  std::vector<std::unique_ptr<SubTab>> sub_tabs_;
  QPointer<QTabWidget> notebook_;
  std::vector<QPointer<QWidget>> pages_;
  // Pages whose sub-tab is built on the current notebook.
  std::vector<bool> built_;
};

}  // namespace corvane
