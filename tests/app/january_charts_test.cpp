// The first week of January, when the new year has one Sunday, no completed
// month and a few applications: every exported chart shows something, a
// series or words that say why it has none.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "support/app_fixture.hpp"
#include "support/chart_checks.hpp"
#include "support/sim_session.hpp"
#include "views/tabs.hpp"

namespace corvane {
namespace {

using testing_support::pixels_like;
using testing_support::SimTest;
using testing_support::x_tick_texts;

// The blank chart's words are drawn in this grey.
const QColor kMessageGrey("#666666");

// A series: some pixels of a colour far from grey.
bool shows_a_series(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) return true;
    }
  return false;
}

// Words in the middle of the chart: grey text in its middle third.
bool shows_a_message(const QImage& img) {
  const QRect middle(img.width() / 4, img.height() / 3, img.width() / 2, img.height() / 3);
  return pixels_like(img, kMessageGrey, 12, middle) > 40;
}

class JanuaryCharts : public SimTest {
 public:
  static void SetUpTestSuite() { start_sim_on("2027-01-04", 6); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    use_window_plan_tunables({2027, 1, 4, 9, 0, 0, 0});
    ASSERT_TRUE(files_.isValid());
    dir_ = files_.path().toStdString();
  }
  static ViewExportTarget target(App& app, const std::string& key) {
    for (const ViewExportTarget& t : app.export_targets())
      if (t.key == key) return t;
    ADD_FAILURE() << "no view " << key;
    return {};
  }
  QImage exported(const ViewExportTarget& t) const {
    return QImage((dir_ / t.png_name).string().c_str()).convertToFormat(QImage::Format_RGB32);
  }

  QTemporaryDir files_;
  std::filesystem::path dir_;
};

TEST_F(JanuaryCharts, NoExportedChartIsBlankWithoutSayingWhy) {
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ASSERT_EQ(run.write_files(dir_.string(), {}).exit_code, 0);
  App& app = run.app();

  for (const ViewExportTarget& t : app.export_targets()) {
    const QImage png = exported(t);
    ASSERT_FALSE(png.isNull()) << t.png_name;
    EXPECT_TRUE(shows_a_series(png) || shows_a_message(png)) << t.png_name << " is blank without saying why";
  }

  // The week that has ended: its point, as a dot in the weekly colour.
  EXPECT_GT(pixels_like(exported(target(app, "weekly")), QColor("#9467bd"), 40), 20) << "the one week is not drawn";
  // No completed month: the monthly view's own words.
  const ViewExportTarget monthly = target(app, "monthly");
  EXPECT_TRUE(shows_a_message(exported(monthly)));
  EXPECT_EQ(monthly.canvas->figure()->axes().texts(), std::vector<std::string>{"No completed months for that year."});

  // The few days of applications: date ticks that never repeat.
  for (const auto& [key, title] : {std::pair<std::string, std::string>{"leasing_time", "Approval Date"},
                                   {"leasing_conversion", "Decision Date"}}) {
    const ViewExportTarget t = target(app, key);
    const std::vector<std::string> ticks = x_tick_texts(*t.canvas->figure(), title);
    EXPECT_GE(ticks.size(), 2u) << key;
    EXPECT_EQ(std::set<std::string>(ticks.begin(), ticks.end()).size(), ticks.size())
        << key << ": " << ::testing::PrintToString(ticks);
  }
}

// "Current Year" in January holds January alone: the table shows it, and so
// does the exported chart, as one dot of the cash flow line.
TEST_F(JanuaryCharts, CashFlowOfTheYearThatHasJustBegunShowsJanuary) {
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  App& app = run.app();
  auto* range = app.findChild<QComboBox*>(QStringLiteral("cbo_cash_range"));
  ASSERT_NE(range, nullptr);
  range->setCurrentText(QStringLiteral("Current Year"));
  emit range->textActivated(range->currentText());
  // The kept rows of last year cover none of this year's months: the year
  // is fetched.
  const auto january_amounts = [&] {
    for (const auto& row : target(app, "mgmt_cash").tree->cell_texts())
      if (row.size() > 1 && !row[1].empty()) return true;
    return false;
  };
  ASSERT_TRUE(testing::run_until(january_amounts)) << "the table shows no amount for January";
  const ViewExportTarget cash = target(app, "mgmt_cash");
  EXPECT_EQ(cash.png_name, "cash_flow_2027-01_to_2027-12.png");
  ASSERT_EQ(run.write_files(dir_.string(), {}).exit_code, 0);
  const QImage png = exported(cash);
  EXPECT_GT(pixels_like(png, QColor("#4C72B0"), 40), 20) << "January is not drawn";
}

}  // namespace
}  // namespace corvane
