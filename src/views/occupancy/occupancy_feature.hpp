#pragma once
// The Occupancy tab: "Weekly", "5-Year Weekly", "Monthly" and "5-Year
// Monthly", all drawn from the five-year snapshot bundles of
// occupancy_series. A run computes every view it touches on the worker
// thread and applies them, with the year choices and the status, in one
// step on the interface thread.
#include <QPointer>
#include <QSpinBox>
#include <QWidget>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "analytics/occupancy.hpp"
#include "app/tab.hpp"
#include "app/view_page.hpp"
#include "services/cancel.hpp"
#include "tabdata/occupancy_data.hpp"

class QTabWidget;

namespace corvane {

class TabContext;

// A read-only spin box that steps through a list of years.
class YearSpinBox : public QSpinBox {
 public:
  explicit YearSpinBox(QWidget* parent = nullptr);
  void set_years(const std::vector<int>& years);
  const std::vector<int>& years() const { return years_; }
  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  std::vector<int> years_;
};

// What one run shows: the views it computed, the year choices of the
// single-year view and the end year of the five-year view.
struct OccupancyRunResult {
  struct YearChoices {
    std::vector<int> years;
    std::optional<int> preferred;
  };
  std::optional<ViewContent> single;
  std::optional<ViewContent> five;
  std::optional<YearChoices> single_years;
  std::optional<int> five_end_year;
};

class OccupancyFeature final : public Tab {
 public:
  explicit OccupancyFeature(TabContext& app);

  std::string title() const override { return "Occupancy"; }
  void build(QWidget* parent) override;
  void reset_caches() override;
  void handle_resize() override;
  std::vector<AutoRunStage> auto_run_stages() override;
  std::vector<ViewExportTarget> export_targets() const override;

  // Run operations (worker thread).
  void run_weekly(const CancelFlagPtr& cancel);
  void run_monthly(const CancelFlagPtr& cancel);
  void run_weekly5(const CancelFlagPtr& cancel);
  void run_5y(const CancelFlagPtr& cancel);
  // Start a run through the job runner (interface thread).
  void run_weekly_threaded();
  void run_monthly_threaded();

  // The window, as far as the tab may reach it.
  TabContext& app;
  OccupancyCaches caches;

  QPointer<QTabWidget> nb_occ;
  QPointer<QWidget> tab_weekly, tab_weekly_5y, tab_monthly, tab_5y;
  // Selected years; read by the worker at the start of a run.
  std::atomic<int> var_year_monthly, var_year_weekly, var_year_weekly5, var_year_5y;
  QPointer<YearSpinBox> spin_monthly, spin_weekly;

  // The four views, in notebook order.
  ViewPage page_weekly, page_weekly5, page_monthly, page_5y;

  std::optional<int> _require_int_var(const std::atomic<int>* value, const std::string& label);

 private:
  void build_single_year_page(QWidget* page, bool weekly);
  OccupancySeries series();
  void run_single_year(const CancelFlagPtr& cancel, OccupancyKind kind);
  void run_five_year(const CancelFlagPtr& cancel, OccupancyKind kind);
  // Applies a run's result (interface thread).
  void apply(OccupancyKind kind, const OccupancyRunResult& result);
  int current_year() const;
  void restore_shown_year(bool weekly);

  // The year each single-year view shows (interface thread).
  int shown_year_weekly_ = 0;
  int shown_year_monthly_ = 0;
};

}  // namespace corvane
