/*
 * Builds the rows of a property-management report API as JSON text from an in-memory portfolio. A
 * report kind and a JSON payload enter at rows() or page(); the payload readers turn fields into
 * filters or throw BadRequest, and a report function then walks units, properties, tenancies or
 * months and writes one JSON object per row. Details the portfolio does not hold are drawn from
 * hashes of its seed, a tag and the row's identity, so running a report again for a later page
 * needs no stored state. The general ledger differs: its rows are computed from their index, so a
 * page resumes at an index without building the rows before it.
 */
#include "sim_reports.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace corvane::sim::detail {
namespace {

using nlohmann::json;

// ---- Catalogue ------------------------------------------------------------

std::vector<EndpointInfo> make_catalogue() {
  using K = ReportKind;
  // Names that share a kind run the same report. The last number is 0 for the first name of a kind
  // and counts up for its further names: CashFlow has five names, numbered 0 to 4. A new alias
  // needs the next free number of its kind, and a new kind also needs a case in
  // ReportEngine::rows.
  return {
      {"occupancy_summary.json", K::OccupancySummary, false, 0},
      {"unit_directory.json", K::UnitDirectory, true, 0},
      {"income_register.json", K::IncomeRegister, false, 0},
      {"expense_register.json", K::ExpenseRegister, false, 0},
      {"general_ledger.json", K::GeneralLedger, true, 0},
      {"tenant_unpaid_charges_summary.json", K::UnpaidCharges, false, 0},
      {"property_directory.json", K::PropertyDirectory, true, 0},
      {"rent_roll.json", K::RentRoll, false, 0},
      {"delinquency.json", K::Delinquency, false, 0},
      {"lease_expiration_summary.json", K::LeaseExpirationSummary, false, 0},
      {"work_order.json", K::WorkOrders, false, 0},
      {"rental_applications.json", K::RentalApplications, true, 0},
      {"lease_expirations_detail.json", K::LeaseExpirationDetail, false, 0},
      {"lease_expiration_details.json", K::LeaseExpirationDetail, false, 1},
      {"lease_expiration_detail.json", K::LeaseExpirationDetail, false, 2},
      {"twelve_month_cash_flow.json", K::CashFlow, false, 0},
      {"cash_flow_12_month.json", K::CashFlow, false, 1},
      {"cash_flow_12_months.json", K::CashFlow, false, 2},
      {"cash_flow.json", K::CashFlow, false, 3},
      {"cash_flow_12_month_report.json", K::CashFlow, false, 4},
  };
}

// ---- Accounts ---------------------------------------------------------------

struct Account {
  std::string_view number;
  std::string_view name;
  // The ledger's account filter ends up comparing this ID alone, so it has to stay unique across
  // the four account tables below, not just within one of them.
  int gl_id;
  // Chooses the ledger column: ledger_write posts the amount to credit when true and to debit when
  // false. It follows the posting side rather than profit, which is why Owner Contribution is true
  // and Owner Distribution is false.
  bool income;
  // Relative chance of being drawn, not a percentage. A pick takes a hash modulo the sum of the
  // table's weights, so raising one weight shrinks the share of the others: Rent Income has 40 of
  // the 80 in kPropAccounts, half the draws.
  int weight;
};

// Accounts for the management company's own ledger rows booked against a managed property.
// ledger_meta draws from this table for 65 in 100 of those rows and from kMgmtExpense for the
// rest.
constexpr std::array<Account, 13> kMgmtIncome = {{
    {"4050-10", "Management Fee Revenue", 501, true, 30},
    {"4000-30", "Leasing Fee", 502, true, 6},
    {"4000-35", "Marketing Fee", 503, true, 2},
    {"4000-20", "Admin Fee", 504, true, 4},
    {"4200-10", "Renewal Fee - Owner", 505, true, 4},
    {"4100-10", "Eviction Protection Revenue", 506, true, 3},
    {"4300-50", "HVAC Revenue", 507, true, 3},
    {"4300-65", "Plumbing Revenue", 508, true, 3},
    {"4400-30", "Cleaning Revenue - In House", 509, true, 2},
    {"4700-10", "Application Fee", 510, true, 4},
    {"4800-15", "Late Fee (System)", 511, true, 4},
    {"4750-35", "Convenience Fee", 512, true, 2},
    {"4900-10", "Renewal Fee - Tenant", 513, true, 2},
}};
constexpr std::array<Account, 8> kMgmtExpense = {{
    {"5300-50", "Cost of Svs - HVAC", 601, false, 4},
    {"5300-65", "Cost of Svs - Plumbing", 602, false, 4},
    {"5000-30", "Cost of Svs - Leasing Fee", 603, false, 3},
    {"5000-35", "Cost of Svs - Marketing", 604, false, 3},
    {"5350-40", "Cost of Svs - Landscaping Yard Care", 605, false, 2},
    {"5100-10", "Cost of Svs - Eviction Protection", 606, false, 2},
    {"5200-10", "Cost of Svs - Renewal Fee - Owner", 607, false, 2},
    {"5300-300", "Cost of Svs - Cleaning", 608, false, 2},
}};
// Accounts for the company rows that concern no managed property. The expenses here are paired in
// ledger_write with one of the last three vendors, while the income line names the company itself
// as the party.
constexpr std::array<Account, 4> kCorpOther = {{
    {"6010", "Office Rent", 701, false, 3},
    {"6200", "Payroll", 702, false, 5},
    {"6310", "Software Subscriptions", 703, false, 2},
    {"4690-10", "Interest Income", 704, true, 1},
}};
// ledger_write compares these numbers as text to choose the amount and the party. A number added
// here without a branch there falls through to the general amount range and a repair vendor, and
// its unit is written as null.
constexpr std::array<Account, 13> kPropAccounts = {{
    {"4105", "Rent Income", 101, true, 40},
    {"4110", "Late Fees", 102, true, 4},
    {"4120", "Utility Reimbursement", 103, true, 4},
    {"6100", "Repairs", 104, false, 8},
    {"6120", "Landscaping", 105, false, 3},
    {"6210", "Utilities - Water", 106, false, 4},
    {"6220", "Utilities - Electric", 107, false, 3},
    {"6510", "Management Fees", 108, false, 6},
    {"6520", "Leasing Fees", 109, false, 2},
    {"6610", "Insurance", 110, false, 1},
    {"6710", "Property Taxes", 111, false, 1},
    {"3200", "Owner Distribution", 112, false, 3},
    {"3300", "Owner Contribution", 113, true, 1},
}};

template <std::size_t N>
const Account& weighted(const std::array<Account, N>& table, std::uint64_t h) {
  // Weighted draw: the hash is reduced below the total weight, then weights are taken off until
  // the remainder fits. With weights 4, 4, 3, 3, 2, 2, 2, 2 the total is 22; a remainder of 9
  // becomes 5, then 1, and 1 is below 3, so the third account is returned.
  int total = 0;
  for (const auto& a : table) total += a.weight;
  int r = static_cast<int>(h % static_cast<std::uint64_t>(total));
  for (const auto& a : table) {
    if (r < a.weight) return a;
    r -= a.weight;
  }
  // With positive weights the loop has already returned, since the remainder starts below the
  // total. This line gives the function a value on the remaining path.
  return table[0];
}

struct Vendor {
  std::string_view name;
  int id;
};
// Vendors are chosen by position, so the order is part of the contract: 0 to 2 and 8 do repairs, 3
// landscaping, 4 water, 5 electricity, 6 insurance, 7 property tax, and 9 to 11 the company's
// rent, payroll and software. Add new ones at the end; inserting one in the middle silently moves
// bills to other payees.
constexpr std::array<Vendor, 12> kVendors = {{
    {"Ace Plumbing", 50011},         {"Bright Electric", 50012},     {"CoolAir HVAC", 50013},
    {"Green Lawn Care", 50014},      {"City Water Utility", 50015},  {"Metro Power & Light", 50016},
    {"Shield Insurance Co", 50017},  {"County Tax Collector", 50018}, {"Handy Hands Repair", 50019},
    {"Office Park Landlord", 50020}, {"PayFlow Payroll", 50021},     {"CloudDesk Software", 50022},
}};

constexpr std::array<std::string_view, 12> kMonthAbbr = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1234 -> "1,234".
std::string grouped_int(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come form whole groups of three. For 1234567
    // that is before index 1 (6 left) and index 4 (3 left), giving 1,234,567. The sign is kept out
    // of the digits so that it does not shift the groups.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

std::string month_label(Day day) {
  const Ymd ymd = civil_from_days(day);
  return std::string(kMonthAbbr[static_cast<std::size_t>(ymd.m - 1)]) + " " + std::to_string(ymd.y);
}

// ---- Payload reading ---------------------------------------------------------

std::optional<std::string> opt_text(const json& p, const char* key) {
  // A missing key and an explicit null mean the same to the readers: not given. Integers and
  // booleans are accepted as their text, so 1, true and "1" all reach flag_or as "1"; fractions,
  // lists and objects are refused.
  const auto it = p.find(key);
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_boolean()) return std::string(it->get<bool>() ? "1" : "0");
  throw BadRequest(std::string("'") + key + "' must be text");
}

// Keeps "not given" (nullopt) apart from "given but empty" (an empty vector). tenant_status_codes
// depends on the difference: a missing list means the default codes, while an empty one selects no
// tenants.
std::optional<std::vector<std::string>> opt_list(const json& p, const char* key) {
  const auto it = p.find(key);
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw BadRequest(std::string("'") + key + "' must be a list");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    else if (v.is_number_integer()) out.push_back(std::to_string(v.get<long long>()));
    else throw BadRequest(std::string("'") + key + "' must hold text values");
  }
  return out;
}

