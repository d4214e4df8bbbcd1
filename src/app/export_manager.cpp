/*
 * Keeps, under a key, the widgets of a view's table and chart, swaps which of the two is on
 * screen, and writes either one to a file the user picks. The stored state joins the two halves:
 * apply_view sets it and export_view reads it, so an export follows what is shown. CSV and chart
 * files are written on the calling thread, a workbook on a thread of its own. Each successful
 * export ends in exported, which sets where the next save dialog opens.
 */
#include "app/export_manager.hpp"

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <stdexcept>

#include "app/dialogs.hpp"
#include "app/tab_context.hpp"
#include "app/chart/chart.hpp"
#include "core/exporting.hpp"
#include "core/workbook_writer.hpp"

namespace corvane {

// pdf_available keeps this one answer for the manager's whole life. export_chart reads it twice:
// to list the file types and to check the name that comes back.
ExportManager::ExportManager(TabContext& window, UiPoster post)
    : pdf_available(chart_pdf_available()), window_(window), post_(std::move(post)) {}

// Returns the table, not the frame around it; the frame is the table's parent widget. With a null
// parent the frame is put in no layout and has no owner, so placing it is up to the caller.
TreeTable* ExportManager::make_tree(QWidget* parent, const std::vector<std::string>& columns,
                                    const std::string& side) {
  auto* frame = new QWidget(parent);
  frame->setObjectName(QStringLiteral("tree_frame"));
  if (parent != nullptr) {
    auto* box = qobject_cast<QBoxLayout*>(parent->layout());
    // side counts only when the parent has no layout yet. If a first call with "top" makes a
    // top-to-bottom box, a second call with "left" still lands below the first table. An unknown
    // side gives left to right.
    if (box == nullptr && parent->layout() == nullptr) {
      QBoxLayout::Direction dir = QBoxLayout::LeftToRight;
      if (side == "right") dir = QBoxLayout::RightToLeft;
      if (side == "top") dir = QBoxLayout::TopToBottom;
      if (side == "bottom") dir = QBoxLayout::BottomToTop;
      box = new QBoxLayout(dir, parent);
    }
    if (box != nullptr) {
      box->addWidget(frame, 1);
    } else if (parent->layout() != nullptr) {
      // A layout that is not a box, such as a grid, takes the frame without a stretch factor.
      parent->layout()->addWidget(frame);
    }
  }
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(0);

  auto* tree = new TreeTable(columns, frame);
  QStringList headings;
  for (const std::string& c : columns) headings << QString::fromStdString(column_heading(c));
  tree->set_headings(headings);
  tree->header()->setDefaultAlignment(Qt::AlignCenter);
  // A tree view stretches its last column by default, which would override the width set for that
  // column below.
  tree->header()->setStretchLastSection(false);
  const int width = column_width_for(columns.size());
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) tree->setColumnWidth(i, width);
  // 14 rows high.
  const int row_height = tree->fontMetrics().height() + 6;
  // With a font height of 16 and a header of 24, a row counts as 22 and the minimum is 22 * 14 +
  // 24 = 332 pixels. It is only a lower bound: the stretch factors let the table grow.
  tree->setMinimumHeight(row_height * 14 + tree->header()->sizeHint().height());
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(tree, 1);
  return tree;
}

// The record is stored before apply_view runs, because apply_view finds the widgets by key. The
// guarded pointers turn null when a page deletes its widgets, so a record may outlive them.
void ExportManager::register_view(const std::string& key, ViewWidgets table, ViewWidgets chart,
                                  QPushButton* button) {
  ViewRecord record;
  for (auto& [w, o] : table) record.table.emplace_back(QPointer<QWidget>(w), o);
  for (auto& [w, o] : chart) record.chart.emplace_back(QPointer<QWidget>(w), o);
  record.state = "chart";
  record.button = button;
  _view_map[key] = std::move(record);
  apply_view(key, "chart");
}

