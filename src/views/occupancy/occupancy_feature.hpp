#pragma once
// The Occupancy tab: "Weekly", "5-Year Weekly", "Monthly" and "5-Year
// Monthly", all drawn from the five-year snapshot bundles of
// occupancy_series. Run operations compute on the worker thread and post
// every widget change to the interface thread.
#include <QPointer>
#include <QSpinBox>
#include <QWidget>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "analytics/occupancy.hpp"
#include "services/cancel.hpp"
#include "views/occupancy/occupancy_series.hpp"

class QHBoxLayout;
class QTabWidget;
class QPushButton;

namespace corvane {

class App;
class ChartAxes;
class ChartCanvas;
class ChartFigure;
class TreeTable;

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

// What a headless export writes for one view.
struct ViewExportTarget {
  std::string key;
  QPointer<TreeTable> tree;
  ChartFigure* figure = nullptr;
  QPointer<ChartCanvas> canvas;  // null once the page is gone
  std::string csv_name;
  std::string png_name;
};

class OccupancyFeature {
 public:
  explicit OccupancyFeature(App& app);
  OccupancyFeature(const OccupancyFeature&) = delete;
  OccupancyFeature& operator=(const OccupancyFeature&) = delete;

  void build(QWidget* parent);
  void reset_caches();
  void handle_resize();

  // Run operations (worker thread).
  void run_weekly(const CancelFlagPtr& cancel);
  void run_monthly(const CancelFlagPtr& cancel);
  void run_weekly5(const CancelFlagPtr& cancel);
  void run_5y(const CancelFlagPtr& cancel);
  // Start a run through the job runner (interface thread).
  void run_weekly_threaded();
  void run_monthly_threaded();

  // The views and the file names their Export buttons suggest now.
  std::vector<ViewExportTarget> export_targets() const;

  App& app;
  OccupancyCaches caches;

  QPointer<QTabWidget> nb_occ;
  QPointer<QWidget> tab_weekly, tab_weekly_5y, tab_monthly, tab_5y;
  // Selected years; read by the worker at the start of a run.
  std::atomic<int> var_year_monthly, var_year_weekly, var_year_weekly5, var_year_5y;
  QPointer<YearSpinBox> spin_monthly, spin_weekly;
  QPointer<TreeTable> tree_monthly, tree_weekly, tree_weekly5, tree_5y;
  ChartFigure* fig_m = nullptr;
  ChartFigure* fig_w = nullptr;
  ChartFigure* fig_w5 = nullptr;
  ChartFigure* fig_5 = nullptr;
  QPointer<ChartCanvas> canvas_m, canvas_w, canvas_w5, canvas_5;

  // Helpers shared by the runs.
  std::optional<int> _require_int_var(const std::atomic<int>* value, const std::string& label);
  void _update_spin_values(QPointer<YearSpinBox> spin, std::atomic<int>* value, const std::vector<int>& years,
                           std::optional<int> preferred);
  bool _render_weekly_from_5y(const ReportFrame& data, int year);
  bool _render_monthly_from_5y(const ReportFrame& data, int year);
  bool _render_weekly5_from_data(const ReportFrame& data, const std::vector<int>& years);
  bool _render_monthly5_from_data(const ReportFrame& data, const std::vector<int>& years, int end_year);

 private:
  struct PageParts {
    TreeTable* tree = nullptr;
    ChartFigure* figure = nullptr;
    ChartCanvas* canvas = nullptr;
  };
  PageParts build_view(QWidget* page, QHBoxLayout* controls, const std::string& key,
                       const std::vector<std::string>& columns, const std::string& blank_title);
  void build_single_year_page(QWidget* page, bool weekly);
  void build_five_year_page(QWidget* page, bool weekly);
  OccupancySeries series();
  void run_single_year(const CancelFlagPtr& cancel, OccupancyKind kind);
  void run_five_year(const CancelFlagPtr& cancel, OccupancyKind kind);
  void handle_failure(const std::exception& e, const std::string& which, TreeTable* tree);
  // Posts one chart drawing (clear, lines, medians, hover, layout, redraw).
  void post_chart(QPointer<ChartCanvas> canvas, ChartFigure* figure, LineChart chart, bool hover_dates);
  void post_blank(QPointer<ChartCanvas> canvas, ChartFigure* figure, std::string title);
  int current_year() const;
};

}  // namespace corvane