std::string trim(std::string_view s) {
  // Narrows the window from both ends; text that is all blanks ends with a equal to b and gives an
  // empty string. The casts to unsigned char matter because isspace is undefined for negative char
  // values, which non-ASCII text can hold.
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

Day date_or(const json& p, const char* key, Day fallback) {
  const auto text = opt_text(p, key);
  // Blank text counts as not given and yields the fallback, but text that does not parse is an
  // error. A mistyped date therefore fails the request instead of quietly widening the range to
  // the default.
  if (!text || trim(*text).empty()) return fallback;
  const auto day = parse_iso_date(trim(*text));
  if (!day) throw BadRequest(std::string("'") + key + "' must be a date as YYYY-MM-DD, got '" + *text + "'");
  return *day;
}

// Same rules as date_or for a YYYY-MM value. The result is a Day, so callers that need the end of
// the month have to extend it themselves, as lease_expiration_detail does with last_of_month.
Day month_or(const json& p, const char* key, Day fallback) {
  const auto text = opt_text(p, key);
  if (!text || trim(*text).empty()) return fallback;
  const auto day = parse_iso_month(trim(*text));
  if (!day) throw BadRequest(std::string("'") + key + "' must be a month as YYYY-MM, got '" + *text + "'");
  return *day;
}

bool flag_or(const json& p, const char* key, bool fallback) {
  const auto text = opt_text(p, key);
  if (!text) return fallback;
  const std::string v = lower(trim(*text));
  if (v == "1" || v == "true") return true;
  // Blank text means false here even when the fallback is true; the fallback applies just to a
  // missing or null key. This differs from date_or and month_or, where blank text also takes the
  // fallback.
  if (v == "0" || v == "false" || v.empty()) return false;
  throw BadRequest(std::string("'") + key + "' must be \"0\" or \"1\"");
}

// Whether the visibility lets anything through.
bool visible(const json& p, const char* key) {
  // Returns a yes or no for the whole report, not a per-row filter: callers give back no rows at
  // all on false. An unknown word throws, so it is not mistaken for "show everything".
  const auto text = opt_text(p, key);
  if (!text) return true;
  const std::string v = lower(trim(*text));
  if (v.empty() || v == "active" || v == "all") return true;
  if (v == "inactive" || v == "hidden") return false;
  throw BadRequest(std::string("'") + key + "' must be one of active, inactive, all");
}

// The properties filter: property_id list, sorted; empty means all.
std::vector<int> property_filter(const json& p) {
  const auto it = p.find("properties");
  if (it == p.end() || it->is_null()) return {};
  if (!it->is_object()) throw BadRequest("'properties' must be an object");
  for (const char* key : {"property_groups_ids", "portfolios_ids", "owners_ids"}) {
    if (it->contains(key) && !(*it)[key].is_array() && !(*it)[key].is_null()) {
      throw BadRequest(std::string("'properties.") + key + "' must be a list");
    }
  }
  const auto ids = opt_list(*it, "properties_ids");
  std::vector<int> out;
  if (!ids) return out;
  for (const auto& text : *ids) {
    const std::string t = trim(text);
    // IDs must be plain digits, at most nine of them. The length limit keeps stoi from overflowing
    // a 32-bit int, since 999999999 still fits, and the digit test rules out signs, so no negative
    // ID gets through.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw BadRequest("'properties.properties_ids' must hold property IDs, got '" + text + "'");
    }
    out.push_back(std::stoi(t));
  }
  // Sorting is needed twice over: unique drops just neighbouring duplicates, and ledger_query
  // later runs binary_search on this list to look for the corporate entity.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Per property index: whether the filter keeps it.
std::vector<char> property_mask(const Portfolio& pf, const std::vector<int>& ids) {
  // An empty ID list selects every property. Otherwise the mask starts at zero and known IDs
  // switch their property on; unknown IDs are skipped without an error, so a list of nothing but
  // unknown IDs yields an empty report rather than a full one.
  std::vector<char> mask(pf.properties.size(), ids.empty() ? 1 : 0);
  for (int id : ids) {
    const int index = pf.property_index(id);
    if (index >= 0) mask[static_cast<std::size_t>(index)] = 1;
  }
  return mask;
}

// 0 both, 1 properties only, 2 corporate entities only.
int combination_of(const json& p, int fallback) {
  // The caller supplies the fallback because the reports differ in their default: the ledger
  // passes 0 and shows both kinds, while the income and expense registers pass 1 and show
  // properties alone.
  const auto text = opt_text(p, "property_corporate_entity_combination");
  if (!text || trim(*text).empty()) return fallback;
  const std::string v = lower(trim(*text));
  if (v == "properties_only") return 1;
  if (v == "corporate_entities_only") return 2;
  if (v == "properties_and_corporate_entities" || v == "all" || v == "both") return 0;
  throw BadRequest("'property_corporate_entity_combination' must be properties_only, corporate_entities_only "
                   "or properties_and_corporate_entities");
}

std::vector<std::string> columns_of(const json& p) {
  return opt_list(p, "columns").value_or(std::vector<std::string>{});
}

// ---- Row helpers -------------------------------------------------------------

void put_property(JsonRow& r, const Property& p) {
  r.str("property", p.label()).str("property_name", p.name).num("property_id", p.id);
}

void put_unit(JsonRow& r, const Unit& u) { r.str("unit", u.label).num("unit_id", u.id); }

// Closes the JSON object and hands its text over. The row writes into s, so finish() has to run
// before the move, and s is empty or unspecified afterwards. The explicit move is needed because s
// is a reference parameter, which a plain return would copy.
std::string finish(std::string& s, JsonRow& r) {
  r.finish();
  return std::move(s);
}

// A date-time text in one of the shapes AppFolio replies mix.
std::string mixed_datetime(Day day, int minutes, std::uint64_t h) {
  // h % 4 picks the shape. For 5 March 2024 and minute 545 the shapes are 2024-03-05, a UTC form
  // starting 2024-03-05T09:05, 2024-03-05T09:05:00-05:00 and 03/05/2024. Callers that must keep
  // the time of day pass 1 or 2, because shapes 0 and 3 drop it. minutes counts from midnight and
  // must stay below 1440.
  const Ymd ymd = civil_from_days(day);
  char buf[64];
  switch (h % 4) {
    case 0:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", ymd.y, ymd.m, ymd.d);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", ymd.y, ymd.m, ymd.d, minutes / 60,
                    minutes % 60, static_cast<int>(h >> 8) % 60);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:00-05:00", ymd.y, ymd.m, ymd.d, minutes / 60,
                    minutes % 60);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", ymd.m, ymd.d, ymd.y);
  }
  return buf;
}

}  // namespace

const std::vector<EndpointInfo>& endpoint_catalogue() {
  // Built once on first use, and later calls return the same vector. find_endpoint hands out
  // pointers into it, which stay valid because nothing changes the catalogue afterwards.
  static const std::vector<EndpointInfo> catalogue = make_catalogue();
  return catalogue;
}

