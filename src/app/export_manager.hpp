#pragma once
// ExportManager: the registry of chart/table views, the "Table View" /
// "Graph View" toggle, the standard tree table, and CSV and chart exports.
// Interface thread only.
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/own_thread.hpp"
#include "app/tree_table.hpp"
#include "core/workbook.hpp"

class QPushButton;

namespace corvane {

class ChartFigure;
class TabContext;

// How a widget is laid out when its mode is shown: appended to its parent's
// box layout with this stretch and alignment.
struct PackOptions {
  int stretch = 1;
  Qt::Alignment alignment = {};
};

using ViewWidgets = std::vector<std::pair<QWidget*, PackOptions>>;

struct ViewRecord {
  std::vector<std::pair<QPointer<QWidget>, PackOptions>> table;
  std::vector<std::pair<QPointer<QWidget>, PackOptions>> chart;
  std::string state = "chart";
  QPointer<QPushButton> button;
};

class ExportManager {
 public:
  // window: for its dialogs, status line and error dialogs; post: how a
  // workbook written on a thread of its own reports back.
  ExportManager(TabContext& window, UiPoster post);
  ExportManager(const ExportManager&) = delete;
  ExportManager& operator=(const ExportManager&) = delete;

  // A frame packed on `side` of parent ("left", "right", "top", "bottom")
  // holding a heading-only table, 14 rows high, and its vertical scroll bar.
  TreeTable* make_tree(QWidget* parent, const std::vector<std::string>& columns,
                       const std::string& side = "left");

  // Replaces any record under key and shows the chart widgets.
  void register_view(const std::string& key, ViewWidgets table, ViewWidgets chart,
                     QPushButton* button = nullptr);
  void apply_view(const std::string& key, const std::string& mode);
  void toggle_view(const std::string& key);
  std::optional<std::string> get_view_state(const std::string& key) const;

  // With a workbook, the save dialogs also offer "Excel Workbook" (*.xlsx):
  // a chosen name ending in .xlsx writes the view's sheet instead, on a
  // thread of its own (the window goes on; the outcome shows in the status
  // line or the export's error dialog).
  void export_tree_to_csv(TreeTable* tree, const std::string& default_name = "export.csv",
                          const WorkbookSource& workbook = {});
  void export_chart(ChartFigure* figure, const std::string& default_name = "chart.png",
                    const WorkbookSource& workbook = {});
  void export_view(const std::string& key, TreeTable* tree, ChartFigure* figure,
                   const std::string& csv_name = "export.csv",
                   const std::string& chart_name = "chart.png", const WorkbookSource& workbook = {});

  // The registry itself (not a copy).
  std::map<std::string, ViewRecord>& view_map() { return _view_map; }

  // Decided once at start: the chart layer can write PDF files.
  const bool pdf_available;

  // The folder the save dialogs open in: the folder of the last export of
  // this run when it still exists, else the user's Documents folder (else
  // the home folder); never the process's working directory.
  std::string export_start_dir() const;

 private:
  // Starts writing the workbook when `path` ends in .xlsx and there is one:
  // true when it did.
  bool exported_workbook(const std::string& path, const WorkbookSource& workbook);
  // A file written: the next save dialog starts in its folder, and the
  // status line says `status` followed by its path.
  void exported(const std::string& path, const std::string& status);
  TabContext& window_;
  UiPoster post_;
  std::string last_export_dir_;
  std::map<std::string, ViewRecord> _view_map;
};

}  // namespace corvane