// Any mode other than "table" means the chart. An unknown key changes nothing. Applying the mode
// already shown is allowed and lays the same widgets out again.
void ExportManager::apply_view(const std::string& key, const std::string& mode) {
  auto it = _view_map.find(key);
  if (it == _view_map.end()) return;
  ViewRecord& rec = it->second;
  const bool table = mode == "table";
  auto& hide = table ? rec.chart : rec.table;
  auto& show = table ? rec.table : rec.chart;
  for (auto& [w, opts] : hide) {
    (void)opts;
    if (!w) continue;
    // Taken out of the layout as well as hidden, so that the shown widgets are appended to a box
    // without the other mode's entries.
    if (QWidget* parent = w->parentWidget(); parent != nullptr && parent->layout() != nullptr) {
      parent->layout()->removeWidget(w);
    }
    w->hide();
  }
  for (auto& [w, opts] : show) {
    if (!w) continue;
    if (QWidget* parent = w->parentWidget(); parent != nullptr) {
      if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) {
        // Removing and appending again puts the widgets last in their box, in the order of the
        // record. A box holding chart, buttons becomes buttons, chart. A widget whose parent has
        // no box layout is only made visible.
        box->removeWidget(w);
        box->addWidget(w, opts.stretch, opts.alignment);
      }
    }
    w->show();
  }
  rec.state = table ? "table" : "chart";
  // The button names the view a click leads to, not the one on screen.
  if (rec.button) rec.button->setText(table ? QStringLiteral("Graph View") : QStringLiteral("Table View"));
}

void ExportManager::toggle_view(const std::string& key) {
  auto it = _view_map.find(key);
  if (it == _view_map.end()) return;
  apply_view(key, it->second.state == "chart" ? "table" : "chart");
}

// Gives nothing for an unknown key, and also for a state that is neither word, since view_map lets
// callers write to the records directly.
std::optional<std::string> ExportManager::get_view_state(const std::string& key) const {
  auto it = _view_map.find(key);
  if (it == _view_map.end()) return std::nullopt;
  if (it->second.state == "chart" || it->second.state == "table") return it->second.state;
  return std::nullopt;
}

namespace {

// QSaveFile collects the bytes in a temporary file and puts it in place of the target at commit. A
// throw before that leaves an existing file as it was. The file is opened without text mode, so
// line ends are written just as they come in.
void write_file(const std::string& path, const std::string& bytes) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
  }
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
      static_cast<qint64>(bytes.size())) {
    throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
  }
  if (!file.commit()) {
    throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
  }
}

PopupOptions export_popup_options() {
  PopupOptions o;
  o.component = "Export";
  return o;
}

}  // namespace

std::string ExportManager::export_start_dir() const {
  if (!last_export_dir_.empty() && QFileInfo(QString::fromStdString(last_export_dir_)).isDir()) {
    return last_export_dir_;
  }
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The system can name a Documents folder that does not exist, hence the second test.
  if (documents.isEmpty() || !QFileInfo(documents).isDir()) documents = QDir::homePath();
  return documents.toStdString();
}

namespace {

constexpr std::pair<const char*, const char*> kWorkbookType{"Excel Workbook", "*.xlsx"};

// The file types of a save dialog, with the workbook before "All Files"
// when there is one.
std::vector<std::pair<std::string, std::string>> with_workbook(std::vector<std::pair<std::string, std::string>> types,
                                                               const WorkbookSource& workbook) {
  if (workbook) types.emplace_back(kWorkbookType.first, kWorkbookType.second);
  types.emplace_back("All Files", "*.*");
  return types;
}

}  // namespace

void ExportManager::exported(const std::string& path, const std::string& status) {
  // Keeps the folder alone: after /data/out/cash.csv the next dialog opens in /data/out. Cancelled
  // and failed exports do not get here, so they leave the start folder alone.
  last_export_dir_ = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  window_._set_status(status + path);
}

bool ExportManager::exported_workbook(const std::string& path, const WorkbookSource& workbook) {
  if (!workbook || file_extension_lower(path) != "xlsx") return false;
  // The sheet is made from the view's values on the writing thread.
  window_._set_status("Writing the workbook\u2026");
  // Path and workbook are captured by copy, as the caller's references may be gone when the thread
  // runs. workbook() is called on that thread, so a source must not touch widgets.
  run_on_own_thread(post_, [path, workbook] { write_view_workbook(path, workbook()); },
                    [this, path](const std::string& problem) {
                      // An empty problem means the file was written; only then do the status line
                      // and the start folder change.
                      if (!problem.empty()) {
                        window_._error_popup("Export Error", problem, export_popup_options());
                        return;
                      }
                      exported(path, "Exported to ");
                    });
  return true;
}