// Exact, case-sensitive match on the full name including ".json". An unknown name gives nullptr,
// for callers that want to answer it themselves; known_endpoint is the variant that throws.
const EndpointInfo* find_endpoint(std::string_view name) {
  for (const auto& e : endpoint_catalogue()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

const EndpointInfo& known_endpoint(const std::string& name) {
  const EndpointInfo* e = find_endpoint(name);
  if (e == nullptr) throw std::invalid_argument("corvane-sim: unknown report endpoint '" + name + "'");
  return *e;
}

ReportEngine::ReportEngine(const Portfolio& portfolio, std::size_t ledger_rows) : pf_(portfolio) {
  ledger_first_ = pf_.history_start;
  // Counts both the first day and today, hence the + 1. The minimum of 1 keeps the later divisions
  // by ledger_days_ valid even when the history starts after today.
  ledger_days_ = std::max<Day>(1, pf_.today - pf_.history_start + 1);
  // Zero rows asked for means a size that follows the portfolio. With 730 days, 100 units and 20
  // properties: 730 / 30 + 1 = 25 months, times 150 + 120 = 270 rows a month, gives 6750 rows.
  if (ledger_rows == 0) {
    const std::uint64_t months = static_cast<std::uint64_t>(ledger_days_) / 30 + 1;
    ledger_rows = static_cast<std::size_t>(months * (pf_.units.size() * 3 / 2 + pf_.properties.size() * 6));
  }
  ledger_rows_ = ledger_rows;
  unit_property_.reserve(pf_.units.size());
  // A flat copy with the same indexing as pf_.units. ledger_meta tests a candidate row's property
  // through it for every index it scans, without touching the much larger Unit records.
  for (const auto& u : pf_.units) unit_property_.push_back(u.property);
}

// ============================================================================
// General ledger
// ============================================================================

Day ReportEngine::ledger_day(std::uint64_t i) const {
  // Spreads the rows evenly over the days in index order, so dates never go backwards as i grows;
  // first_index_on relies on that. With 25 rows over 10 days, row 7 falls on day 7 * 10 / 25 = 2
  // after the start. ledger_rows_ must not be zero, which ledger_page ensures by returning early
  // for an empty portfolio.
  return ledger_first_ + static_cast<Day>(i * static_cast<std::uint64_t>(ledger_days_) / ledger_rows_);
}

// Reads the payload once into a form the row loop can test cheaply. The same payload and day have
// to give the same query, because each page of a ledger reply parses it anew.
LedgerQuery ReportEngine::ledger_query(const json& p, Day today) const {
  LedgerQuery q;
  q.none_visible = !visible(p, "property_visibility");
  q.combination = combination_of(p, 0);
  q.property_ids = property_filter(p);
  q.from = date_or(p, "posted_on_from", ledger_first_);
  q.to = date_or(p, "posted_on_to", today);
  if (q.to < q.from) throw BadRequest("'posted_on_to' is before 'posted_on_from'");
  q.accounts = opt_list(p, "gl_account_ids").value_or(std::vector<std::string>{});
  for (auto& a : q.accounts) a = trim(a);
  q.columns = columns_of(p);
  // The mask is left empty when no property filter was given, and ledger_meta reads an empty mask
  // as "keep all". The corporate entity is not in the property list, so whether its ID was asked
  // for is recorded in a flag of its own.
  if (!q.property_ids.empty()) {
    q.property_mask = property_mask(pf_, q.property_ids);
    q.corporate_entity_selected =
        std::binary_search(q.property_ids.begin(), q.property_ids.end(), pf_.corporate_entity_id);
  }
  // An account can be named by its number or by its ID as text, so "4105" and "101" both select
  // Rent Income. The match is exact on the trimmed text.
  const auto keep = [&](const Account& a) {
    const std::string gl = std::to_string(a.gl_id);
    for (const auto& x : q.accounts) {
      if (x == a.number || x == gl) return true;
    }
    return false;
  };
  // Turns the requested texts into IDs across all four tables, so the row loop compares integers.
  // If nothing matches, gl_ids stays empty while accounts does not, and ledger_meta then rejects
  // every row instead of treating the filter as absent.
  for (const auto* table : {kMgmtIncome.data(), kMgmtExpense.data(), kCorpOther.data(), kPropAccounts.data()}) {
    const std::size_t n = table == kMgmtIncome.data()    ? kMgmtIncome.size()
                          : table == kMgmtExpense.data() ? kMgmtExpense.size()
                          : table == kCorpOther.data()   ? kCorpOther.size()
                                                         : kPropAccounts.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (keep(table[k])) q.gl_ids.push_back(table[k].gl_id);
    }
  }
  return q;
}

// The inverse of ledger_day: the first row dated on or after a day, found by rounding k * n / d
// up. With 25 rows over 10 days, day 2 gives (50 + 9) / 10 = 5; row 5 is on day 2 and row 4 still
// on day 1. Days before the start give 0 and days past the end give the row count.
std::uint64_t ReportEngine::first_index_on(Day day) const {
  const std::int64_t k = static_cast<std::int64_t>(day) - ledger_first_;
  if (k <= 0) return 0;
  const std::uint64_t n = ledger_rows_;
  const std::uint64_t d = static_cast<std::uint64_t>(ledger_days_);
  const std::uint64_t i = (static_cast<std::uint64_t>(k) * n + d - 1) / d;
  return std::min(i, n);
}

std::uint64_t ReportEngine::ledger_begin(const LedgerQuery& q) const { return first_index_on(q.from); }

namespace {

// What is known of a ledger row before it is written. ledger_page reuses one instance for the
// whole scan: ledger_meta fills everything but the day, which is set once the row is kept. After a
// rejected row the fields may be half updated and must not be read.
struct LedgerMeta {
  Day day = 0;
  bool corporate = false;
  int property = 0;  // property index: the row's property (property rows) or the party (corporate rows)
  bool property_party = false;
  int unit = -1;
  const Account* account = nullptr;
  std::uint64_t h = 0;
};

// Which weighted pick an account table gives, precomputed per table.
template <std::size_t N>
struct Picker {
  // Sums the weights once, since the ledger makes a draw for nearly each index it scans. The draw
  // itself follows the same subtraction as weighted().
  explicit Picker(const std::array<Account, N>& t) : table(t) {
    for (const auto& a : table) total += a.weight;
  }
  const Account& operator()(std::uint64_t h) const {
    int r = static_cast<int>(h % static_cast<std::uint64_t>(total));
    for (const auto& a : table) {
      if (r < a.weight) return a;
      r -= a.weight;
    }
    return table[0];
  }
  // Held by reference, so the table must outlive the picker, and the pointers ledger_meta takes
  // from the result point into it. The four account tables have static storage, which meets both
  // needs.
  const std::array<Account, N>& table;
  int total = 0;
};

const Picker<kMgmtIncome.size()> kPickMgmtIncome(kMgmtIncome);
const Picker<kMgmtExpense.size()> kPickMgmtExpense(kMgmtExpense);
const Picker<kCorpOther.size()> kPickCorpOther(kCorpOther);
const Picker<kPropAccounts.size()> kPickProp(kPropAccounts);

// The row's kind and property from its index, and whether the query's kind
// and property filters keep it (the account comes later).
bool ledger_meta(const Portfolio& pf, const std::vector<int>& unit_property, const LedgerQuery& q, std::uint64_t i,
                 LedgerMeta& m) {
  // Everything about the row hangs on this one hash of seed and index, with different bit ranges
  // for different choices. Moving a shift or a modulus changes the content of the whole ledger,
  // and a query filter must not feed into it, or a row would read differently under different
  // filters.
  m.h = hash3(pf.seed, 0x6C, i);
  const std::uint64_t h = m.h;
  // Roughly 40 rows in 100 belong to the company and the others to a property. The cheap tests on
  // this flag come first so that a query for one side skips the remaining work for the other.
  m.corporate = h % 100 < 40;
  if (q.combination == 1 && m.corporate) return false;
  if (q.combination == 2 && !m.corporate) return false;
  m.unit = -1;
  if (m.corporate) {
    // Company rows are judged by the entity's own ID, not by the property that is their party.
    // Filtering on a managed property therefore leaves its rows with the company out, unless the
    // entity ID is listed too.
    if (!q.property_mask.empty() && !q.corporate_entity_selected) return false;
    m.property_party = (h >> 8) % 100 < 88;
    m.property = static_cast<int>((h >> 16) % pf.properties.size());
    if (m.property_party) {
      m.account = (h >> 40) % 100 < 65 ? &kPickMgmtIncome(h >> 44) : &kPickMgmtExpense(h >> 44);
    } else {
      m.account = &kPickCorpOther(h >> 44);
    }
  } else {
    m.property_party = false;
    // Draws a unit and derives the property from it, so larger properties get proportionally more
    // rows. The modulus needs at least one unit; ledger_page checks that before scanning.
    m.unit = static_cast<int>((h >> 8) % unit_property.size());
    m.property = unit_property[static_cast<std::size_t>(m.unit)];
    if (!q.property_mask.empty() && !q.property_mask[static_cast<std::size_t>(m.property)]) return false;
    m.account = &kPickProp(h >> 44);
  }
  // Tests accounts rather than gl_ids for emptiness, because an account filter that matched no
  // known account must drop the row, not let it through.
  if (!q.accounts.empty() && std::find(q.gl_ids.begin(), q.gl_ids.end(), m.account->gl_id) == q.gl_ids.end()) {
    return false;
  }
  return true;
}

void append_month_label(std::string& out, const Ymd& ymd) {
  out += kMonthAbbr[static_cast<std::size_t>(ymd.m - 1)];
  out.push_back(' ');
  char buf[8];
  const int n = std::snprintf(buf, sizeof buf, "%d", ymd.y);
  out.append(buf, static_cast<std::size_t>(n));
}

void ledger_write(const Portfolio& pf, std::uint64_t i, const LedgerMeta& m, const std::vector<std::string>* cols,
                  const ReplyShape* shape, std::string& out, std::string& description) {
  // m.property serves both kinds of row: the property the line belongs to, or for a company row
  // the property it is with. For company rows without a property party it is still a valid index
  // and is used for nothing but the size factor.
  const Property& p = pf.properties[static_cast<std::size_t>(m.property)];
  const Account& a = *m.account;
  // A second hash for the amount, party and formatting choices, so that they do not follow the
  // bits of m.h that already decided the row's kind and account.
  const std::uint64_t h2 = mix64(m.h ^ 0x5bd1e995ULL);
  const Ymd ymd = civil_from_days(m.day);
  JsonRow r(out, shape, cols);
  // Number and reference both come from the ledger index, so a row keeps its identity whatever the
  // filter, page or limit. The index starts at 0 and the printed number at 1.
  r.num("txn_id", static_cast<std::int64_t>(i) + 1);
  r.date("posted_on", ymd);
  if (m.corporate) {
    r.num("property_id", pf.corporate_entity_id).str("property_name", pf.corporate_entity_name).str("property_code", "CORP");
  } else {
    r.num("property_id", p.id).str("property_name", p.name).str("property_code", p.code);
  }
  // Now and then the account number only appears inside the account name.
  if (h2 % 53 == 0) {
    description.assign(a.number);
    description += " - ";
    description += a.name;
    r.str("account_number", "").str("account_name", description);
  } else {
    r.str("account_number", a.number).str("account_name", a.name);
  }
  r.num("gl_account_id", a.gl_id);

  // Amount in cents, scaled by the size of the property concerned.
  const std::int64_t units = std::max(1, p.unit_count);
  std::int64_t cents = 0;
  const Tenancy* tenancy = nullptr;
  const std::string_view n = a.number;
  if (m.corporate) {
    if (m.property_party) {
      // Fee amounts are per unit: with 10 units, a draw of 4000 cents posts 40000 cents, or
      // 400.00. Costs use a lower range than income, so the company tends to earn a margin on its
      // services.
      cents = a.income ? units * pick(h2 >> 4, 1500, 6000) : units * pick(h2 >> 4, 300, 2500);
    } else {
      cents = pick(h2 >> 4, 20000, 900000);
    }
  } else {
    const Unit& u = pf.units[static_cast<std::size_t>(m.unit)];
    // Prefers the tenancy the day falls in or follows, then the next one to come. It can still be
    // null for a unit without tenancies; rent then falls back to the unit's base rent, and the
    // party fields are written as null below.
    tenancy = pf.latest_tenancy(m.unit, m.day);
    if (tenancy == nullptr) tenancy = pf.next_tenancy(m.unit, m.day);
    if (n == "4105") cents = tenancy != nullptr ? tenancy->rent_cents : u.base_rent_cents;
    else if (n == "4110") cents = pick(h2 >> 4, 2500, 10000);
    else if (n == "4120") cents = pick(h2 >> 4, 1500, 9000);
    else if (n == "6510" || n == "6520") cents = pf.market_rent_cents(u, m.day) * p.mgmt_fee_tenths / 1000;
    else if (n == "3200" || n == "3300") cents = units * pick(h2 >> 4, 20000, 80000);
    else if (n == "6610" || n == "6710") cents = units * pick(h2 >> 4, 15000, 60000);
    else cents = pick(h2 >> 4, 4000, 65000);
  }
  // The sign flips but the column stays the same, so a reader of the ledger meets negative debits
  // and credits.
  if ((h2 >> 40) % 97 == 0) cents = -cents;  // a reversal
  // The side of the entry without an amount is null in one row of seven and "0.00" in the others.
  // Readers have to take both as zero.
  const bool null_zero = (h2 >> 48) % 7 == 0;
  if (!a.income) {
    r.money("debit", cents);
    if (null_zero) r.null("credit");
    else r.str("credit", "0.00");
  } else {
    if (null_zero) r.null("debit");
    else r.str("debit", "0.00");
    r.money("credit", cents);
  }

  // The party: whom the line is with.
  description.assign(a.name);
  description += " - ";
  if (m.corporate && m.property_party) {
    r.num("party_id", p.id).str("party_type", "Property").str("party_name", p.name);
    r.null("resident_name").null("unit").null("unit_id");
    description += p.name;
    description += " - ";
  } else if (m.corporate) {
    if (a.income) {
      r.num("party_id", pf.corporate_entity_id).str("party_type", "Company").str("party_name", pf.corporate_entity_name);
    } else {
      // Positions 9 to 11 are the vendors of company overheads. The draw is separate from the
      // account, so a payroll line can carry any of the three.
      const Vendor& v = kVendors[9 + static_cast<std::size_t>((h2 >> 8) % 3)];
      r.num("party_id", v.id).str("party_type", "Vendor").str("party_name", v.name);
    }
    r.null("resident_name").null("unit").null("unit_id");
  } else {
    const Unit& u = pf.units[static_cast<std::size_t>(m.unit)];
    if (n == "4105" || n == "4110" || n == "4120") {
      if (tenancy != nullptr) {
        const std::string name = pf.tenant_name(tenancy->tenant_id);
        r.num("party_id", tenancy->tenant_id).str("party_type", "Tenant").str("party_name", name);
        r.str("resident_name", name);
      } else {
        r.null("party_id").null("party_type").null("party_name").null("resident_name");
      }
      r.str("unit", u.label).num("unit_id", u.id);
      description += u.label;
      description += " - ";
    } else if (n == "3200" || n == "3300") {
      if (!p.owners.empty()) {
        const Owner& o = pf.owners[static_cast<std::size_t>(p.owners[0])];
        r.num("party_id", o.id).str("party_type", "Owner").str("party_name", o.name);
      } else {
        r.null("party_id").str("party_type", "Owner").null("party_name");
      }
      r.null("resident_name").null("unit").null("unit_id");
    } else if (n == "6510" || n == "6520") {
      r.num("party_id", pf.corporate_entity_id).str("party_type", "Company").str("party_name", pf.corporate_entity_name);
      r.null("resident_name").null("unit").null("unit_id");
    } else {
      static constexpr std::array<std::size_t, 4> kRepairVendors = {0, 1, 2, 8};
      // Fixed suppliers for the accounts that have one. What reaches the last arm is Repairs
      // (6100), which draws one of four trades and is the one vendor account that also names a
      // unit.
      const std::size_t vi = n == "6120"   ? 3
                             : n == "6210" ? 4
                             : n == "6220" ? 5
                             : n == "6610" ? 6
                             : n == "6710" ? 7
                                           : kRepairVendors[(h2 >> 8) % 4];
      const Vendor& v = kVendors[vi];
      r.num("party_id", v.id).str("party_type", "Vendor").str("party_name", v.name);
      r.null("resident_name");
      if (n == "6100") r.str("unit", u.label).num("unit_id", u.id);
      else r.null("unit").null("unit_id");
    }
  }
  // Completes the description, for example "Rent Income - 12B - Mar 2024": account, then the
  // property or unit where the branch added one, then the month of posting.
  append_month_label(description, ymd);
  r.str("description", description);
  char ref[32];
  std::snprintf(ref, sizeof ref, "JE-%07llu", static_cast<unsigned long long>(i + 1));
  r.str("reference", ref);
  r.finish();
}

}  // namespace

// Appends up to limit rows to out, separated by commas and without brackets, and sets count. The
// return value is the index to pass as pos for the next page, or kNoMorePages. Callers wrap the
// rows themselves and must not assume that the index is a row count, since filtered rows are
// skipped.
std::uint64_t ReportEngine::ledger_page(const LedgerQuery& q, std::uint64_t pos, std::size_t limit, std::string& out,
                                        std::size_t& count, const ReplyShape* shape) const {
  count = 0;
  // Covers the empty portfolio before any modulus by the number of properties or units, and before
  // ledger_day divides by the row count, which can be zero in that case.
  if (q.none_visible || pf_.properties.empty() || pf_.units.empty()) return kNoMorePages;
  const std::vector<std::string>* cols = q.columns.empty() ? nullptr : &q.columns;
  out.reserve(out.size() + std::min<std::size_t>(limit, 20000) * 480);
  std::string description;
  LedgerMeta m;
  // The first row of the day after the range, so rows dated on q.to itself are included. Both
  // bounds are computed, which lets a narrow date range skip the rest of the ledger without
  // looking at it.
  const std::uint64_t end = first_index_on(q.to + 1);
  for (std::uint64_t i = std::max(pos, ledger_begin(q)); i < end; ++i) {
    if (!ledger_meta(pf_, unit_property_, q, i, m)) continue;
    // The limit is tested after the filter, so the index returned belongs to a row that matches. A
    // following page therefore has at least one row, and a result that ends exactly at the limit
    // reports kNoMorePages.
    if (count == limit) return i;  // first row of the next page
    if (count > 0) out.push_back(',');
    m.day = ledger_day(i);
    ledger_write(pf_, i, m, cols, shape, out, description);
    ++count;
  }
  return kNoMorePages;
}

// ============================================================================
// The other reports
// ============================================================================

namespace {

// The inputs the non-ledger reports share. today is passed in rather than read from a clock, so a
// reply can be produced as of another date. shape may be null, which callers test before reading
// it.
struct Ctx {
  const Portfolio& pf;
  Day today;
  const ReplyShape* shape;
};

using Rows = std::vector<std::string>;

Rows occupancy_summary(const Ctx& c, const json& p) {
  const Day as_of = date_or(p, "as_of_to", c.today);
  const auto mask = property_mask(c.pf, property_filter(p));
  Rows rows;
  for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
    if (!mask[pi]) continue;
    const Property& prop = c.pf.properties[pi];
    int occupied = 0, vacant_rented = 0, vacant_unrented = 0, notice_rented = 0, notice_unrented = 0;
    std::int64_t rent_sum = 0;
    int sqft = 0;
    for (int k = 0; k < prop.unit_count; ++k) {
      const int ui = prop.first_unit + k;
      sqft += c.pf.units[static_cast<std::size_t>(ui)].sqft;
      const Tenancy* t = c.pf.tenancy_on(ui, as_of);
      const Tenancy* next = c.pf.next_tenancy(ui, as_of);
      // A unit counts as rented ahead when its next move-in is at most 75 days off. rent_roll uses
      // the same limit for its status texts; change both together or the two reports will count
      // differently.
      const bool rented_ahead = next != nullptr && next->move_in - as_of <= 75;
      if (t != nullptr) {
        ++occupied;
        rent_sum += t->rent_cents;
        // Notice units are a part of the occupied ones, not a group beside them, while the two
        // vacant counts together make up the vacant total. Of 10 units with 8 occupied and 1 on
        // notice, the row shows occupied 8, vacant 2 and notice 1.
        if (c.pf.move_out_known(*t, as_of)) (rented_ahead ? notice_rented : notice_unrented)++;
      } else {
        (rented_ahead ? vacant_rented : vacant_unrented)++;
      }
    }
    std::string s;
    JsonRow r(s, c.shape);
    put_property(r, prop);
    r.str("property_address", prop.address());
    r.num("number_of_units", prop.unit_count).num("occupied", occupied).num("vacant", prop.unit_count - occupied);
    r.real("percent_occupied", 100.0 * occupied / std::max(1, prop.unit_count), 1);
    r.num("vacant_rented", vacant_rented).num("vacant_unrented", vacant_unrented);
    r.num("notice_rented", notice_rented).num("notice_unrented", notice_unrented);
    // Averages over occupied units alone, in whole cents with the rest dropped, and gives 0 for a
    // property with nobody in it instead of dividing by zero.
    r.money("average_rent", occupied > 0 ? rent_sum / occupied : 0);
    r.num("sqft", sqft);
    rows.push_back(finish(s, r));
  }
  return rows;
}

Rows unit_directory(const Ctx& c, const json& p) {
  const bool show = visible(p, "unit_visibility");
  const auto tags = opt_text(p, "tags");
  const std::string tag = lower(trim(tags.value_or("")));
  const auto mask = property_mask(c.pf, property_filter(p));
  Rows rows;
  // The return waits until the tags and the property filter have been read, so a malformed payload
  // is refused even when the visibility hides all units.
  if (!show) return rows;
  for (std::size_t ui = 0; ui < c.pf.units.size(); ++ui) {
    const Unit& u = c.pf.units[ui];
    if (!mask[static_cast<std::size_t>(u.property)]) continue;
    // A case-insensitive substring test on the unit's whole tag text: "pet" also finds "Pets OK".
    // An empty tag switches the filter off.
    if (!tag.empty() && lower(u.tags).find(tag) == std::string::npos) continue;
    const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
    const Tenancy* t = c.pf.tenancy_on(static_cast<int>(ui), c.today);
    std::string s;
    JsonRow r(s, c.shape);
    put_property(r, prop);
    put_unit(r, u);
    r.str("unit_address", prop.unit_count == 1 ? prop.street : prop.street + " #" + u.label);
    r.str("unit_city", prop.city).str("unit_state", prop.state).str("unit_zip", prop.zip);
    const std::string type = std::to_string(u.beds) + " bd / " + fixed_text(u.baths_x2 / 2.0, 1) + " ba";
    r.str("unit_type", type).num("bedrooms", u.beds).real("bathrooms", u.baths_x2 / 2.0, 1).num("sqft", u.sqft);
    r.money("market_rent", c.pf.market_rent_cents(u, c.today));
    r.str("status", t != nullptr ? "Occupied" : "Vacant");
    // An occupied unit is never rent ready; of the vacant ones, each third by index is marked as
    // not ready.
    r.boolean("rent_ready", t == nullptr && (ui % 3 != 0));
    r.str_or_null("unit_tags", u.tags);
    // Written as group_id plus one here and in property_directory, so the two reports can be
    // joined on it. Changing the offset in one place breaks that.
    r.num("property_group_id", prop.group_id + 1);
    rows.push_back(finish(s, r));
  }
  return rows;
}

Rows property_directory(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const auto mask = property_mask(c.pf, property_filter(p));
  for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
    if (!mask[pi]) continue;
    const Property& prop = c.pf.properties[pi];
    std::string s;
    JsonRow r(s, c.shape);
    put_property(r, prop);
    r.str("property_code", prop.code).str("property_address", prop.address());
    r.str("property_street", prop.street).str("property_city", prop.city);
    r.str("property_state", prop.state).str("property_zip", prop.zip);
    r.str("property_type", prop.type).str("property_group", prop.group).num("property_group_id", prop.group_id + 1);
    r.num("units", prop.unit_count);
    int sqft = 0;
    for (int k = 0; k < prop.unit_count; ++k) sqft += c.pf.units[static_cast<std::size_t>(prop.first_unit + k)].sqft;
    r.num("sqft", sqft).num("year_built", prop.year_built);
    const std::string fee = fixed_text(prop.mgmt_fee_tenths / 10.0, 1) + "%";
    r.str("management_fee_percent", fee).str("management_start_date", iso_date(prop.mgmt_start));
    // Owners in the shapes the directory mixes: a bare number, or text
    // listing IDs (and names) separated by commas.
    if (prop.owners.empty()) {
      r.null("owners").null("owner_i_ds");
    } else {
      std::string names, ids;
      for (std::size_t k = 0; k < prop.owners.size(); ++k) {
        const Owner& o = c.pf.owners[static_cast<std::size_t>(prop.owners[k])];
        if (k > 0) {
          names += ", ";
          // owner_form 2 joins the IDs without a space, "12,34", and the other forms write "12,
          // 34". A single owner with form 0 is sent as a bare number below, so a reader has to
          // cope with three spellings of one field.
          ids += prop.owner_form == 2 ? "," : ", ";
        }
        names += o.name;
        ids += std::to_string(o.id);
      }
      r.str("owners", names);
      if (prop.owners.size() == 1 && prop.owner_form == 0) {
        r.num("owner_i_ds", c.pf.owners[static_cast<std::size_t>(prop.owners[0])].id);
      } else {
        r.str("owner_i_ds", ids);
      }
    }
    rows.push_back(finish(s, r));
  }
  return rows;
}

