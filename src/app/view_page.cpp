/*
 * Puts one result on screen as a table and a chart, and hands both to the exporter. build()
 * creates the widgets and registers them under the view key; show() then feeds rows, sheet, chart
 * and headline in that order, since replacing rows drops the sheet and blanking the chart drops
 * the headline. A drawing either runs at once through draw_now() or is parked on the canvas, and
 * figure() has a parked one drawn before returning. workbook() packs copies of the table's layout
 * with the shared sheet values, so that the workbook table can be made later without the widgets.
 */
#include "app/view_page.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/chart/chart.hpp"
#include "app/chart/line_chart.hpp"
#include "app/export_manager.hpp"
#include "app/tab.hpp"
#include "app/tab_context.hpp"

namespace corvane {

ChartDrawing line_chart_drawing(LineChart chart, HoverFormatter formatter) {
  return [chart = std::move(chart), formatter = std::move(formatter)](ChartAxes& axes) {
    std::vector<ChartLine*> lines = draw_line_chart(axes, chart);
    // Lines and specs are paired by index, so the shorter list sets the count: 3 lines in the
    // chart data but 2 drawn give 2 hover entries.
    std::vector<HoverSpec> specs(std::min(lines.size(), chart.lines.size()));
    for (std::size_t i = 0; i < specs.size(); ++i) {
      specs[i].line = lines[i];
      specs[i].formatter = formatter;
      const std::vector<std::string>& labels = chart.lines[i].point_labels;
      if (!labels.empty()) specs[i].labels.emplace(labels.begin(), labels.end());
    }
    return specs;
  };
}

ExportFileNames csv_png_names(std::function<std::string()> stem) {
  return [stem = std::move(stem)] {
    // The stem is asked for once per call, so both names agree even if it changes between calls;
    // "rent" gives rent.csv and rent.png.
    const std::string base = stem();
    return std::pair<std::string, std::string>{base + ".csv", base + ".png"};
  };
}

ViewPage::ViewPage(TabContext& context, Options options) : context_(context), options_(std::move(options)) {}

void ViewPage::build(QWidget* page) {
  page_ = page;
  if (page == nullptr) return;
  auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
  // A Qt widget holds one layout, so one is made only where none exists. If the page has a layout
  // of another kind, `layout` stays null and the control row is added to no layout.
  if (layout == nullptr && page->layout() == nullptr) {
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  control_host_ = new QWidget(page);
  control_host_->setObjectName(QString::fromStdString("controls_" + options_.key));
  rows_layout_ = new QVBoxLayout(control_host_);
  rows_layout_->setContentsMargins(6, 4, 6, 4);
  rows_layout_->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  rows_layout_->addLayout(row);
  controls_ = new QHBoxLayout;
  controls_->setContentsMargins(0, 0, 0, 0);
  row->addLayout(controls_);
  // The stretch between the nested controls row and the buttons takes the spare width, which keeps
  // controls added later on the left.
  row->addStretch(1);
  toggle_ = new QPushButton(QStringLiteral("Table View"), control_host_);
  toggle_->setObjectName(QString::fromStdString("btn_" + options_.key + "_view"));
  export_ = new QPushButton(QStringLiteral("Export"), control_host_);
  export_->setObjectName(QString::fromStdString("btn_" + options_.key + "_export"));
  row->addWidget(toggle_);
  row->addSpacing(8);
  row->addWidget(export_);
  if (layout) layout->addWidget(control_host_);

  auto* table_frame = new QWidget(page);
  tree_ = context_.exporter().make_tree(table_frame, options_.columns, "left");
  tree_->setObjectName(QString::fromStdString("tree_" + options_.key));
  // The tree is the connection's context object, so the connection ends with the tree and a
  // rebuilt page does not pile up handlers.
  QObject::connect(tree_->model(), &QAbstractItemModel::modelReset, tree_.data(), [this] {
    if (tree_) context_.view_redrawn(options_.key, tree_->row_count() > 0);
  });
  table_frame->hide();
  ChartFigure* figure = ChartFigure::create(page, options_.figure_width_in, options_.figure_height_in);
  canvas_ = figure->canvas();
  canvas_->setObjectName(QString::fromStdString("canvas_" + options_.key));
  context_._register_chart_canvas(canvas_);

  context_.exporter().register_view(options_.key, {{table_frame, PackOptions{1, {}}}},
                                    {{canvas_.data(), PackOptions{1, {}}}}, toggle_);
  const std::string key = options_.key;
  QObject::connect(toggle_, &QPushButton::clicked, page, [this, key] { context_.exporter().toggle_view(key); });
  QObject::connect(export_, &QPushButton::clicked, page, [this] { export_files(); });
  blank(options_.blank_title);
}

QHBoxLayout* ViewPage::add_control_row() {
  if (rows_layout_ == nullptr || control_host_.isNull()) return nullptr;
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  // The row with the buttons is always last, so inserting at count - 1 puts a new row just above
  // it. Rows therefore appear in the order added: the first goes in at index 0, the second at
  // index 1.
  rows_layout_->insertLayout(rows_layout_->count() - 1, row);
  return row;
}

ChartFigure* ViewPage::figure() const {
  if (!canvas_) return nullptr;
  canvas_->draw_deferred();
  return canvas_->figure();
}

void ViewPage::show(const ViewContent& content) {
  show_rows(content.rows);
  // Must follow show_rows(), which resets the sheet.
  set_sheet(content.sheet);
  show_chart(content);
  // Set last because show_chart() may end in blank(), which clears the headline.
  headline_ = content.headline;
}

void ViewPage::show(ViewContent&& content) {
  show_rows(std::move(content.rows));
  set_sheet(std::move(content.sheet));
  // Still valid after the moves above: show_chart() reads only the chart and the blank texts,
  // which have not been moved from.
  show_chart(content);
  headline_ = std::move(content.headline);
}

void ViewPage::show_chart(const ViewContent& content) {
  if (content.chart) {
    draw(content.chart);
  } else {
    // An empty message counts as no message, so the page's empty text is used for both.
    const bool has_message = content.blank_message && !content.blank_message->empty();
    blank(content.blank_title, has_message ? *content.blank_message : options_.empty_text);
  }
}

void ViewPage::show_rows(const std::vector<TreeRow>& rows) {
  // The old sheet describes the rows being replaced, so it goes even when the tree no longer
  // exists.
  sheet_.reset();
  if (tree_) tree_->set_rows(rows);
}

void ViewPage::show_rows(std::vector<TreeRow>&& rows) {
  sheet_.reset();
  if (tree_) tree_->set_rows(std::move(rows));
}

void ViewPage::show_rows(std::vector<TreeRow> rows, SheetValues sheet) {
  show_rows(std::move(rows));
  set_sheet(std::move(sheet));
}

// The empty SheetValues matters: with it workbook() returns a source that yields headings, while a
// reset sheet makes it return an empty one.
void ViewPage::show_no_rows() { show_rows({}, SheetValues{}); }

void ViewPage::set_sheet(std::optional<SheetValues> sheet) {
  if (sheet) {
    // Each call makes a new immutable object, so a WorkbookSource handed out earlier keeps the
    // values it was made with.
    sheet_ = std::make_shared<const SheetValues>(std::move(*sheet));
  } else {
    sheet_.reset();
  }
}

void ViewPage::draw(const ChartDrawing& drawing) {
  if (!canvas_ || !drawing) return;
  if (options_.defer_while_hidden && !canvas_->isVisible()) {
    QPointer<ChartCanvas> canvas = canvas_;
    canvas_->defer_drawing([this, canvas, drawing] {
      // A build() in the meantime may have put another canvas in place; the comparison keeps a
      // drawing parked on the old canvas from landing on the new one.
      if (canvas && canvas == canvas_) draw_now(drawing);
    });
    return;
  }
  canvas_->defer_drawing(nullptr);  // this drawing replaces one still waiting
  draw_now(drawing);
}

void ViewPage::draw_now(const ChartDrawing& drawing) {
  ChartFigure* fig = canvas_ ? canvas_->figure() : nullptr;
  if (fig == nullptr) return;
  ChartAxes& axes = fig->axes();
  // Hover entries hold raw ChartLine pointers, so the previous ones are removed before the drawing
  // changes the axes.
  context_._install_line_hover(&axes, canvas_, {});
  std::vector<HoverSpec> specs = drawing(axes);
  // Text alone counts as content, so a drawing that writes its own message instead of a series
  // keeps it.
  if (axes.series_count() == 0 && axes.texts().empty()) {
    // Nothing drawn: the blank chart under the drawing's title, in words.
    context_._render_blank_chart(&axes, nullptr, axes.title(), options_.empty_text);
    specs.clear();
  }
  context_._install_line_hover(&axes, canvas_, specs);
  // Laid out once: now when the canvas is shown, else when it is next shown,
  // read or rendered to a file.
  canvas_->draw_idle();
}

void ViewPage::blank(const std::string& title, const std::optional<std::string>& message) {
  headline_.reset();
  if (!canvas_) return;
  // A drawing still waiting would otherwise run later and cover the blank chart. For the same
  // reason the figure is taken from the canvas here and not through figure(), which would run that
  // drawing first.
  canvas_->defer_drawing(nullptr);
  ChartFigure* fig = canvas_->figure();
  if (fig == nullptr) return;
  context_._install_line_hover(&fig->axes(), canvas_, {});
  context_._render_blank_chart(&fig->axes(), canvas_, title, message);
}

void ViewPage::request_resize() {
  if (canvas_) context_.request_canvas_resize(canvas_);
}

void ViewPage::export_files() {
  if (!alive()) return;
  const auto names = options_.file_names ? options_.file_names()
                                         : std::pair<std::string, std::string>{"export.csv", "chart.png"};
  // An empty table has nothing to write into a workbook.
  const bool has_rows = tree_ && tree_->row_count() > 0;
  // Calling figure() completes a waiting drawing, so the exported picture matches the latest
  // result even if the chart was never shown.
  context_.exporter().export_view(options_.key, tree_, figure(), names.first, names.second,
                                  has_rows ? workbook() : WorkbookSource{});
}

ViewExportTarget ViewPage::export_target() const {
  ViewExportTarget t;
  t.key = options_.key;
  t.title = options_.title;
  t.stage = options_.stage;
  t.tree = tree_;
  t.canvas = canvas_;
  if (options_.file_names) std::tie(t.csv_name, t.png_name) = options_.file_names();
  if (options_.paper_table) {
    // Holds its own QPointer to the tree, so a call after the page is destroyed gives no table
    // instead of reading a deleted widget.
    t.paper_table = [tree = tree_, paper = options_.paper_table]() -> std::optional<PrintedTable> {
      if (!tree) return std::nullopt;
      return paper(*tree);
    };
  }
  t.headline = headline_;
  t.workbook = workbook();
  return t;
}

WorkbookSource ViewPage::workbook() const {
  if (!sheet_ || !tree_) return {};
  std::vector<std::string> headings;
  // Headings are read from the widget now; the closure below captures only copies and the shared
  // sheet, so running it on another thread touches no widget.
  for (int i = 0; i < tree_->column_count(); ++i) headings.push_back(tree_->heading(i).toStdString());
  return [name = options_.title, columns = tree_->columns(), headings = std::move(headings),
          kinds = options_.value_kinds, sheet = sheet_] {
    return view_workbook_table(name, columns, headings, kinds, *sheet);
  };
}

}  // namespace corvane
