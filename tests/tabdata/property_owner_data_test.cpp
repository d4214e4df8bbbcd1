/*
 * Runs load_perdoor_noi against the simulator and checks three things: the requests it sends, the
 * progress it reports and the frames it returns. The fixture fixes the date, gathers what the run
 * hooks report in two vectors and reads the requests back from the simulator's log. Expected money
 * totals are summed from the simulator's own register replies, so no amounts are written into the
 * tests. The last test feeds owner_selector_properties small hand-written frames and needs no
 * simulator.
 */
#include "tabdata/property_owner_data.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "services/errors.hpp"
#include "support/sim_session.hpp"
#include "services/value_helpers.hpp"
#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::RecordingTransport;
using testing_support::SimTest;
using testing_support::frame_of;
using testing_support::texts_of;

class OwnerDataTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // With the date fixed, the year 2024 and the range 2024-01-01 to 2024-05-15 can be expected as
    // constants.
    set_today(2024, 5, 15);  // the simulator's today
  }
  ReportCredentials creds() const { return {"sim-client-id", "sim-client-secret", "acme"}; }

  // The lambdas capture this and append to the fixture's vectors. A step of 0 with total 3 is kept
  // as "0/3", and a step of 1 without a total as "1".
  RunHooks hooks() {
    return {[this](const std::string& s) { statuses.push_back(s); },
            [this](double done, std::optional<double> total) {
              steps.push_back(std::to_string(static_cast<int>(done)) +
                              (total ? "/" + std::to_string(static_cast<int>(*total)) : ""));
            }};
  }

  std::vector<std::string> endpoints() const {
    std::vector<std::string> out;
    // Keeps what follows the last slash. A path without one is kept whole, since npos + 1 wraps to
    // 0.
    for (const auto& r : log()) out.push_back(r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

  // The register's amounts summed over rows that name a unit.
  static double unit_total(const std::string& reply, const char* column) {
    double sum = 0;
    // The parsed reply needs a name of its own, because the loop below walks a reference into it.
    const Json parsed = Json::parse(reply);
    for (const auto& row : parsed["results"])
      if (row.contains("unit_id") && !row["unit_id"].is_null()) sum += _parse_amount(row[column].get<std::string>());
    return sum;
  }

  std::vector<std::string> statuses;
  std::vector<std::string> steps;
};

TEST_F(OwnerDataTest, DirectoryPagesThenOneRequestPerRegisterForTheYearSoFar) {
  const PerDoorNoiOutcome out = load_perdoor_noi(creds(), nullptr, hooks());
  ASSERT_EQ(out.kind, PerDoorNoiOutcome::Kind::Computed);
  EXPECT_EQ(out.year, 2024);

  // Rounds up at ten units a page: 20 units give 29 / 10 = 2 pages, 21 give 30 / 10 = 3.
  const int pages = (sim().unit_count() + 9) / 10;
  std::vector<std::string> expected(static_cast<std::size_t>(pages), "unit_directory.json");
  expected.push_back("income_register.json");
  expected.push_back("expense_register.json");
  EXPECT_EQ(endpoints(), expected);
  // The directory requests take log entries 0 to pages - 1, so the entry at index pages is the
  // income register.
  const Json income_payload = Json::parse(log()[static_cast<std::size_t>(pages)].body);
  EXPECT_EQ(income_payload["receipt_date_from"], "2024-01-01");
  EXPECT_EQ(income_payload["receipt_date_to"], "2024-05-15");
  const Json expense_payload = Json::parse(log().back().body);
  EXPECT_EQ(expense_payload["occurred_on_from"], "2024-01-01");
  EXPECT_EQ(expense_payload["occurred_on_to"], "2024-05-15");

  EXPECT_EQ(statuses, (std::vector<std::string>{"Fetching Unit Directory\xE2\x80\xA6", "Fetching Income Register\xE2\x80\xA6",
                                                "Fetching Expense Register\xE2\x80\xA6"}));
  // Only the first step carries the total. The steps count reports, not requests, so the number of
  // directory pages does not change them.
  EXPECT_EQ(steps, (std::vector<std::string>{"0/3", "1", "2", "3"}));

  // Every door is a unit of the directory, and the doors carry the
  // registers' unit-level money, property-level bills left out.
  const ReportFrame& f = out.perdoor;
  ASSERT_GT(f.rows(), 0u);
  EXPECT_LE(f.rows(), static_cast<std::size_t>(sim().unit_count()));
  double income = 0, expenses = 0;
  for (std::size_t i = 0; i < f.rows(); ++i) {
    EXPECT_FALSE(f.col("unit_label").text_of(i).empty()) << i;
    EXPECT_FALSE(f.col("property_id").is_missing(i)) << i;
    income += f.col("income").number(i);
    expenses += f.col("expenses").number(i);
  }
  // The payload the loader sent is reused, so both sums cover the same dates. Half a cent absorbs
  // floating-point rounding.
  EXPECT_NEAR(income, unit_total(sim().report_json("income_register.json", income_payload.dump()), "receipt_amount"),
              0.005);
  EXPECT_NEAR(expenses, unit_total(sim().report_json("expense_register.json", expense_payload.dump()), "amount"), 0.005);

  ASSERT_TRUE(out.selector_source);
  EXPECT_EQ(out.selector_source->rows(), static_cast<std::size_t>(sim().property_count()));
  EXPECT_EQ(out.unit_directory.rows(), static_cast<std::size_t>(sim().unit_count()));
}

TEST_F(OwnerDataTest, CancelledAfterTheFirstPageStopsWithoutAResult) {
  auto cancel = std::make_shared<CancelFlag>();
  auto recording = std::make_shared<RecordingTransport>(make_curl_transport());
  // The lambda shares ownership of the flag, so the flag lives as long as the transport keeps the
  // callback. It is set once the first answer is in, before the loader can ask for more.
  recording->after_answer = [cancel](std::size_t, const HttpResponse&) { cancel->set(); };
  set_default_transport(recording);
  const PerDoorNoiOutcome out = load_perdoor_noi(creds(), cancel.get(), hooks());
  EXPECT_EQ(out.kind, PerDoorNoiOutcome::Kind::Cancelled);
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"unit_directory.json"}));
  EXPECT_EQ(statuses.back(), "Cancelled.");
  EXPECT_EQ(out.perdoor.rows(), 0u);
}

