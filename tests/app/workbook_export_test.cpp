// Excel workbooks from the window: a view's Export offers the workbook
// beside its CSV or image and writes the view's sheet, and "Export report
// (Excel)..." one workbook of every loaded view, each on a thread of its
// own; a write that fails shows the export's error dialog and leaves no
// file behind. Real tabs against the simulator, real widgets offscreen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/export_manager.hpp"
#include "app/tree_table.hpp"
#include "support/app_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/sim_session.hpp"
#include "views/occupancy/occupancy_feature.hpp"
#include "xlsx/xlsx_reader.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::drain_events;
using testing::run_until;
using testing_support::SimTest;

using FileTypes = std::vector<std::pair<std::string, std::string>>;

class WorkbookExport : public SimTest {
 public:
  static void SetUpTestSuite() { start_sim_on("2026-12-15", 3); }

 protected:
  // The day the window runs on.
  virtual Clock clock() const { return fixed_day_plan_tunables().clock; }

  void SetUp() override {
    SimTest::SetUp();
    Tunables t = fixed_day_plan_tunables();
    t.clock = clock();
    use_tunables(t);
    harness_ = std::make_unique<AppHarness>(AppHarness::fast_tunables());
    App& app = *harness_->app;
    harness_->login->credentials = {sim().options().client_id, sim().options().client_secret, "acme"};
    app.show();
    app.pages()._open_main_page();
    app.pages()._ensure_tabs_built();
    // The Monthly view, loaded as a user's refresh loads it.
    auto* occupancy = dynamic_cast<OccupancyFeature*>(app.tab("Occupancy"));
    ASSERT_NE(occupancy, nullptr);
    monthly_ = &occupancy->views(OccupancyKind::Monthly).single;
    const ViewPage& five = occupancy->views(OccupancyKind::Monthly).five;
    occupancy->run_monthly_threaded();
    // The run shows both monthly views at once; the five-year one always
    // has rows.
    ASSERT_TRUE(run_until([&] { return !app.runner()._running() && five.tree()->row_count() > 0; }));
    drain_events();
  }
  void TearDown() override {
    harness_.reset();
    SimTest::TearDown();
  }

  App& app() { return *harness_->app; }
  testing::DialogLog& dialogs() { return *harness_->dialogs; }
  std::string path(const std::string& name) const { return (fs::path(dir_.path().toStdString()) / name).string(); }
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path().toStdString())) out.insert(e.path().filename().string());
    return out;
  }
  // Answers the next save dialog with `file` and clicks the button.
  void export_to(QPushButton* button, const std::string& file) {
    dialogs().save_answers.push_back(path(file));
    button->click();
    drain_events();
  }
  // Exports the Monthly view to `file` and waits until its write has ended:
  // the status says so, or an error dialog does.
  void export_view_to(const std::string& file) {
    export_to(monthly_->export_button(), file);
    ASSERT_TRUE(run_until([&] {
      return app().status_line().var_status() == "Exported to " + path(file) || dialogs().count() > 0;
    }));
  }
  // Clicks "Export report (Excel)..." and waits until the write has ended.
  void export_report_to(const std::string& file) {
    QPushButton* button = app().pages().btn_export_report_xlsx();
    ASSERT_NE(button, nullptr);
    export_to(button, file);
    ASSERT_TRUE(run_until([&] { return button->isEnabled() && app().status_line().var_status() != "Writing the Excel report\u2026"; }));
  }

  std::unique_ptr<AppHarness> harness_;
  ViewPage* monthly_ = nullptr;
  QTemporaryDir dir_;
};