// Months from `from` (a first of month) through `to`, capped.
std::vector<Day> month_starts(Day from, Day to, std::size_t cap) {
  std::vector<Day> out;
  // The first entry is the start of the month holding `from` and can lie before it, so the
  // registers still test each generated day against the range. The cap bounds the work for a
  // far-off date: 1200 entries are a hundred years.
  for (Day m = first_of_month(from); m <= to && out.size() < cap; m = add_months(m, 1)) out.push_back(m);
  return out;
}

Rows income_register(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const int combination = combination_of(p, 1);
  const auto mask = property_mask(c.pf, property_filter(p));
  const Day from = date_or(p, "receipt_date_from", c.pf.history_start);
  // The range is cut at today, so no future receipts appear. A range that ends up reversed, for
  // example one wholly in the future, gives an empty report instead of an error.
  const Day to = std::min(date_or(p, "receipt_date_to", c.today), c.today);
  if (to < from) return rows;
  // Counts the rows written so far and supplies receipt_id and reference. The numbers belong to
  // this payload's result: they hold from page to page because the whole report is rebuilt each
  // time, but a different range or filter numbers the rows differently.
  std::int64_t receipt = 0;
  for (Day month : month_starts(from, to, 1200)) {
    const Ymd ym = civil_from_days(month);
    const std::int64_t month_key = ym.y * 12 + ym.m;
    if (combination != 2) {
      for (std::size_t ui = 0; ui < c.pf.units.size(); ++ui) {
        const Unit& u = c.pf.units[ui];
        if (!mask[static_cast<std::size_t>(u.property)]) continue;
        // One hash per unit and month. The month key counts months, so March 2024 is 2024 * 12 + 3
        // = 24291, and the large multiplier leaves room for the unit index so that two pairs do
        // not share an input. The day, late fee and payment type come from its bits.
        const std::uint64_t h = hash3(c.pf.seed, 0x1C, static_cast<std::uint64_t>(month_key) * 1000003u + ui);
        const Day day = month + static_cast<Day>(h % 8);
        if (day < from || day > to) continue;
        const Tenancy* t = c.pf.tenancy_on(static_cast<int>(ui), day);
        if (t == nullptr) continue;
        const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
        const bool partial = (h >> 8) % 25 == 0;
        const bool late_fee = (h >> 16) % 12 == 0;
        // A late fee is a second row for the same tenant and day, with its own receipt number. One
        // unit-month in 25 pays half the rent, and one in 12 adds the fee, which runs from 50.00
        // to 90.00.
        for (int part = 0; part < (late_fee ? 2 : 1); ++part) {
          std::string s;
          JsonRow r(s, c.shape);
          r.num("receipt_id", 900000 + (++receipt)).str("receipt_date", iso_date(day));
          put_property(r, prop);
          put_unit(r, u);
          r.str("payer_name", c.pf.tenant_name(t->tenant_id)).num("tenant_id", t->tenant_id);
          r.str("account_number", part == 0 ? "4105" : "4110").str("account_name", part == 0 ? "Rent Income" : "Late Fees");
          r.money("receipt_amount", part == 0 ? (partial ? t->rent_cents / 2 : t->rent_cents) : 5000 + static_cast<std::int64_t>((h >> 24) % 5) * 1000);
          static constexpr std::array<std::string_view, 4> kTypes = {"ACH", "Check", "Credit Card", "Money Order"};
          r.str("payment_type", kTypes[(h >> 32) % kTypes.size()]);
          // Uses the counter already raised for receipt_id in this row, so the two numbers agree.
          // Writing the reference first would leave it one behind.
          r.str("reference", "R" + std::to_string(900000 + receipt));
          r.str("description", part == 0 ? "Rent - " + month_label(month) : "Late fee - " + month_label(month));
          rows.push_back(finish(s, r));
        }
      }
    }
    if (combination != 1) {
      // The management company's own receipts: its fees from each property.
      for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
        const Property& prop = c.pf.properties[pi];
        // Fees fall on the tenth, with rents taken from the tenancies of the first of the month.
        // expense_register uses the same day, rents and rate for its 6510 bill, so the company's
        // income matches what the property is charged; keep both in step.
        const Day day = month + 9;
        if (day < from || day > to) continue;
        std::int64_t rents = 0;
        for (int k = 0; k < prop.unit_count; ++k) {
          const Tenancy* t = c.pf.tenancy_on(prop.first_unit + k, month);
          if (t != nullptr) rents += t->rent_cents;
        }
        if (rents == 0) continue;
        std::string s;
        JsonRow r(s, c.shape);
        r.num("receipt_id", 900000 + (++receipt)).str("receipt_date", iso_date(day));
        r.str("property", c.pf.corporate_entity_name).str("property_name", c.pf.corporate_entity_name);
        r.num("property_id", c.pf.corporate_entity_id).null("unit").null("unit_id");
        r.str("payer_name", prop.name).null("tenant_id");
        r.str("account_number", "4050-10").str("account_name", "Management Fee Revenue");
        r.money("receipt_amount", rents * prop.mgmt_fee_tenths / 1000);
        r.str("payment_type", "Owner Draw").str("reference", "M" + std::to_string(900000 + receipt));
        r.str("description", "Management fee - " + prop.name + " - " + month_label(month));
        rows.push_back(finish(s, r));
      }
    }
  }
  return rows;
}