TEST_F(OwnerDataTest, ABadReplyPropagates) {
  sim::Fault bad;
  bad.malformed_json = true;
  // The fault sits on the last of the three reports, so the run fails after two good ones. The
  // error leaves as an exception and not as an outcome kind.
  sim().set_fault("expense_register.json", bad);
  EXPECT_THROW(load_perdoor_noi(creds(), nullptr, hooks()), DecodeError);
}

// The selector's candidates: an entry with neither ID nor name shares the
// name "(Unknown)" (and so one key); one with an ID keeps its own, even empty.
TEST(OwnerSelectorProperties, EntriesWithoutIdOrNameAreUnknown) {
  // No frame gives no result, while a frame without rows gives a result without rows.
  EXPECT_FALSE(owner_selector_properties(std::nullopt));
  EXPECT_EQ(owner_selector_properties(ReportFrame())->rows(), 0u);
  const auto out = owner_selector_properties(frame_of(R"J([
      {"property_id": 5, "property_name": "Elm Court"},
      {"property_id": null, "property_name": ""},
      {"property_id": 7, "property_name": ""},
      {"property_id": null, "property_name": "Oak Row"}])J"));
  ASSERT_TRUE(out);
  const std::vector<std::string> names = {"Elm Court", "(Unknown)", "", "Oak Row"};
  EXPECT_EQ(texts_of(out->col("property_name")), names);
  EXPECT_EQ(texts_of(out->col("property_label")), names);
}

}  // namespace
}  // namespace corvane
