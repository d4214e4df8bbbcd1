#pragma once
// The Occupancy tab: "Weekly", "5-Year Weekly", "Monthly" and "5-Year
// Monthly", all drawn from the five-year snapshot bundles of the tab's data
// (tabdata/occupancy_data). Each kind of view, weekly and monthly, is one
// record: its single-year page with the year box and the year it shows, and
// its five-year page. A run computes every view it touches on the worker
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
#include "app/view_page.hpp"
#include "services/cancel.hpp"
#include "tabdata/occupancy_data.hpp"
#include "views/shared/notebook_tab.hpp"

namespace corvane {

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

// One kind of occupancy view, weekly or monthly.
struct OccupancyViews {
  OccupancyViews(TabContext& app, OccupancyKind kind);

  const OccupancyKind kind;
  // Selected years; read by the worker at the start of a run: the year of
  // the single-year view and the end year of the five-year view.
  std::atomic<int> year;
  std::atomic<int> five_end_year;
  ViewPage single;  // "Weekly" / "Monthly"
  ViewPage five;    // "5-Year Weekly" / "5-Year Monthly"
  QPointer<YearSpinBox> spin;
  // The year the single-year view shows (interface thread).
  int shown_year = 0;
};

// What one run shows: the views it computed, the year choices of the
// single-year view and the end year of the five-year view.
struct OccupancyRunResult {
  std::optional<ViewContent> single;
  std::optional<ViewContent> five;
  std::optional<OccupancyRunData::YearChoices> single_years;
  std::optional<int> five_end_year;
};

class OccupancyFeature final : public NotebookTab {
 public:
  explicit OccupancyFeature(TabContext& app);
  ~OccupancyFeature() override;

  void reset_caches() override;
  void forget_fetched_reports() override;

  // Run operations (worker thread).
  void run_weekly(const CancelFlagPtr& cancel);
  void run_monthly(const CancelFlagPtr& cancel);
  void run_weekly5(const CancelFlagPtr& cancel);
  void run_5y(const CancelFlagPtr& cancel);
  // Start a run through the job runner (interface thread).
  void run_weekly_threaded();
  void run_monthly_threaded();

  OccupancyViews& views(OccupancyKind kind) { return kind == OccupancyKind::Weekly ? weekly_ : monthly_; }
  OccupancyCaches caches;

  std::optional<int> _require_int_var(const std::atomic<int>* value, const std::string& label);

 private:
  class Page;

  void build_single_year_page(OccupancyViews& views, QWidget* page);
  OccupancySeries series();
  void run_single_year(const CancelFlagPtr& cancel, OccupancyViews& views);
  void run_five_year(const CancelFlagPtr& cancel, OccupancyViews& views);
  void run_threaded(OccupancyViews& views);
  void post(OccupancyViews& views, OccupancyRunData data);
  // Applies a run's result (interface thread); its contents move into the views.
  void apply(OccupancyViews& views, OccupancyRunResult result);
  void restore_shown_year(OccupancyViews& views);

  OccupancyViews weekly_, monthly_;
};

}  // namespace corvane