Rows expense_register(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const int combination = combination_of(p, 1);
  const auto mask = property_mask(c.pf, property_filter(p));
  const Day from = date_or(p, "occurred_on_from", c.pf.history_start);
  const Day to = std::min(date_or(p, "occurred_on_to", c.today), c.today);
  const std::string status = lower(trim(opt_text(p, "payment_status").value_or("All")));
  if (status != "all" && status != "paid" && status != "unpaid") {
    throw BadRequest("'payment_status' must be All, Paid or Unpaid");
  }
  if (to < from) return rows;
  std::int64_t bill = 0;
  // Writes one bill if it passes the date and status filters. Callers offer their bills without
  // checking either, so a new kind of bill needs no filter code. The bill number goes up just for
  // rows that are written, after both tests.
  auto emit = [&](Day day, const Property* prop, const Unit* unit, const Vendor& v, std::string_view number,
                  std::string_view name, std::int64_t cents, std::uint64_t h, const std::string& description) {
    if (day < from || day > to) return;
    // Bills older than 20 days are all paid; younger ones are unpaid when h % 3 is 0, one in
    // three. Since the age runs to c.today, a bill can turn from unpaid to paid as the simulated
    // day moves on.
    const bool paid = c.today - day > 20 || (h % 3) != 0;
    if ((status == "paid" && !paid) || (status == "unpaid" && paid)) return;
    std::string s;
    JsonRow r(s, c.shape);
    r.num("bill_id", 700000 + (++bill)).str("occurred_on", iso_date(day)).str("bill_date", iso_date(day));
    r.str("due_date", iso_date(day + 30));
    if (prop != nullptr) {
      put_property(r, *prop);
    } else {
      r.str("property", c.pf.corporate_entity_name).str("property_name", c.pf.corporate_entity_name);
      r.num("property_id", c.pf.corporate_entity_id);
    }
    if (unit != nullptr) put_unit(r, *unit);
    else r.null("unit").null("unit_id");
    r.str("payee_name", v.name).num("payee_id", v.id);
    r.str("account_number", number).str("account_name", name);
    r.money("amount", cents);
    r.str("payment_status", paid ? "Paid" : "Unpaid");
    if (paid) r.str("check_number", std::to_string(4000 + bill % 5000));
    else r.null("check_number");
    r.str("description", description).str("reference", "B" + std::to_string(700000 + bill));
    rows.push_back(finish(s, r));
  };
  for (Day month : month_starts(from, to, 1200)) {
    const Ymd ym = civil_from_days(month);
    const std::uint64_t mk = static_cast<std::uint64_t>(ym.y * 12 + ym.m);
    const std::string period = month_label(month);
    if (combination != 2) {
      for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
        if (!mask[pi]) continue;
        const Property& prop = c.pf.properties[pi];
        const std::uint64_t h = hash3(c.pf.seed, 0x1E, mk * 100003u + pi);
        emit(month + 4, &prop, nullptr, kVendors[4], "6210", "Utilities - Water",
             prop.unit_count * pick(h, 2500, 4500), h, "Water - " + period);
        if (prop.unit_count >= 2) {
          // Passes h shifted by 3, where the water bill passes h itself. The bills of a property
          // share one hash, and the different shifts keep their paid states from moving together.
          emit(month + 11, &prop, nullptr, kVendors[3], "6120", "Landscaping", pick(h >> 8, 15000, 40000), h >> 3,
               "Grounds service - " + period);
        }
        std::int64_t rents = 0;
        for (int k = 0; k < prop.unit_count; ++k) {
          const int ui = prop.first_unit + k;
          const Tenancy* t = c.pf.tenancy_on(ui, month);
          if (t != nullptr) rents += t->rent_cents;
          const std::uint64_t hu = hash3(c.pf.seed, 0x1F, mk * 1000003u + static_cast<std::uint64_t>(ui));
          if (hu % 100 < 22) {
            // Half the repairs go to the first vendor and the rest are split evenly over positions
            // 1, 2 and 8.
            const Vendor& v = kVendors[hu % 2 == 0 ? 0 : (hu >> 4) % 3 == 0 ? 1 : (hu >> 4) % 3 == 1 ? 2 : 8];
            // The offset of at most 27 days ends on the 28th, so the repair stays inside its month
            // even in February.
            emit(month + static_cast<Day>(pick(hu >> 8, 1, 27)), &prop, &c.pf.units[static_cast<std::size_t>(ui)], v,
                 "6100", "Repairs", pick(hu >> 16, 8000, 65000), hu >> 5,
                 std::string("Repair - ") + std::string(v.name) + " - " + period);
          }
        }
        if (rents > 0) {
          // The payee is the management company, which is not in kVendors, so a temporary Vendor
          // stands in. It views the name held by the portfolio and lives until the call ends, long
          // enough because emit does not keep it.
          emit(month + 9, &prop, nullptr, Vendor{c.pf.corporate_entity_name, c.pf.corporate_entity_id}, "6510",
               "Management Fees", rents * prop.mgmt_fee_tenths / 1000, h >> 7, "Management fee - " + period);
        }
        // Insurance falls in January and property tax in April and October. cash_flow charges the
        // same accounts in the same months and per-unit ranges, though from its own hash, so the
        // seasons agree but the amounts do not.
        if (ym.m == 1) {
          emit(month + 14, &prop, nullptr, kVendors[6], "6610", "Insurance", prop.unit_count * pick(h >> 20, 15000, 40000),
               h >> 9, "Annual insurance premium " + std::to_string(ym.y));
        }
        if (ym.m == 4 || ym.m == 10) {
          emit(month + 20, &prop, nullptr, kVendors[7], "6710", "Property Taxes",
               prop.unit_count * pick(h >> 24, 30000, 90000), h >> 11, "Property tax installment - " + period);
        }
      }
    }
    if (combination != 1) {
      const std::uint64_t h = hash3(c.pf.seed, 0x20, mk);
      emit(month, nullptr, nullptr, kVendors[9], "6010", "Office Rent", pick(h, 350000, 420000), h, "Office rent - " + period);
      emit(month + 14, nullptr, nullptr, kVendors[10], "6200", "Payroll",
           pick(h >> 8, 2000000, 2600000) + static_cast<std::int64_t>(c.pf.units.size()) * 900, h >> 2,
           "Payroll - " + period);
      emit(month + 2, nullptr, nullptr, kVendors[11], "6310", "Software Subscriptions", pick(h >> 16, 40000, 90000),
           h >> 4, "Software - " + period);
      // Cost-of-service bills the company books against managed properties.
      for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
        const std::uint64_t hp = hash3(c.pf.seed, 0x21, mk * 100003u + pi);
        // One managed property in three gets a cost-of-service bill in a month. It is booked to
        // the company, so property and unit are passed as null, and the managed property shows up
        // in the description alone.
        if (hp % 3 != 0) continue;
        const Account& a = weighted(kMgmtExpense, hp >> 8);
        const Property& prop = c.pf.properties[pi];
        emit(month + static_cast<Day>(pick(hp >> 20, 1, 27)), nullptr, nullptr, kVendors[(hp >> 30) % 3], a.number,
             a.name, prop.unit_count * pick(hp >> 36, 300, 2500), hp >> 3,
             std::string(a.name) + " - " + prop.name + " - " + period);
      }
    }
  }
  return rows;
}

// Which tenants owe money on a day, and how much (cents per account).
struct Balance {
  const Tenancy* tenancy;
  std::int64_t rent;
  std::int64_t late_fee;
  std::int64_t utility;
  int days_late;
};

// At most one balance per unit, for its latest tenancy as of the day. unpaid_charges and
// delinquency both build on this, so for the same day their totals per tenant agree; a change here
// reaches both.
std::vector<Balance> balances(const Ctx& c, Day day, const std::vector<char>& mask) {
  std::vector<Balance> out;
  const Ymd ym = civil_from_days(day);
  const std::uint64_t mk = static_cast<std::uint64_t>(ym.y * 12 + ym.m);
  for (std::size_t ui = 0; ui < c.pf.units.size(); ++ui) {
    if (!mask[static_cast<std::size_t>(c.pf.units[ui].property)]) continue;
    const Tenancy* t = c.pf.latest_tenancy(static_cast<int>(ui), day);
    if (t == nullptr) continue;
    const bool past = t->move_out < day;
    // Former tenants stay on the list for 120 days after moving out and are then dropped, whatever
    // they owed.
    if (past && day - t->move_out > 120) continue;
    // Keyed by tenant and month, so a debt stays the same through a calendar month and is drawn
    // afresh in the next. A tenant under eviction owes in any month, others at 14 in 100, and at
    // 30 in 100 once moved out.
    const std::uint64_t h = hash3(c.pf.seed, 0x30, static_cast<std::uint64_t>(t->tenant_id) * 4099u + mk);
    const bool owes = t->evict || (past ? h % 100 < 30 : h % 100 < 14);
    if (!owes) continue;
    Balance b{t, 0, 0, 0, 0};
    b.days_late = static_cast<int>(pick(h >> 8, 3, t->evict ? 120 : 75));
    // Part of the monthly rent in percent: 150000 cents with a draw of 40 gives 60000. Evictions
    // can reach 300 percent, three months' rent. The lower bound of 20 keeps the rent part of a
    // balance above zero for a normal rent.
    b.rent = t->rent_cents * pick(h >> 16, 20, t->evict ? 300 : 100) / 100;
    if ((h >> 24) % 2 == 0) b.late_fee = 5000 + static_cast<std::int64_t>((h >> 28) % 6) * 1000;
    if ((h >> 32) % 3 == 0) b.utility = pick(h >> 36, 1500, 9000);
    out.push_back(b);
  }
  return out;
}

std::vector<std::string> tenant_status_codes(const json& p) {
  auto codes = opt_list(p, "tenant_statuses");
  // Without a list the codes 0 and 4 apply. An explicit empty list passes through and selects
  // nobody.
  if (!codes) return {"0", "4"};
  for (const auto& code : *codes) {
    const std::string t = trim(code);
    if (t != "0" && t != "1" && t != "2" && t != "3" && t != "4") {
      throw BadRequest("'tenant_statuses' holds an unknown status code '" + code + "'");
    }
  }
  // The codes are checked in trimmed form but returned as they were sent, which is why
  // status_selected trims again before comparing.
  return *codes;
}

bool status_selected(const std::vector<std::string>& codes, TenantStatus s) {
  // Compares against the enum's numeric value, so the order of TenantStatus is part of the request
  // format. Renumbering it would change which tenants a stored payload selects.
  const std::string code = std::to_string(static_cast<int>(s));
  return std::any_of(codes.begin(), codes.end(), [&](const std::string& x) { return trim(x) == code; });
}

Rows unpaid_charges(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const Day as_of = date_or(p, "occurred_on_to", c.today);
  const auto codes = tenant_status_codes(p);
  const auto mask = property_mask(c.pf, property_filter(p));
  for (const Balance& b : balances(c, as_of, mask)) {
    const TenantStatus st = c.pf.status_on(*b.tenancy, as_of);
    if (!status_selected(codes, st)) continue;
    const Unit& u = c.pf.units[static_cast<std::size_t>(b.tenancy->unit)];
    const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
    const std::array<std::pair<std::pair<std::string_view, std::string_view>, std::int64_t>, 3> parts = {{
        {{"4105", "Rent Income"}, b.rent},
        {{"4110", "Late Fees"}, b.late_fee},
        {{"4120", "Utility Reimbursement"}, b.utility},
    }};
    for (const auto& [account, cents] : parts) {
      // One row per account with money owing, so a tenant has one to three rows, and accounts at
      // zero are left out. The rows of a tenant add up to the amount_receivable that delinquency
      // shows without future charges.
      if (cents <= 0) continue;
      std::string s;
      JsonRow r(s, c.shape);
      put_property(r, prop);
      put_unit(r, u);
      r.str("name", c.pf.tenant_name(b.tenancy->tenant_id)).num("tenant_id", b.tenancy->tenant_id);
      r.str("tenant_status", tenant_status_text(st));
      r.str("account_number", account.first).str("account_name", account.second);
      r.str("charge_date", iso_date(as_of - b.days_late));
      r.money("amount_receivable", cents).money("total", cents);
      rows.push_back(finish(s, r));
    }
  }
  return rows;
}