TEST_F(WorkbookExport, AViewsExportOffersTheWorkbookAndWritesItsSheet) {
  struct Case {
    const char* mode;
    FileTypes types;
    const char* suggested;
  };
  const Case cases[] = {
      {"table", {{"CSV", "*.csv"}, {"Excel Workbook", "*.xlsx"}, {"All Files", "*.*"}}, "monthly_2026.csv"},
      {"chart",
       {{"PNG Image", "*.png"}, {"PDF Document", "*.pdf"}, {"Excel Workbook", "*.xlsx"}, {"All Files", "*.*"}},
       "monthly_2026.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    app().exporter().apply_view(monthly_->key(), c.mode);
    dialogs().save_requests.clear();
    const std::string file = std::string(c.mode) + ".xlsx";
    export_view_to(file);
    ASSERT_EQ(dialogs().save_requests.size(), 1u);
    FileTypes types = dialogs().save_requests[0].file_types;
    if (!app().exporter().pdf_available) std::erase(types, std::pair<std::string, std::string>{"PDF Document", "*.pdf"});
    FileTypes expected = c.types;
    if (!app().exporter().pdf_available)
      std::erase(expected, std::pair<std::string, std::string>{"PDF Document", "*.pdf"});
    EXPECT_EQ(types, expected);
    EXPECT_EQ(dialogs().save_requests[0].initial_file, c.suggested);
    EXPECT_EQ(harness_->status(), "Exported to " + path(file));
    EXPECT_EQ(dialogs().count(), 0u);

    // The sheet is the view's table: its headings, the first month as a
    // date and its occupancy as a percentage, and its line chart.
    const xlsx::Book book = xlsx::read(path(file));
    ASSERT_EQ(book.sheet_names(), std::vector<std::string>{monthly_->options().title});
    const xlsx::Sheet& sheet = book.sheets.front();
    const TreeTable& tree = *monthly_->tree();
    EXPECT_EQ(sheet.at("A1").value, tree.heading(0).toStdString());
    EXPECT_EQ(sheet.at("B1").value, tree.heading(1).toStdString());
    EXPECT_EQ(sheet.at("A2").number_format, "yyyy-mm-dd");
    EXPECT_EQ(sheet.at("B2").number_format, "0.0%");
    const std::string shown = tree.cell(0, 1).toStdString();  // "94.6%"
    EXPECT_NEAR(sheet.at("B2").number() * 100.0, std::stod(shown.substr(0, shown.size() - 1)), 1e-9);
    EXPECT_EQ(sheet.cell("A" + std::to_string(tree.row_count() + 2)), nullptr);
    ASSERT_EQ(sheet.charts.size(), 1u);
    EXPECT_EQ(sheet.charts.front().kind, "lineChart");
  }
}

// A long view's sheet would pause the window: it is made and written on a
// thread of its own, and the file that lands reads back.
TEST_F(WorkbookExport, AViewsWorkbookIsMadeOffTheInterfaceThread) {
  std::mutex mutex;
  std::optional<std::thread::id> made_on;
  const WorkbookSource sheet = monthly_->workbook();
  ASSERT_TRUE(sheet);
  const WorkbookSource recording = [&] {
    {
      std::lock_guard lock(mutex);
      made_on = std::this_thread::get_id();
    }
    return sheet();
  };
  dialogs().save_answers.push_back(path("monthly.xlsx"));
  app().exporter().export_tree_to_csv(monthly_->tree(), "monthly_2026.csv", recording);
  ASSERT_TRUE(run_until([&] { return app().status_line().var_status() == "Exported to " + path("monthly.xlsx"); }));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(made_on);
    EXPECT_NE(*made_on, std::this_thread::get_id());
  }
  const xlsx::Book book = xlsx::read(path("monthly.xlsx"));
  ASSERT_EQ(book.sheet_names(), std::vector<std::string>{monthly_->options().title});
  EXPECT_EQ(book.sheets.front().at("A1").value, monthly_->tree()->heading(0).toStdString());
  EXPECT_EQ(files(), std::set<std::string>{"monthly.xlsx"});
  EXPECT_EQ(dialogs().count(), 0u);
}

TEST_F(WorkbookExport, TheReportWorkbookHoldsEveryLoadedView) {
  export_report_to("report.xlsx");
  EXPECT_EQ(dialogs().save_requests.back().file_types, (FileTypes{{"Excel Workbook", "*.xlsx"}}));
  const std::string suggested = dialogs().save_requests.back().initial_file;
  EXPECT_TRUE(suggested.starts_with("Corvane report acme ") && suggested.ends_with(".xlsx")) << suggested;
  EXPECT_EQ(harness_->status(), "Report saved: " + path("report.xlsx"));
  // The views that have shown a result (the monthly run fills both monthly
  // views), each with its chart; the others have no sheet.
  const xlsx::Book book = xlsx::read(path("report.xlsx"));
  const std::vector<std::string> expected = {"Contents", "Monthly Occupancy", "5-Year Monthly Occupancy"};
  EXPECT_EQ(book.sheet_names(), expected);
  for (std::size_t i = 1; i < book.sheets.size(); ++i) {
    EXPECT_EQ(book.sheets[i].charts.size(), 1u) << book.sheets[i].name;
    EXPECT_EQ(book.sheets.front().internal_links.at("A" + std::to_string(i + 1)), "'" + expected[i] + "'!A1");
  }
}

