// The simulated portfolio reads like a real client's books: every owner has
// a name of its own with no number in it, nearly every property has an
// owner on file, and each account keeps one name, its own, in every report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator.hpp"

namespace corvane::sim {
namespace {

using nlohmann::json;

struct PortfolioCase {
  const char* what;
  std::uint64_t seed;
  int properties;
  int units;
};

// The demo's own size under several seeds, and a small and a large portfolio.
const std::vector<PortfolioCase> kPortfolios = {
    {"the demo", 1, 40, 640},       {"the demo's size, seed 2", 2, 40, 640}, {"the demo's size, seed 7", 7, 40, 640},
    {"the demo's size, seed 29", 29, 40, 640}, {"twelve properties", 3, 12, 0}, {"three hundred properties", 5, 300, 0},
};

// The reports that name owners and accounts, over the last quarter.
class Reports {
 public:
  explicit Reports(const PortfolioCase& c) : sim_(options(c)) {}

  json results(const std::string& report) const {
    const json everything = {{"properties_ids", json::array()}, {"property_groups_ids", json::array()},
                             {"portfolios_ids", json::array()}, {"owners_ids", json::array()}};
    const std::map<std::string, json> payloads = {
        {"property_directory.json", {{"property_visibility", "all"}, {"properties", everything}}},
        {"general_ledger.json",
         {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_and_corporate_entities"},
          {"properties", everything}, {"posted_on_from", "2026-10-01"}, {"posted_on_to", "2026-12-15"}}},
        {"income_register.json",
         {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_and_corporate_entities"},
          {"properties", everything}, {"receipt_date_from", "2026-11-01"}, {"receipt_date_to", "2026-12-15"}}},
        {"expense_register.json",
         {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_and_corporate_entities"},
          {"properties", everything}, {"payment_status", "All"}, {"occurred_on_from", "2026-11-01"},
          {"occurred_on_to", "2026-12-15"}}},
        {"tenant_unpaid_charges_summary.json",
         {{"property_visibility", "all"}, {"properties", everything}, {"tenant_statuses", {"0", "4"}},
          {"occurred_on_to", "2026-12-15"}}},
        {"twelve_month_cash_flow.json",
         {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_only"},
          {"posted_on_from", "2025-12"}, {"posted_on_to", "2026-11"}, {"level_of_detail", "detail_view"},
          {"include_zero_balance_gl_accounts", "1"}}},
    };
    return json::parse(sim_.report_json(report, payloads.at(report).dump())).at("results");
  }

 private:
  static SimOptions options(const PortfolioCase& c) {
    SimOptions o;
    o.today = "2026-12-15";
    o.seed = c.seed;
    o.properties = c.properties;
    o.units = c.units;
    return o;
  }
  Simulator sim_;
};

std::string text_or_empty(const json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  for (char ch : text) {
    if (ch == sep) {
      out.push_back(trimmed(part));
      part.clear();
    } else {
      part.push_back(ch);
    }
  }
  out.push_back(trimmed(part));
  return out;
}

// A directory cell of owner IDs: a bare number or text like "20001, 20008".
std::vector<std::string> owner_ids(const json& cell) {
  if (cell.is_number()) return {std::to_string(cell.get<long long>())};
  return split(cell.get<std::string>(), ',');
}

TEST(PortfolioNames, OwnersAreDistinctPeopleAndCompaniesAndNearlyEveryPropertyHasOne) {
  for (const auto& c : kPortfolios) {
    SCOPED_TRACE(c.what);
    const Reports reports(c);
    std::map<std::string, std::set<std::string>> names_of_id, ids_of_name;
    int without_owner = 0;
    const json directory = reports.results("property_directory.json");
    ASSERT_EQ(directory.size(), static_cast<std::size_t>(c.properties));
    for (const auto& row : directory) {
      SCOPED_TRACE(row.dump());
      if (row.at("owners").is_null()) {
        EXPECT_TRUE(row.at("owner_i_ds").is_null());
        ++without_owner;
        continue;
      }
      // Owners are listed with ", " between them: a name never holds a comma.
      const std::vector<std::string> ids = owner_ids(row.at("owner_i_ds"));
      const std::vector<std::string> names = split(row.at("owners").get<std::string>(), ',');
      ASSERT_EQ(ids.size(), names.size());
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "an owner listed twice";
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name listed twice";
      for (std::size_t k = 0; k < ids.size(); ++k) {
        names_of_id[ids[k]].insert(names[k]);
        ids_of_name[names[k]].insert(ids[k]);
      }
    }
    EXPECT_LE(without_owner, 2);
    EXPECT_GE(names_of_id.size(), static_cast<std::size_t>(std::min(c.properties, 8) / 2)) << "a handful of owners";
    for (const auto& [name, ids] : ids_of_name) {
      EXPECT_EQ(ids.size(), 1u) << "\"" << name << "\" names " << ids.size() << " owners";
      EXPECT_FALSE(name.empty());
      EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](unsigned char ch) { return std::isdigit(ch); }))
          << "\"" << name << "\"";
    }
    for (const auto& [id, names] : names_of_id) EXPECT_EQ(names.size(), 1u) << "owner " << id;