Rows delinquency(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const auto codes = tenant_status_codes(p);
  const auto mask = property_mask(c.pf, property_filter(p));
  const std::string range = lower(trim(opt_text(p, "delinquency_note_range").value_or("this month")));
  Day note_from = 0;
  Day note_to = c.today;
  if (range == "this month" || range.empty()) {
    note_from = first_of_month(c.today);
  } else if (range == "last month") {
    // The end is set first because the start is derived from it. On 15 March 2024 the end becomes
    // 29 February and the start 1 February.
    note_to = first_of_month(c.today) - 1;
    note_from = first_of_month(note_to);
  } else if (range == "last 30 days") {
    note_from = c.today - 30;
  } else if (range == "last 60 days") {
    note_from = c.today - 60;
  } else if (range == "last 90 days") {
    note_from = c.today - 90;
  } else if (range == "all" || range == "all time") {
    note_from = c.pf.history_start - 3650;
  } else {
    throw BadRequest("'delinquency_note_range' must be one of this month, last month, last 30 days, last 60 days, "
                     "last 90 days, all");
  }
  const bool future = flag_or(p, "include_future_dated_charges", false);
  for (const Balance& b : balances(c, c.today, mask)) {
    const TenantStatus st = c.pf.status_on(*b.tenancy, c.today);
    if (!status_selected(codes, st)) continue;
    const Unit& u = c.pf.units[static_cast<std::size_t>(b.tenancy->unit)];
    const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
    const std::int64_t total = b.rent + b.late_fee + b.utility;
    std::int64_t buckets[4] = {0, 0, 0, 0};
    // The whole balance goes into a single bucket by its age: 45 days late puts everything into
    // 30_to60. The limits belong to the younger bucket, so exactly 30 days is still 00_to30. The
    // four buckets add up to the total without future charges.
    buckets[b.days_late <= 30 ? 0 : b.days_late <= 60 ? 1 : b.days_late <= 90 ? 2 : 3] = total;
    const std::uint64_t h = hash3(c.pf.seed, 0x31, static_cast<std::uint64_t>(b.tenancy->tenant_id));
    std::string s;
    JsonRow r(s, c.shape);
    put_property(r, prop);
    put_unit(r, u);
    r.str("name", c.pf.tenant_name(b.tenancy->tenant_id)).num("tenant_id", b.tenancy->tenant_id);
    r.str("tenant_status", tenant_status_text(st));
    char phone[32];
    std::snprintf(phone, sizeof phone, "(555) 01%d-%04d", static_cast<int>(h % 10), static_cast<int>((h >> 8) % 10000));
    r.str("phone_numbers", phone);
    // Next month's rent, counted in amount_receivable when future-dated charges are asked for but
    // kept out of the age buckets. The future_charges field itself is written under the same flag
    // alone.
    const std::int64_t upcoming = future ? b.tenancy->rent_cents : 0;
    r.money("amount_receivable", total + upcoming).money("delinquent_rent", b.rent);
    r.money("00_to30", buckets[0]).money("30_to60", buckets[1]).money("60_to90", buckets[2]).money("90_plus", buckets[3]);
    if (future) r.money("future_charges", upcoming);
    const Day last_payment = c.today - b.days_late - static_cast<Day>(h % 5);
    r.str("last_payment", iso_date(last_payment)).money("last_payment_amount", b.tenancy->rent_cents / 2);
    r.num("late_count", static_cast<std::int64_t>(1 + (h >> 16) % 6));
    const Day note_day = c.today - static_cast<Day>((h >> 24) % 45);
    // The note range decides whether the note is shown, not whether the row is. Notes are dated 0
    // to 44 days back, so a range of 60 or 90 days shows all of them.
    if (note_day >= note_from && note_day <= note_to) {
      r.str("delinquency_notes", iso_date(note_day) + ": reminder sent to " + c.pf.tenant_email(b.tenancy->tenant_id));
    } else {
      r.null("delinquency_notes");
    }
    r.boolean("in_collections", b.days_late > 90);
    rows.push_back(finish(s, r));
  }
  return rows;
}

Rows rent_roll(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility") || !visible(p, "unit_visibility")) return rows;
  const auto mask = property_mask(c.pf, property_filter(p));
  const auto mask_any = std::any_of(mask.begin(), mask.end(), [](char m) { return m != 0; });
  if (!mask_any) return rows;
  const Day today = c.today;
  for (std::size_t ui = 0; ui < c.pf.units.size(); ++ui) {
    const Unit& u = c.pf.units[ui];
    if (!mask[static_cast<std::size_t>(u.property)]) continue;
    const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
    const Tenancy* t = c.pf.tenancy_on(static_cast<int>(ui), today);
    const Tenancy* next = c.pf.next_tenancy(static_cast<int>(ui), today);
    const bool rented_ahead = next != nullptr && next->move_in - today <= 75;
    std::string status;
    // The order of the tests matters: an eviction with a known move-out date reads "Evict", not a
    // notice status. The 75-day rule above then splits both vacant units and those on notice.
    if (t == nullptr) status = rented_ahead ? "Vacant-Rented" : "Vacant-Unrented";
    else if (t->evict) status = "Evict";
    else if (c.pf.move_out_known(*t, today)) status = rented_ahead ? "Notice-Rented" : "Notice-Unrented";
    else status = "Current";
    std::string s;
    JsonRow r(s, c.shape);
    put_property(r, prop);
    put_unit(r, u);
    const std::string bdba = std::to_string(u.beds) + "/" + fixed_text(u.baths_x2 / 2.0, 2);
    r.str("bd_ba", bdba).num("sqft", u.sqft).str("status", status);
    if (t != nullptr) {
      r.str("tenant", c.pf.tenant_name(t->tenant_id)).num("tenant_id", t->tenant_id);
      r.money("rent", t->rent_cents).money("market_rent", c.pf.market_rent_cents(u, today));
      r.money("deposit", t->rent_cents);
      const Day term_end = t->term_end_on(today);
      // The start is counted back from the day after the end: an end of 31 May 2024 with 12 months
      // gives 1 June 2024, then 1 June 2023. Starting from the month's last day instead would run
      // into months of different length.
      r.str("lease_from", iso_date(add_months(term_end + 1, -t->term_months))).str("lease_to", iso_date(term_end));
      r.str("move_in", iso_date(t->move_in));
      if (c.pf.move_out_known(*t, today)) r.str("move_out", iso_date(t->move_out));
      else r.null("move_out");
      const std::uint64_t h = hash3(c.pf.seed, 0x32, static_cast<std::uint64_t>(t->tenant_id));
      r.money("past_due", h % 100 < 12 ? t->rent_cents / 3 : 0);
    } else {
      r.null("tenant").null("tenant_id").null("rent").money("market_rent", c.pf.market_rent_cents(u, today));
      r.null("deposit").null("lease_from").null("lease_to").null("move_in").null("move_out").money("past_due", 0);
    }
    rows.push_back(finish(s, r));
  }
  return rows;
}

// Every lease term of a unit that ends within [from, to].
template <class F>
void for_each_term_end(const Ctx& c, int unit, Day from, Day to, F&& f) {
  const Unit& u = c.pf.units[static_cast<std::size_t>(unit)];
  for (int k = 0; k < u.tenancy_count; ++k) {
    const Tenancy& t = c.pf.tenancies[static_cast<std::size_t>(u.first_tenancy + k)];
    if (t.move_in > to || t.move_out < from) continue;
    for (int term = 1; term <= t.terms; ++term) {
      // Each end is counted from the move-in, not from the previous end, so short months cause no
      // drift. A move-in on 1 February 2023 with 12-month terms ends on 31 January 2024, then 31
      // January 2025; the second term starts on 1 February 2024.
      const Day end = add_months(t.move_in, t.term_months * term) - 1;
      // Later terms end later still, so the first one past the move-out ends the search. A term
      // cut short by moving out is not reported as an expiration.
      if (end > t.move_out) break;
      if (end >= from && end <= to) f(t, end, add_months(t.move_in, t.term_months * (term - 1)));
    }
  }
}

Rows lease_expiration_summary(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const Day start = month_or(p, "ends_on_from", first_of_month(c.today));
  const auto mask = property_mask(c.pf, property_filter(p));
  constexpr int kMonths = 12;
  std::vector<Day> months;
  // Thirteen starts for twelve months: the extra one closes the last month. Each term end then
  // falls into exactly one interval, from its month's start up to but not including the next.
  for (int k = 0; k <= kMonths; ++k) months.push_back(add_months(start, k));
  int row_index = 0;
  for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
    if (!mask[pi]) continue;
    const Property& prop = c.pf.properties[pi];
    std::array<int, kMonths> counts{};
    int mtm = 0;
    for (int k = 0; k < prop.unit_count; ++k) {
      const int ui = prop.first_unit + k;
      for_each_term_end(c, ui, months.front(), months.back() - 1, [&](const Tenancy&, Day end, Day) {
        for (int m = 0; m < kMonths; ++m) {
          if (end >= months[static_cast<std::size_t>(m)] && end < months[static_cast<std::size_t>(m) + 1]) {
            ++counts[static_cast<std::size_t>(m)];
          }
        }
      });
      const Tenancy* t = c.pf.tenancy_on(ui, c.today);
      // Counts tenants who are in the unit today and past their last term. It looks at today
      // rather than at the requested months, so it stays the same when ends_on_from changes.
      if (t != nullptr && t->month_to_month && c.today > t->last_term_end) ++mtm;
    }
    // The month entries come in several shapes; each row keeps one.
    std::string arr = "[";
    int total = 0;
    for (int m = 0; m < kMonths; ++m) {
      if (m > 0) arr += ",";
      const Day month = months[static_cast<std::size_t>(m)];
      const int n = counts[static_cast<std::size_t>(m)];
      total += n;
      JsonRow e(arr, c.shape);
      using Form = ReplyShape::LeaseMonths;
      Form form = c.shape != nullptr ? c.shape->lease_months : Form::Mixed;
      // The casts rely on the enum's numbering: Mixed cycles through the values 1 to 3 and
      // AllForms through 1 to 6. Reordering the enumerators changes which shape a row gets. The
      // choice follows the row's position, so it also shifts when the property filter changes.
      if (form == Form::Mixed) form = static_cast<Form>(1 + row_index % 3);
      if (form == Form::AllForms) form = static_cast<Form>(1 + row_index % 6);
      switch (form) {
        case Form::MonthCount: {
          std::string label = iso_month(month);
          // Turns "2024-03" into "2024/03"; position 4 is the dash for a four-digit year.
          label[4] = '/';
          e.str("month", label).str("count", grouped_int(n));
          break;
        }
        case Form::KeyLabelUnits:
          e.str("key", iso_month(month)).str("label", month_label(month)).num("units", n);
          break;
        case Form::NameTotal:
          e.str("name", iso_month(month)).num("total", n);
          break;
        case Form::LabelVal:
          e.str("label", iso_month(month) + " (" + month_label(month).substr(0, 3) + ")").str("val", grouped_int(n));
          break;
        case Form::NullValueCount:
          e.str("month", iso_date(month)).null("value").num("count", n);
          break;
        default:
          e.str("id", iso_date(month)).num("value", n);
      }
      e.finish();
    }
    arr += "]";
    std::string s;
    JsonRow r(s, c.shape);
    put_property(r, prop);
    r.raw("months", arr).num("total", total).num("month_to_month", mtm);
    rows.push_back(finish(s, r));
    ++row_index;
  }
  return rows;
}