TEST_F(WorkbookExport, AWriteWithoutRoomShowsTheErrorAndLeavesNoFile) {
  struct Case {
    const char* name;
    bool report;
    const char* title;
  };
  for (const Case& c : {Case{"view", false, "Export Error"}, Case{"report", true, "Export report (Excel)"}}) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".xlsx";
    {
      const testing_support::FileSizeLimit no_room(4096);
      if (c.report) {
        export_report_to(file);
      } else {
        export_view_to(file);
      }
    }
    const std::vector<testing::DialogLog::Box> boxes = dialogs().snapshot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, c.title);
    EXPECT_EQ(boxes[0].message.rfind("Cannot write the workbook " + path(file) + ": ", 0), 0u) << boxes[0].message;
    EXPECT_EQ(files(), std::set<std::string>{}) << "a partial file was left";
    std::lock_guard lock(dialogs().mutex);
    dialogs().boxes.clear();
  }
}

// In the first days of January the Monthly view has no completed month.
class WorkbookExportInJanuary : public WorkbookExport {
 protected:
  Clock clock() const override { return Clock::fixed({2027, 1, 4, 9, 0, 0, 0}); }
};

// The report holds the view without rows as a sheet of its headings alone,
// without a chart; the view's own Export still has nothing to write: its
// table says so, its chart is offered as an image only.
TEST_F(WorkbookExportInJanuary, AViewWithoutRowsHasASheetOfItsHeadingsAlone) {
  ASSERT_EQ(monthly_->tree()->row_count(), 0);
  export_report_to("report.xlsx");
  const xlsx::Book book = xlsx::read(path("report.xlsx"));
  const std::vector<std::string> expected = {"Contents", "Monthly Occupancy", "5-Year Monthly Occupancy"};
  ASSERT_EQ(book.sheet_names(), expected);
  const xlsx::Sheet& sheet = book.sheets[1];
  const TreeTable& tree = *monthly_->tree();
  ASSERT_EQ(tree.column_count(), 2);
  for (const char* ref : {"A1", "B1"}) {
    const xlsx::Cell* heading = sheet.cell(ref);
    ASSERT_NE(heading, nullptr) << ref;
    EXPECT_EQ(heading->value, tree.heading(ref[0] - 'A').toStdString()) << ref;
    EXPECT_TRUE(heading->bold) << ref;
  }
  EXPECT_EQ(sheet.cell("A2"), nullptr);
  EXPECT_EQ(sheet.autofilter, "A1:B1");
  EXPECT_TRUE(sheet.charts.empty());
  EXPECT_EQ(book.sheets.front().at("B2").number(), 0);  // its row count
  EXPECT_EQ(book.sheets[2].charts.size(), 1u);

  struct Case {
    const char* mode;
    const char* box;   // the box it shows, or none
    FileTypes types;  // the save dialog's file types, or none
  };
  const Case cases[] = {
      {"table", "No data to export.", {}},
      {"chart", nullptr, {{"PNG Image", "*.png"}, {"PDF Document", "*.pdf"}, {"All Files", "*.*"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    app().exporter().apply_view(monthly_->key(), c.mode);
    dialogs().save_requests.clear();
    {
      std::lock_guard lock(dialogs().mutex);
      dialogs().boxes.clear();
    }
    dialogs().save_answers.push_back(std::nullopt);  // the dialog is cancelled
    monthly_->export_button()->click();
    drain_events();
    const std::vector<testing::DialogLog::Box> boxes = dialogs().snapshot();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].message, c.box);
      EXPECT_TRUE(dialogs().save_requests.empty());
    } else {
      EXPECT_TRUE(boxes.empty());
      ASSERT_EQ(dialogs().save_requests.size(), 1u);
      FileTypes types = dialogs().save_requests[0].file_types;
      FileTypes expected_types = c.types;
      if (!app().exporter().pdf_available) {
        std::erase(types, std::pair<std::string, std::string>{"PDF Document", "*.pdf"});
        std::erase(expected_types, std::pair<std::string, std::string>{"PDF Document", "*.pdf"});
      }
      EXPECT_EQ(types, expected_types);
    }
    dialogs().save_answers.clear();
  }
}

}  // namespace
}  // namespace corvane
