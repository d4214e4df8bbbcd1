// The application under a comma-decimal locale (a German, French or Russian
// desktop): status and hover texts, chart ticks and a whole headless export
// come out exactly as under the C locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "app/export_all.hpp"
#include "support/app_fixture.hpp"
#include "support/sim_session.hpp"
#include "support/comma_locale.hpp"
#include "views/tabs.hpp"

namespace corvane {
namespace {

using testing_support::CommaLocale;

TEST(CommaLocale, StatusHoverAndTickTextsKeepTheirForms) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << CommaLocale::kMissing;
  EXPECT_EQ(StatusLine::_format_loading_percent(12.25), "Loading: 12.2%");
  EXPECT_EQ(StatusLine::_format_loading_percent(8.3333), "Loading: 8.3%");
  EXPECT_EQ(StatusLine::_format_loading_percent(50.0), "Loading: 50%");
  EXPECT_EQ(ChartServices::_default_hover_formatter(3.14159, 2.5, std::nullopt), "x=3.14\n2.50");
  EXPECT_EQ(ChartServices::_default_hover_formatter(1, 97.125, std::string("Jan 2024")), "Jan 2024\n97.12");
  PreparedHover entry;
  EXPECT_EQ(hover_text(entry, HoverPick{0, 0, 1.5, 2.25}), "x=1.50\n2.25");
  EXPECT_EQ(percent_formatter(1)(97.5), "97.5%");
  EXPECT_EQ(percent_formatter(2)(-0.125), "-0.12%");
  EXPECT_EQ(currency_formatter(2)(-1234.5), "-$1,234.50");
  EXPECT_EQ(plain_formatter(1)(1234567.24), "1,234,567.2");
}

// Keys are bare file names, so the two folders can be matched. Binary mode keeps line endings as
// written.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[entry.path().filename().string()] = s.str();
  }
  return out;
}

class CommaLocaleExport : public testing_support::SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 3;
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    Tunables t = fixed_day_plan_tunables();
    // A resize pass redraws the per-door charts from kept data, under their
    // refresh titles: whether the window's first one lands before or after
    // those stages end must not decide the bytes compared here.
    t.window_resize_debounce_ms = 600'000;
    use_tunables(t);
    dir_ = std::filesystem::temp_directory_path() / ("corvane_comma_locale_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    SimTest::TearDown();
  }

  ExportAllResult export_into(const std::filesystem::path& dir) {
    const ReportCredentials creds{sim().options().client_id, sim().options().client_secret, "acme"};
    return run_export_all(dir.string(), creds, make_tabs, [](const std::string&) {}, [](const std::string&) {});
  }

  std::filesystem::path dir_;
};

// The whole chain: the simulator's replies, parsing, the analytics, the CSV
// and the charts' tick labels.
TEST_F(CommaLocaleExport, WritesTheSameBytesAsUnderTheCLocale) {
  {
    // Only asks whether the locale exists; the block ends it before the plain export runs.
    CommaLocale probe;
    if (!probe.active()) GTEST_SKIP() << CommaLocale::kMissing;
  }
  const ExportAllResult plain = export_into(dir_ / "c");
  ASSERT_EQ(plain.exit_code, 0) << ::testing::PrintToString(plain.failures);

  ExportAllResult comma_result;
  {
    CommaLocale comma;
    comma_result = export_into(dir_ / "comma");
  }
  ASSERT_EQ(comma_result.exit_code, 0) << ::testing::PrintToString(comma_result.failures);

  const auto expected = files_in(dir_ / "c");
  const auto actual = files_in(dir_ / "comma");
  // Two empty folders would pass the loop below without comparing anything.
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name << " differs under the comma locale";
  }
}

}  // namespace
}  // namespace corvane