Rows lease_expiration_detail(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "unit_visibility")) return rows;
  const Day from = month_or(p, "ends_on_from", first_of_month(c.today));
  const Day to_month = month_or(p, "ends_on_to", add_months(from, 11));
  // Extends the last month to its final day, so that terms ending late in it count. With the
  // defaults the range is twelve months: from March 2024 through 28 February 2025.
  const Day to = last_of_month(to_month);
  if (to < from) throw BadRequest("'ends_on_to' is before 'ends_on_from'");
  const std::string by = lower(trim(opt_text(p, "filter_lease_date_range_by").value_or("Lease Expiration Date")));
  const bool by_move_out = by == "move out date" || by == "move-out date";
  if (!by_move_out && by != "lease expiration date" && !by.empty()) {
    throw BadRequest("'filter_lease_date_range_by' must be Lease Expiration Date or Move Out Date");
  }
  const bool exclude_move_out = flag_or(p, "exclude_occupancies_with_move_out", false);
  const bool exclude_mtm = flag_or(p, "exclude_month_to_month", false);
  const std::string tag = lower(trim(opt_text(p, "tags").value_or("")));
  const auto cols = columns_of(p);
  const auto mask = property_mask(c.pf, property_filter(p));
  auto emit = [&](const Tenancy& t, Day end, Day start) {
    const Unit& u = c.pf.units[static_cast<std::size_t>(t.unit)];
    const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
    // Just a move-out that is still ahead, or today, counts here. For a tenant who has already
    // left, move_out is null and exclude_occupancies_with_move_out does not drop the row.
    const bool known = c.pf.move_out_known(t, c.today) && t.move_out >= c.today;
    if (exclude_move_out && known) return;
    const bool mtm = t.month_to_month && end == t.last_term_end;
    // Applies to a final term that has already run out. The same tenancy's earlier terms, and a
    // final term still to end, stay in the report even with the flag set.
    if (exclude_mtm && mtm && c.today > end) return;
    std::string s;
    JsonRow r(s, c.shape, &cols);
    put_property(r, prop);
    put_unit(r, u);
    r.str_or_null("unit_tags", u.tags);
    r.str("tenant_name", c.pf.tenant_name(t.tenant_id)).num("tenant_id", t.tenant_id);
    r.str("status", tenant_status_text(c.pf.status_on(t, c.today)));
    r.str("lease_start", iso_date(start)).str("lease_expires", iso_date(end)).str("lease_expires_month", iso_month(end));
    r.str("move_in", iso_date(t.move_in));
    if (known) r.str("move_out", iso_date(t.move_out));
    else r.null("move_out");
    r.money("rent", t.rent_cents).money("market_rent", c.pf.market_rent_cents(u, end)).money("deposit", t.rent_cents);
    r.num("sqft", u.sqft).boolean("month_to_month", mtm);
    rows.push_back(finish(s, r));
  };
  for (std::size_t ui = 0; ui < c.pf.units.size(); ++ui) {
    const Unit& u = c.pf.units[ui];
    if (!mask[static_cast<std::size_t>(u.property)]) continue;
    if (!tag.empty() && lower(u.tags).find(tag) == std::string::npos) continue;
    // Two ways to choose rows: by move-out there is at most one row per tenancy, showing the term
    // in force on leaving; by expiration there is one for each term that ends in the range, so a
    // tenant who renewed can appear several times.
    if (by_move_out) {
      for (int k = 0; k < u.tenancy_count; ++k) {
        const Tenancy& t = c.pf.tenancies[static_cast<std::size_t>(u.first_tenancy + k)];
        if (t.move_out >= from && t.move_out <= to && c.pf.move_out_known(t, c.today)) {
          emit(t, t.term_end_on(t.move_out), t.move_in);
        }
      }
    } else {
      for_each_term_end(c, static_cast<int>(ui), from, to, emit);
    }
  }
  return rows;
}

struct WorkOrderStatus {
  std::string_view code;
  std::string_view text;
};
// work_orders addresses this table by position, not by code: 0 to 8 are open states, 9 and 11
// completed, 10 canceled. A new status has to keep that split, and the numbers in work_orders have
// to follow it.
constexpr std::array<WorkOrderStatus, 12> kWorkOrderStatuses = {{
    {"0", "New"}, {"10", "Estimate Requested"}, {"1", "Assigned"}, {"2", "Scheduled"},
    {"9", "Waiting"}, {"3", "Work Done"}, {"6", "Ready to Bill"}, {"8", "Estimated"},
    {"12", "On Hold"}, {"4", "Completed"}, {"5", "Canceled"}, {"7", "Completed No Need To Bill"},
}};

Rows work_orders(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const Day from = date_or(p, "status_date_range_from", c.today - 365);
  const Day to = std::min(date_or(p, "status_date_range_to", c.today), c.today);
  // The codes are checked before the empty-range return below, so an unknown one is refused
  // whatever the dates are. An empty list sets no filter, the same as a missing one.
  const auto statuses = opt_list(p, "work_order_statuses");
  std::vector<std::string> wanted_status;
  if (statuses) {
    for (const auto& code : *statuses) {
      const std::string t = trim(code);
      if (std::none_of(kWorkOrderStatuses.begin(), kWorkOrderStatuses.end(),
                       [&](const WorkOrderStatus& s) { return s.code == t; })) {
        throw BadRequest("'work_order_statuses' holds an unknown status code '" + code + "'");
      }
      wanted_status.push_back(t);
    }
  }
  const auto types = opt_list(p, "work_order_types");
  if (to < from) return rows;
  static constexpr std::array<std::string_view, 3> kTypes = {"unit_turn", "tenant_requested", "internal"};
  static constexpr std::array<std::string_view, 3> kPriorities = {"Low", "Normal", "Urgent"};
  static constexpr std::array<std::string_view, 6> kJobs = {"Leaking faucet", "HVAC not cooling", "Replace carpet",
                                                            "Paint and patch", "Garbage disposal jammed", "Smoke detector chirping"};
  for (Day month : month_starts(from, to, 1200)) {
    const Ymd ym = civil_from_days(month);
    const std::uint64_t mk = static_cast<std::uint64_t>(ym.y * 12 + ym.m);
    for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
      const Property& prop = c.pf.properties[pi];
      const std::uint64_t hp = hash3(c.pf.seed, 0x40, mk * 100003u + pi);
      // A quarter of the units plus 0 to 2: a property with 10 units gets 2 to 4 orders a month.
      const int count = prop.unit_count / 4 + static_cast<int>(hp % 3);
      for (int k = 0; k < count; ++k) {
        const std::uint64_t h = hash3(hp, static_cast<std::uint64_t>(k));
        const Day created = month + static_cast<Day>(pick(h, 0, days_in_month(ym.y, ym.m) - 1));
        if (created < from || created > to) continue;
        const std::string_view type = kTypes[(h >> 8) % 3];
        if (types && !types->empty() && std::find(types->begin(), types->end(), std::string(type)) == types->end()) continue;
        const int age = c.today - created;
        std::size_t si;
        // Orders older than 30 days are closed: 8 in 10 completed, 1 canceled and 1 completed
        // without billing. Younger ones are in one of the nine open states.
        if (age > 30) si = (h >> 12) % 10 < 8 ? 9 : (h >> 12) % 10 == 8 ? 10 : 11;
        else si = static_cast<std::size_t>((h >> 12) % 9);
        const WorkOrderStatus& st = kWorkOrderStatuses[si];
        if (!wanted_status.empty() && std::find(wanted_status.begin(), wanted_status.end(), st.code) == wanted_status.end()) continue;
        const int unit = prop.first_unit + static_cast<int>((h >> 20) % static_cast<std::uint64_t>(prop.unit_count));
        // Built from property index, month and sequence, before and apart from the filters, so an
        // order keeps its ID under any query. Index 2, month key 24291 and k 0 give 200000 + 29100
        // + 1 = 229101. It stays unique while a property has fewer than 100 orders a month.
        const std::int64_t id = static_cast<std::int64_t>(pi) * 100000 + static_cast<std::int64_t>(mk % 1000) * 100 + k + 1;
        std::string s;
        JsonRow r(s, c.shape);
        r.num("work_order_id", id).str("work_order_number", std::to_string(prop.id) + "-" + std::to_string(id % 100000));
        put_property(r, prop);
        if (type == "internal") r.null("unit").null("unit_id");
        else put_unit(r, c.pf.units[static_cast<std::size_t>(unit)]);
        r.str("status", st.text).str("status_code", st.code).str("work_order_type", type);
        r.str("priority", kPriorities[(h >> 28) % 3]);
        // The last argument is 1 or 2, which limits created_at to the two shapes that carry a time
        // of day.
        r.str("created_at", mixed_datetime(created, static_cast<int>(pick(h >> 32, 420, 1080)), (h >> 40) % 2 + 1));
        r.str("scheduled_start", iso_date(created + static_cast<Day>(pick(h >> 44, 1, 7))));
        // Completion comes at most 20 days after creation, and these states need an age above 30
        // days, so the date is never in the future. Canceled orders have none.
        if (si >= 9 && si != 10) r.str("completed_on", iso_date(created + static_cast<Day>(pick(h >> 48, 2, 20))));
        else r.null("completed_on");
        const Vendor& v = kVendors[static_cast<std::size_t>((h >> 52) % 3 == 2 ? 8 : (h >> 52) % 3)];
        r.str("vendor", v.name).num("vendor_id", v.id);
        const std::int64_t amount = pick(h >> 16, 7500, 120000);
        r.money("estimate_amount", amount);
        // The final cost is 85 to 115 percent of the estimate: 10000 cents at 110 gives 11000. A
        // canceled order costs nothing but keeps its estimate.
        r.money("amount", si == 10 ? 0 : amount * pick(h >> 24, 85, 115) / 100);
        r.str("job_description", kJobs[(h >> 56) % kJobs.size()]);
        rows.push_back(finish(s, r));
      }
    }
  }
  return rows;
}

Rows rental_applications(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  const Day from = date_or(p, "received_on_from", c.pf.history_start);
  const Day to = date_or(p, "received_on_to", c.today);
  const std::string by = lower(trim(opt_text(p, "rental_applications_filter_date_range_by").value_or("Received Date")));
  bool by_decision = false;
  if (by == "decision made date" || by == "decision date") by_decision = true;
  else if (by != "received date" && by != "received on" && !by.empty()) {
    throw BadRequest("'rental_applications_filter_date_range_by' must be Received Date or Decision Made Date");
  }
  std::vector<std::string> statuses = opt_list(p, "rental_application_statuses").value_or(std::vector<std::string>{});
  for (auto& st : statuses) st = lower(trim(st));
  static constexpr std::array<std::string_view, 5> kSources = {"Zillow", "Website", "Apartments.com", "Walk-in", "Referral"};

  for (std::size_t ti = 0; ti < c.pf.tenancies.size(); ++ti) {
    const Tenancy& t = c.pf.tenancies[ti];
    // Applications are derived from tenancies, and those come weeks before the move-in. Tenancies
    // that began more than 60 days before the history are passed over.
    if (t.move_in < c.pf.history_start - 60) continue;
    const std::uint64_t h = hash3(c.pf.seed, 0x50, ti);
    // The application that led to the tenancy, and now and then another
    // one for the same unit that did not.
    for (int variant = 0; variant < ((h >> 50) % 3 == 0 ? 2 : 1); ++variant) {
      // Each variant gets its own hash, so the second application does not copy the dates and
      // outcome of the first. Variant 0 is the tenant's own; one tenancy in three has a second,
      // received some days earlier still.
      const std::uint64_t hv = hash3(h, static_cast<std::uint64_t>(variant));
      const bool converted_kind = variant == 0;
      const Day received = t.move_in - static_cast<Day>(pick(hv, 10, 45)) - (converted_kind ? 0 : static_cast<Day>(pick(hv >> 6, 2, 12)));
      if (received > c.today) continue;
      const int received_min = static_cast<int>(pick(hv >> 8, 480, 1200));
      const Day decision = received + static_cast<Day>(pick(hv >> 16, 0, 5));
      const int decision_min = static_cast<int>(pick(hv >> 20, 540, 1260));
      std::string status;
      // Status depends on the simulated day: until the decision date it is pending; after it the
      // tenant's application is "Approved" and turns into "Converted" on the day of the move-in.
      bool decided = decision <= c.today;
      if (converted_kind) {
        status = !decided ? "Decision Pending" : (t.move_in <= c.today ? "Converted" : "Approved");
      } else {
        static constexpr std::array<std::string_view, 3> kOther = {"Denied", "Canceled", "Approved"};
        status = decided ? std::string(kOther[(hv >> 28) % 3]) : "Decision Pending";
      }
      const Day key = by_decision ? decision : received;
      // An undecided application has a planned decision date in the future. Without this test a
      // range reaching past today would list it under a decision that has not been made.
      if (by_decision && !decided) continue;
      if (key < from || key > to) continue;
      if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), lower(status)) == statuses.end()) continue;
      const Unit& u = c.pf.units[static_cast<std::size_t>(t.unit)];
      const Property& prop = c.pf.properties[static_cast<std::size_t>(u.property)];
      const std::uint64_t form = hv >> 32;
      std::string s;
      JsonRow r(s, c.shape);
      // Two numbers are reserved per tenancy, whether or not the second is used: tenancy index 10
      // owns 500021 and 500022. The IDs therefore do not depend on filters.
      r.num("rental_application_id", 500001 + static_cast<std::int64_t>(ti) * 2 + variant);
      if ((hv >> 36) % 29 == 0) r.null("property_name");
      else r.str("property_name", prop.name);
      r.num("property_id", prop.id);
      r.str("unit_address", prop.unit_count == 1 ? prop.street : prop.street + " #" + u.label);
      r.str("unit_name", u.label).num("unit_id", u.id);
      // An application that led nowhere belongs to no tenant, so it gets an ID from a separate
      // range starting at 300001, and name and email follow from that.
      const int applicant = converted_kind ? t.tenant_id : 300001 + static_cast<int>(ti);
      r.str("applicants", c.pf.tenant_name(applicant)).str("email", c.pf.tenant_email(applicant));
      r.str("status", status);
      // In one row of 17 the received date is null, and a reader has to take it from created_at,
      // which is present in both branches.
      if ((hv >> 40) % 17 == 0) {
        r.null("received").str("created_at", mixed_datetime(received, received_min, 1));
      } else {
        r.str("received", mixed_datetime(received, received_min, form));
        r.str("created_at", mixed_datetime(received, received_min, 1));
      }
      // The day after receipt, but not later than the decision. Received and decided on 10 March
      // gives 10 March; decided on 13 March gives 11 March.
      r.str("screened_on", iso_date(std::min(received + 1, std::max(received, decision))));
      if (decided && status != "Decision Pending") {
        r.str("decision_made_at", mixed_datetime(decision, decision_min, form >> 2));
        if (status == "Approved" || status == "Converted") r.str("approved_at", mixed_datetime(decision, decision_min, form >> 2));
        else r.null("approved_at");
      } else {
        r.null("decision_made_at").null("approved_at");
      }
      r.str("desired_move_in", iso_date(t.move_in - static_cast<Day>(pick(hv >> 44, 0, 10))));
      if (converted_kind && status != "Decision Pending") {
        r.str("move_in_date", (form >> 4) % 4 == 3 ? us_date(t.move_in) : iso_date(t.move_in));
        r.str("lease_start_date", iso_date(t.move_in));
      } else {
        r.null("move_in_date").null("lease_start_date");
      }
      r.money("monthly_rent", t.rent_cents).str("lead_source", kSources[(hv >> 48) % kSources.size()]);
      rows.push_back(finish(s, r));
    }
  }
  return rows;
}

