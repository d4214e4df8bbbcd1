// The export manager: view registry and toggle, the standard table, and CSV,
// PNG and PDF exports through a scripted file dialog.
#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/export_manager.hpp"
#include "support/app_fixture.hpp"

namespace corvane {
namespace {

// Every other style field keeps its default, so a test names a series without fixing its look.
SeriesStyle labeled(const std::string& label) {
  SeriesStyle s;
  s.label = label;
  return s;
}

using testing::AppHarness;
using testing::drain_events;

// Reads without text mode, so the \r\n line ends and the binary PNG signature reach the
// comparisons unchanged. A file that cannot be opened gives an empty string, which then fails the
// caller's comparison.
std::string read_file(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// One view with a table, a chart and its toggle button in the Occupancy tab.
struct ViewHarness : AppHarness {
  // The order matters: the page is opened and its tabs built before tab_frame is asked for a
  // parent, and the table, figure and button exist before register_view is handed them.
  ViewHarness() {
    app->pages()._open_main_page();
    app->pages()._ensure_tabs_built();  // the test's "monthly" view replaces the tab's own
    view = new QWidget(app->pages().tab_frame("Occupancy"));
    app->pages().tab_frame("Occupancy")->layout()->addWidget(view);
    new QVBoxLayout(view);
    tree = app->exporter().make_tree(view, {"month", "occupancy_pct"}, "top");
    figure = ChartFigure::create(view);
    button = new QPushButton(view);
    // The table is registered through its parent widget, so a toggle hides or shows that whole
    // container. The tests must therefore ask tree->parentWidget(), not tree, whether it is
    // hidden.
    app->exporter().register_view("monthly", {{tree->parentWidget(), {}}},
                                 {{figure->canvas(), {}}}, button);
    drain_events();
  }
  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

  // A fresh folder for each harness, removed with it, so exports of one test cannot satisfy
  // another.
  QTemporaryDir dir;
  // Qt parents own the view and the button; these pointers are only for access and must not be
  // deleted here.
  QWidget* view = nullptr;
  TreeTable* tree = nullptr;
  ChartFigure* figure = nullptr;
  QPushButton* button = nullptr;
};

TEST(ViewRegistry, StartsInChartModeAndTheButtonNamesTheOtherMode) {
  ViewHarness h;
  ExportManager& ex = h.app->exporter();
  EXPECT_EQ(ex.get_view_state("monthly"), std::optional<std::string>("chart"));
  // isHidden reports the widget's own hidden state, whereas isVisible would also depend on its
  // ancestors being shown.
  EXPECT_FALSE(h.figure->canvas()->isHidden());
  EXPECT_TRUE(h.tree->parentWidget()->isHidden());
  EXPECT_EQ(h.button->text(), "Table View");

  ex.toggle_view("monthly");
  EXPECT_EQ(ex.get_view_state("monthly"), std::optional<std::string>("table"));
  EXPECT_TRUE(h.figure->canvas()->isHidden());
  EXPECT_FALSE(h.tree->parentWidget()->isHidden());
  EXPECT_EQ(h.button->text(), "Graph View");

  ex.apply_view("monthly", "table");  // again: nothing changes
  EXPECT_EQ(h.button->text(), "Graph View");
  ex.toggle_view("monthly");
  EXPECT_EQ(h.button->text(), "Table View");

  // An unregistered key is ignored by both calls, and neither leaves an entry behind: the state
  // read afterwards is still empty.
  ex.toggle_view("unknown");
  ex.apply_view("unknown", "table");
  EXPECT_EQ(ex.get_view_state("unknown"), std::nullopt);
  // Comparing addresses shows that view_map hands out one shared map by reference, not a copy made
  // per call.
  EXPECT_EQ(&ex.view_map(), &h.app->exporter().view_map());

  // Registering again (a new sign-in) starts in chart mode again.
  ex.toggle_view("monthly");
  // The toggle just before left the view in table mode, so finding chart mode afterwards proves a
  // reset and not a leftover state.
  ex.register_view("monthly", {{h.tree->parentWidget(), {}}}, {{h.figure->canvas(), {}}}, h.button);
  EXPECT_EQ(ex.get_view_state("monthly"), std::optional<std::string>("chart"));
}

// Two columns get 160 pixels each and three get 140. In a heading an underscore becomes a space
// and a letter after a digit is capitalised too, so "5yr_total" shows as "5Yr Total", while
// columns() keeps the raw names that the CSV heading line uses.
TEST(StandardTable, HeadingsAreTitleCasedAndWidthsDependOnTheColumnCount) {
  ViewHarness h;
  EXPECT_EQ(h.tree->heading(0).toStdString(), "Month");
  EXPECT_EQ(h.tree->heading(1).toStdString(), "Occupancy Pct");
  EXPECT_EQ(h.tree->columnWidth(0), 160);
  TreeTable* wide = h.app->exporter().make_tree(h.view, {"a", "5yr_total", "days_to_move_in"});
  EXPECT_EQ(wide->columnWidth(2), 140);
  EXPECT_EQ(wide->heading(1).toStdString(), "5Yr Total");
  EXPECT_EQ(wide->heading(2).toStdString(), "Days To Move In");
  EXPECT_EQ(wide->columns(), (std::vector<std::string>{"a", "5yr_total", "days_to_move_in"}));
}

TEST(CsvExport, WritesRfc4180BytesWithColumnNames) {
  ViewHarness h;
  // Each row tries one quoting rule: a comma, then double quotes and a line break inside a cell,
  // then a non-ASCII letter in a row that lacks its second column.
  h.app->runner()._fill_tree(h.tree, {{{"month", "Jan"}, {"occupancy_pct", "1,234"}},
                             {{"month", "He said \"hi\""}, {"occupancy_pct", "two\nlines"}},
                             {{"month", "Mär"}}});
  drain_events();
  const std::string target = h.path("monthly_2024.csv");
  h.dialogs->save_answers.push_back(target);
  // Views start in chart mode, where export_view would offer the PNG, so the table has to be shown
  // first.
  h.app->exporter().toggle_view("monthly");
  h.app->exporter().export_view("monthly", h.tree, h.figure, "monthly_2024.csv", "monthly_2024.png");

  ASSERT_EQ(h.dialogs->save_requests.size(), 1u);
  const SaveFileRequest& req = h.dialogs->save_requests[0];
  EXPECT_EQ(req.default_extension, ".csv");
  EXPECT_EQ(req.initial_file, "monthly_2024.csv");
  EXPECT_EQ(req.file_types, (std::vector<std::pair<std::string, std::string>>{
                                {"CSV", "*.csv"}, {"All Files", "*.*"}}));
  // Records end in \r\n, but the break inside the quoted cell stays a bare \n. Inner quotes are
  // doubled, the missing cell becomes an empty field after the comma, and the text is UTF-8 with
  // no byte order mark in front.
  EXPECT_EQ(read_file(target),
            "month,occupancy_pct\r\n"
            "Jan,\"1,234\"\r\n"
            "\"He said \"\"hi\"\"\",\"two\nlines\"\r\n"
            "M\xC3\xA4r,\r\n");
  EXPECT_EQ(h.status(), "Exported to " + target);
}

struct DecisionCase {
  // Becomes the suffix of the generated test name, so it has to be unique and made of letters,
  // digits and underscores.
  const char* name;
  bool table_mode;
  bool table_has_rows;
  bool pass_tree;
  bool pass_figure;
  const char* expect;  // "csv", "chart", or the information text
};

class ExportDecision : public ::testing::TestWithParam<DecisionCase> {};

// No save answer is queued, so the decision is read from the request the dialog recorded: its
// default extension tells CSV from chart. When nothing can be exported, the dialog must not be
// asked at all.
TEST_P(ExportDecision, TheShownModeDecidesThenWhatExists) {
  const auto& c = GetParam();
  ViewHarness h;
  if (c.table_has_rows) h.app->runner()._fill_tree(h.tree, {{{"month", "Jan"}}});
  h.figure->axes().plot({1, 2}, {3, 4});
  drain_events();
  if (c.table_mode) h.app->exporter().toggle_view("monthly");
  h.app->exporter().export_view("monthly", c.pass_tree ? h.tree : nullptr,
                               c.pass_figure ? h.figure : nullptr, "m.csv", "m.png");
  const std::string expect = c.expect;
  if (expect == "csv" || expect == "chart") {
    ASSERT_EQ(h.dialogs->save_requests.size(), 1u);  // cancelled: nothing written, no box
    EXPECT_EQ(h.dialogs->save_requests[0].default_extension, expect == "csv" ? ".csv" : ".png");
    EXPECT_EQ(h.dialogs->count(), 0u);
  } else {
    EXPECT_TRUE(h.dialogs->save_requests.empty());
    const auto boxes = h.dialogs->snapshot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "Export");
    EXPECT_EQ(boxes[0].message, expect);
  }
}

// The shown mode chooses first, and a null table or figure falls back to the other one. An empty
// table does not fall back: "table_mode_empty_table" passes a plotted figure too, yet expects the
// message and not a chart.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportDecision,
    ::testing::Values(
        DecisionCase{"chart_mode", false, true, true, true, "chart"},
        DecisionCase{"table_mode", true, true, true, true, "csv"},
        DecisionCase{"table_mode_empty_table", true, false, true, true, "No data to export."},
        DecisionCase{"chart_mode_without_figure", false, true, true, false, "csv"},
        DecisionCase{"table_mode_without_table", true, true, false, true, "chart"},
        DecisionCase{"nothing", false, true, false, false, "Nothing to export for this view."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChartExport, WritesPngPdfAndOffersTheirTypes) {
  ViewHarness h;
  h.figure->axes().plot({1, 2, 3}, {3, 1, 2}, labeled("Occupancy"));
  h.figure->axes().set_title("Monthly Occupancy");
  const std::string png = h.path("chart.png");
  const std::string upper = h.path("CHART.PNG");
  const std::string pdf = h.path("chart.pdf");
  // Answers are used up in order, one per export. The suggested name is the same PNG each time, so
  // the chosen path's extension alone selects the format, and "CHART.PNG" shows that its case does
  // not matter.
  h.dialogs->save_answers = {png, upper, pdf};
  for (int i = 0; i < 3; ++i) h.app->exporter().export_chart(h.figure, "monthly_2024.png");

  const SaveFileRequest& req = h.dialogs->save_requests.at(0);
  EXPECT_EQ(req.default_extension, ".png");
  EXPECT_EQ(req.initial_file, "monthly_2024.png");
  EXPECT_EQ(req.file_types, (std::vector<std::pair<std::string, std::string>>{
                                {"PNG Image", "*.png"}, {"PDF Document", "*.pdf"}, {"All Files", "*.*"}}));
  const std::string magic = "\x89PNG\r\n\x1a\n";
  EXPECT_EQ(read_file(png).substr(0, 8), magic);
  EXPECT_EQ(read_file(upper).substr(0, 8), magic);
  EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");
  // The status line holds only the latest export, here the PDF.
  EXPECT_EQ(h.status(), "Chart exported to " + pdf);
  EXPECT_EQ(h.dialogs->count(), 0u);
}

TEST(ChartExport, TheImageIsCroppedToWhatIsDrawnAtTheFiguresDpi) {
  ViewHarness h;
  h.figure->set_size_inches(4, 3);
  h.figure->axes().plot({1, 2, 3}, {3, 1, 2});
  const QImage full = h.figure->render_image(100.0, false);
  // 4 by 3 inches at 100 dots per inch gives 400 by 300 pixels when nothing is cropped.
  EXPECT_EQ(full.size(), QSize(400, 300));
  const QImage tight = h.figure->render_image(100.0, true);
  EXPECT_LE(tight.width(), 400);
  EXPECT_LE(tight.height(), 300);
  // The lower bound catches a crop that cuts away the plot itself, which the two upper bounds
  // would let through.
  EXPECT_GT(tight.width(), 100);
}

TEST(Export, FailuresAndEmptyInputsGiveTheirBoxes) {
  ViewHarness h;
  // A null figure is answered with an information box before any save dialog, so it uses up no
  // queued answer.
  h.app->exporter().export_chart(nullptr);
  h.app->runner()._fill_tree(h.tree, {{{"month", "Jan"}}});
  drain_events();
  // The folder is never created, so the dialog succeeds and opening the file fails; the box must
  // name the path.
  h.dialogs->save_answers.push_back(h.path("missing-dir/x.csv"));
  h.app->exporter().export_tree_to_csv(h.tree);
  // Here the dialog itself throws, and the exception's text must end up in an error box instead of
  // escaping from the export call.
  h.dialogs->save_throws = "dialog broke";
  h.app->exporter().export_tree_to_csv(h.tree);
  drain_events();
  const auto boxes = h.dialogs->snapshot();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].kind, "info");
  EXPECT_EQ(boxes[0].message, "No chart to export.");
  EXPECT_EQ(boxes[1].title, "Export Error");
  EXPECT_NE(boxes[1].message.find("missing-dir"), std::string::npos);
  EXPECT_EQ(boxes[2].title, "Export Error");
  EXPECT_EQ(boxes[2].message, "dialog broke");
}

}  // namespace
}  // namespace corvane