    // Distributions and contributions in the ledger name the directory's owners.
    for (const auto& row : reports.results("general_ledger.json")) {
      if (text_or_empty(row, "party_type") != "Owner" || !row.at("party_id").is_number()) continue;
      const std::string id = std::to_string(row.at("party_id").get<long long>());
      ASSERT_TRUE(names_of_id.count(id)) << row.dump();
      EXPECT_EQ(names_of_id[id], std::set<std::string>{text_or_empty(row, "party_name")}) << row.dump();
    }
  }
}

// "4105 - Rent Income" -> {"4105", "Rent Income"}; a name without a code
// keeps an empty code.
std::pair<std::string, std::string> code_and_name(const std::string& number, const std::string& name) {
  if (!number.empty()) {
    const std::string prefix = number + " - ";
    return {number, name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name};
  }
  const auto dash = name.find(" - ");
  const bool coded = dash != std::string::npos && dash > 0 &&
                     std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash),
                                 [](unsigned char ch) { return std::isdigit(ch) || ch == '-'; });
  if (coded) return {name.substr(0, dash), name.substr(dash + 3)};
  return {"", name};
}

TEST(PortfolioNames, EveryAccountKeepsOneNameOfItsOwnAcrossTheReports) {
  struct Source {
    const char* report;
    const char* name_key;
  };
  const std::vector<Source> sources = {
      {"general_ledger.json", "account_name"},      {"income_register.json", "account_name"},
      {"expense_register.json", "account_name"},    {"tenant_unpaid_charges_summary.json", "account_name"},
      {"twelve_month_cash_flow.json", "account_name"}, {"twelve_month_cash_flow.json", "name"},
  };
  for (const auto& c : kPortfolios) {
    SCOPED_TRACE(c.what);
    const Reports reports(c);
    std::map<std::string, std::set<std::string>> names_of_code, codes_of_name;
    std::set<std::string> uncoded;
    for (const auto& s : sources) {
      SCOPED_TRACE(s.report);
      for (const auto& row : reports.results(s.report)) {
        const std::string text = text_or_empty(row, s.name_key);
        if (text.empty()) continue;
        const auto [code, name] = code_and_name(text_or_empty(row, "account_number"), text);
        if (code.empty()) {
          uncoded.insert(name);
          continue;
        }
        names_of_code[code].insert(name);
        codes_of_name[name].insert(code);
      }
    }
    ASSERT_GE(names_of_code.size(), 30u) << "the management company's and the properties' charts, nearly whole";
    for (const auto& [code, names] : names_of_code) {
      EXPECT_EQ(names.size(), 1u) << "account " << code << " goes by " << names.size() << " names";
    }
    for (const auto& [name, codes] : codes_of_name) {
      EXPECT_EQ(codes.size(), 1u) << "\"" << name << "\" names " << codes.size() << " accounts: " << *codes.begin()
                                  << " and " << *codes.rbegin();
    }
    // Reports that give the name alone use a name some account carries.
    for (const auto& name : uncoded) EXPECT_TRUE(codes_of_name.count(name)) << "\"" << name << "\"";
  }
}

}  // namespace
}  // namespace corvane::sim