void ExportManager::export_tree_to_csv(TreeTable* tree, const std::string& default_name,
                                       const WorkbookSource& workbook) {
  try {
    // Thrown rather than shown here, so that a missing table ends in the same error dialog as a
    // failed write.
    if (tree == nullptr) throw std::runtime_error("The table is not available.");
    const std::vector<std::string>& columns = tree->columns();
    const auto rows = tree->cell_texts();
    // Tested before the dialog opens, so a table without rows offers no workbook either.
    if (columns.empty() || rows.empty()) {
      window_.dialogs().info("Export", "No data to export.");
      return;
    }
    SaveFileRequest request;
    request.title = "Export";
    request.default_extension = ".csv";
    request.initial_file = default_name;
    request.initial_dir = export_start_dir();
    request.file_types = with_workbook({{"CSV", "*.csv"}}, workbook);
    const std::optional<std::string> path = window_.dialogs().save_file(request);
    if (!path || path->empty()) return;
    // Has to come before write_file, or a name ending in .xlsx would receive CSV text. True means
    // the writing has started; its outcome is reported later by the callback.
    if (exported_workbook(*path, workbook)) return;
    write_file(*path, csv_encode(columns, rows));
    exported(*path, "Exported to ");
  } catch (const std::exception& e) {
    window_._error_popup("Export Error", e.what(), export_popup_options());
  }
}

void ExportManager::export_chart(ChartFigure* figure, const std::string& default_name,
                                 const WorkbookSource& workbook) {
  try {
    if (figure == nullptr) {
      window_.dialogs().info("Export", "No chart to export.");
      return;
    }
    SaveFileRequest request;
    request.title = "Export";
    request.default_extension = ".png";
    request.initial_file = default_name;
    request.initial_dir = export_start_dir();
    std::vector<std::pair<std::string, std::string>> types{{"PNG Image", "*.png"}};
    if (pdf_available) types.emplace_back("PDF Document", "*.pdf");
    request.file_types = with_workbook(std::move(types), workbook);
    const std::optional<std::string> path = window_.dialogs().save_file(request);
    if (!path || path->empty()) return;
    if (exported_workbook(*path, workbook)) return;
    std::string ext = file_extension_lower(*path);
    // A name ending in .pdf can be typed even when the dialog does not list that type, so it is
    // checked again here.
    if (ext == "pdf" && !pdf_available) {
      PopupOptions o;
      o.component = "export";
      o.report = false;
      window_._error_popup("Export Error",
                           "PDF export is not available: the optional PDF output of the charting "
                           "library is missing in this installation. Save the chart as PNG instead.",
                       o);
      return;
    }
    // Only the format falls back to PNG: for the name "chart" the path is passed on and reported
    // without an extension.
    if (ext.empty()) ext = "png";
    // A figure with a resolution of zero or less is saved at 100 dots per inch.
    const double dpi = figure->dpi() > 0 ? figure->dpi() : 100.0;
    figure->savefig(*path, ext, dpi, true);
    exported(*path, "Chart exported to ");
  } catch (const std::exception& e) {
    window_._error_popup("Export Error", e.what(), export_popup_options());
  }
}

void ExportManager::export_view(const std::string& key, TreeTable* tree, ChartFigure* figure,
                                const std::string& csv_name, const std::string& chart_name,
                                const WorkbookSource& workbook) {
  // The key supplies only the state. The table and figure come from the caller, and either may be
  // null, which the choice takes into account.
  switch (choose_export(get_view_state(key), tree != nullptr, figure != nullptr)) {
    case ExportChoice::Csv:
      export_tree_to_csv(tree, csv_name, workbook);
      return;
    case ExportChoice::Chart:
      export_chart(figure, chart_name, workbook);
      return;
    case ExportChoice::Nothing:
      window_.dialogs().info("Export", "Nothing to export for this view.");
      return;
  }
}

}  // namespace corvane