Rows cash_flow(const Ctx& c, const json& p) {
  Rows rows;
  if (!visible(p, "property_visibility")) return rows;
  // The default is the twelve full months before the current one: in March 2024 that is March 2023
  // through February 2024.
  const Day from = month_or(p, "posted_on_from", add_months(first_of_month(c.today), -12));
  const Day to = month_or(p, "posted_on_to", add_months(first_of_month(c.today), -1));
  if (to < from) throw BadRequest("'posted_on_to' is before 'posted_on_from'");
  const std::string detail = lower(trim(opt_text(p, "level_of_detail").value_or("detail_view")));
  if (detail != "detail_view" && detail != "summary_view") {
    throw BadRequest("'level_of_detail' must be detail_view or summary_view");
  }
  const bool zero_accounts = flag_or(p, "include_zero_balance_gl_accounts", false);
  // Called for its check alone: a bad value is refused, and the result has no effect on the rows.
  flag_or(p, "exclude_suppressed_fees", false);
  const auto mask = property_mask(c.pf, property_filter(p));
  // At most 36 months, counted from the start of the range, so a longer request loses its latest
  // months rather than its earliest.
  const auto months = month_starts(from, to, 36);
  const Day this_month = first_of_month(c.today);

  struct Line {
    std::string_view number, name;
    bool income;
    std::vector<std::int64_t> cents;
  };
  // The loop below posts to these lines by position 0 to 8, so the order is fixed. HOA Dues gets
  // no postings and stays at zero, which makes it appear just when zero-balance accounts are asked
  // for.
  std::vector<Line> lines = {
      {"4105", "Rent Income", true, {}},          {"4110", "Late Fees", true, {}},
      {"4120", "Utility Reimbursement", true, {}}, {"6100", "Repairs", false, {}},
      {"6120", "Landscaping", false, {}},          {"6210", "Utilities - Water", false, {}},
      {"6510", "Management Fees", false, {}},      {"6610", "Insurance", false, {}},
      {"6710", "Property Taxes", false, {}},       {"6720", "HOA Dues", false, {}},
  };
  for (auto& l : lines) l.cents.assign(months.size(), 0);
  for (std::size_t mi = 0; mi < months.size(); ++mi) {
    const Day month = months[mi];
    const Ymd ym = civil_from_days(month);
    const std::uint64_t mk = static_cast<std::uint64_t>(ym.y * 12 + ym.m);
    for (std::size_t pi = 0; pi < c.pf.properties.size(); ++pi) {
      if (!mask[pi]) continue;
      const Property& prop = c.pf.properties[pi];
      std::int64_t rents = 0;
      int occupied = 0;
      for (int k = 0; k < prop.unit_count; ++k) {
        // Occupancy is sampled on the 15th, so a tenant who moves in or out during the month
        // counts for all of its rent or none.
        const Tenancy* t = c.pf.tenancy_on(prop.first_unit + k, month + 14);
        if (t != nullptr) {
          rents += t->rent_cents;
          ++occupied;
        }
      }
      const std::uint64_t h = hash3(c.pf.seed, 0x60, mk * 100003u + pi);
      lines[0].cents[mi] += rents;
      lines[1].cents[mi] += occupied * (h % 100 < 30 ? 2500 : 0);
      lines[2].cents[mi] += occupied * pick(h >> 8, 1500, 4000);
      // Expenses are subtracted, so their cells are negative and the summary can add up the lines
      // as they are.
      lines[3].cents[mi] -= prop.unit_count * pick(h >> 16, 3000, 12000);
      if (prop.unit_count >= 2) lines[4].cents[mi] -= pick(h >> 24, 15000, 40000);
      lines[5].cents[mi] -= prop.unit_count * pick(h >> 32, 2500, 4500);
      lines[6].cents[mi] -= rents * prop.mgmt_fee_tenths / 1000;
      if (ym.m == 1) lines[7].cents[mi] -= prop.unit_count * pick(h >> 40, 15000, 40000);
      if (ym.m == 4 || ym.m == 10) lines[8].cents[mi] -= prop.unit_count * pick(h >> 48, 30000, 90000);
    }
  }
  if (detail == "summary_view") {
    Line income{"", "Total Operating Income", true, std::vector<std::int64_t>(months.size(), 0)};
    Line expense{"", "Total Operating Expense", false, std::vector<std::int64_t>(months.size(), 0)};
    for (const auto& l : lines) {
      for (std::size_t mi = 0; mi < months.size(); ++mi) (l.income ? income : expense).cents[mi] += l.cents[mi];
    }
    // The two totals replace the detail lines and go through the same output code. Their number is
    // empty, which leaves out account_number and the number prefix in the name.
    lines = {income, expense};
  }
  int row_index = 0;
  for (const auto& l : lines) {
    const bool all_zero = std::all_of(l.cents.begin(), l.cents.end(), [](std::int64_t v) { return v == 0; });
    if (all_zero && !zero_accounts) continue;
    std::string arr = "[";
    std::int64_t total = 0;
    for (std::size_t mi = 0; mi < months.size(); ++mi) {
      if (mi > 0) arr += ",";
      // Months after the current one are written as null and kept out of the total, though their
      // amounts were computed above. The array keeps one entry per month, so positions still match
      // the range.
      if (months[mi] > this_month) {
        arr += "null";  // not posted yet
        continue;
      }
      const std::int64_t v = l.cents[mi];
      total += v;
      // The cell shape changes from row to row: quoted money text, a bare number, or one of two
      // objects. row_index counts written rows, so skipping a zero account moves the shapes of the
      // rows after it.
      switch (row_index % 4) {
        case 0:
          arr += "\"";
          append_money(arr, v, c.shape);
          arr += "\"";
          break;
        case 1: {
          arr += fixed_text(static_cast<double>(v) / 100.0, 2);
          break;
        }
        case 2: {
          JsonRow e(arr, c.shape);
          e.str("month", iso_month(months[mi])).money("total", v);
          e.finish();
          break;
        }
        default: {
          JsonRow e(arr, c.shape);
          e.real("month_to_date", static_cast<double>(v) / 100.0).money("year_to_date", v);
          e.finish();
        }
      }
    }
    arr += "]";
    std::string s;
    JsonRow r(s, c.shape);
    const std::string full = l.number.empty() ? std::string(l.name) : std::string(l.number) + " - " + std::string(l.name);
    if (l.number == "4120") {
      r.str("account_name", "").str("name", full);  // the name only under `name`
    } else {
      r.str("account_name", full);
    }
    if (!l.number.empty()) r.str("account_number", l.number);
    r.str("account_type", l.income ? "Income" : "Expense");
    r.raw("months", arr).money("total", total);
    rows.push_back(finish(s, r));
    ++row_index;
  }
  return rows;
}

}  // namespace

std::vector<std::string> ReportEngine::rows(ReportKind kind, const json& payload, Day today,
                                           const ReplyShape* shape) const {
  // Checked before any report runs, because the payload readers look keys up by name and expect an
  // object.
  if (!payload.is_object()) throw BadRequest("The request body must be a JSON object");
  const Ctx c{pf_, today, shape};
  switch (kind) {
    case ReportKind::OccupancySummary: return occupancy_summary(c, payload);
    case ReportKind::UnitDirectory: return unit_directory(c, payload);
    case ReportKind::IncomeRegister: return income_register(c, payload);
    case ReportKind::ExpenseRegister: return expense_register(c, payload);
    case ReportKind::UnpaidCharges: return unpaid_charges(c, payload);
    case ReportKind::PropertyDirectory: return property_directory(c, payload);
    case ReportKind::RentRoll: return rent_roll(c, payload);
    case ReportKind::Delinquency: return delinquency(c, payload);
    case ReportKind::LeaseExpirationSummary: return lease_expiration_summary(c, payload);
    case ReportKind::WorkOrders: return work_orders(c, payload);
    case ReportKind::RentalApplications: return rental_applications(c, payload);
    case ReportKind::LeaseExpirationDetail: return lease_expiration_detail(c, payload);
    case ReportKind::CashFlow: return cash_flow(c, payload);
    case ReportKind::GeneralLedger: {
      const LedgerQuery q = ledger_query(payload, today);
      std::vector<std::string> out;
      // Asks for pages of one row, so each chunk is a complete row without a comma. The returned
      // position is the next matching row, so nothing is scanned twice; a count of 0 means that no
      // row matched at all.
      std::uint64_t pos = ledger_begin(q);
      while (pos != kNoMorePages) {
        std::string chunk;
        std::size_t n = 0;
        pos = ledger_page(q, pos, 1, chunk, n, shape);
        if (n == 0) break;
        out.push_back(std::move(chunk));
      }
      return out;
    }
  }
  return {};
}

std::uint64_t ReportEngine::page(ReportKind kind, const json& payload, Day today, std::uint64_t from,
                                 std::size_t limit, std::string& out, const ReplyShape* shape) const {
  if (kind == ReportKind::GeneralLedger) {
    std::size_t count = 0;
    return ledger_page(ledger_query(payload, today), from, limit, out, count, shape);
  }
  // These reports are built in full for each page and then cut, so paging holds together just as
  // long as the same payload and day give the same rows in the same order. The cost of a page
  // follows the report's size, not the limit.
  Rows all = rows(kind, payload, today, shape);
  // A position past the end is pulled back to the row count. It gives an empty page, and the
  // subtraction on the next line cannot wrap around.
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(from, all.size()));
  // Compares what is left with the limit instead of adding first and limit, which could overflow
  // for a huge limit. With 250 rows and a limit of 100, position 100 ends at 200 and returns 200;
  // position 200 ends at 250 and returns kNoMorePages.
  const std::size_t end = all.size() - first > limit ? first + limit : all.size();
  std::size_t bytes = 0;
  for (std::size_t i = first; i < end; ++i) bytes += all[i].size() + 1;
  out.reserve(out.size() + bytes + 64);
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) out.push_back(',');
    out += all[i];
    std::string().swap(all[i]);  // keep the peak near one copy of the reply
  }
  return end < all.size() ? end : kNoMorePages;
}

}  // namespace corvane::sim::detail
