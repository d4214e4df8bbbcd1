#pragma once
// Building blocks shared by the frame-based per-door operations and the
// indexed engine: column readers, a string factoriser, active months, doors,
// owners, and the final assembly of the property table and GL summaries.
// Internal to the management analytics.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "services/report_frame.hpp"
#include "services/text.hpp"

namespace corvane::mgmt_detail {

using corvane::trim_view;
inline std::string trim(std::string_view s) { return trim_copy(s); }
inline std::string lower(std::string_view s) { return ascii_lower(s); }
std::string lower_trim(std::string_view s);

// A column read as whole-number IDs: Int as is, numbers truncated, text
// read as a plain number; anything else missing. A null column gives all
// missing.
struct IdColumn {
  std::vector<std::int64_t> value;
  std::vector<std::uint8_t> ok;
  bool has(std::size_t i) const { return ok[i] != 0; }
};
IdColumn read_ids(const Column* column, std::size_t rows);
std::optional<std::int64_t> read_id(const Column& column, std::size_t i);

// Text of a cell: Text storage directly, other storage via its text form;
// missing as "".
std::string_view cell_text(const Column& column, std::size_t i, std::string& scratch);

// Numbers of a column with missing (and unreadable) values as 0.
std::vector<double> numbers_or_zero(const Column* column, std::size_t rows);

// Dense ids for distinct strings (open addressing; views must outlive it).
class StringIds {
 public:
  explicit StringIds(std::size_t expected = 64);
  std::uint32_t id(std::string_view s);
  std::size_t size() const { return strings_.size(); }
  const std::vector<std::string_view>& strings() const { return strings_; }

 private:
  void grow();
  std::vector<std::uint32_t> slots_;  // id + 1, 0 = empty
  std::vector<std::uint64_t> hashes_;
  std::vector<std::string_view> strings_;
  std::size_t mask_ = 0;
};

// The ledger lines that count for a managed property: those whose party is
// a property with an ID (party_type_str "property" in any letter case and a
// party_id_int). The corporate ledger's other lines (the company's own
// income, vendors, overhead) carry the company's own entity as their
// property and belong to no managed property. The ledger itself when every
// line counts.
ReportFrame managed_property_lines(ReportFrame ledger);

// Posting dates count as written: "2026-01-31T22:00:00-05:00" is 31 January,
// whatever its offset. Days since 1970-01-01 of a cell, absent when it does
// not read as a date.
std::optional<std::int32_t> posting_day(const Column& column, std::size_t i);
inline constexpr std::int32_t kNoDay = std::numeric_limits<std::int32_t>::min();
// posting_day of every ledger row (kNoDay where there is none); empty when
// the ledger has no posted_on column.
std::vector<std::int32_t> posting_days(const ReportFrame& ledger);
// Year * 12 + month - 1 of a day from posting_day.
std::int32_t month_of_day(std::int32_t day);

// Distinct posting months per property_real_id over all ledger rows with a
// date and a property. has_posted_on is false when the ledger has no
// posted_on column.
struct MonthsActive {
  bool has_posted_on = false;
  std::unordered_map<std::int64_t, int> per_property;
};
MonthsActive months_active(const ReportFrame& ledger, const std::vector<std::int32_t>& days);
inline MonthsActive months_active(const ReportFrame& ledger) { return months_active(ledger, posting_days(ledger)); }

// The most recent property_real_name of each property_real_id: the name of
// the row with the latest posting date among the rows with a non-empty name
// (undated rows before dated ones, the later row on equal dates), trimmed.
std::unordered_map<std::int64_t, std::string> latest_property_names(const ReportFrame& ledger,
                                                                    const std::vector<std::int32_t>& days);

// Unit labels of the unit directory and the doors per property.
struct UnitDoors {
  ReportFrame unit_labels;  // property_id (Int), unit_label (Text); empty when no usable rows
  std::unordered_map<std::int64_t, double> doors;
};
UnitDoors unit_doors(const std::optional<ReportFrame>& units);

// Distinct owners (ID, name) per property ID from the property directory,
// in order of first appearance.
struct OwnerEntry {
  std::optional<std::string> id;
  std::string name;
  bool operator==(const OwnerEntry&) const = default;
};
using OwnersByProperty = std::unordered_map<std::int64_t, std::vector<OwnerEntry>>;
OwnersByProperty owners_by_property(const std::optional<ReportFrame>& directory);

// Monthly totals of one property: its ID, or its name for rows without an ID.
struct PropertySum {
  std::optional<std::int64_t> id;
  std::string name;
  double income = 0;    // credit - debit over the income rows
  double expenses = 0;  // debit - credit over the expense rows
};

// The property table from the per-property totals.
ReportFrame build_property_table(std::vector<PropertySum> groups, const MonthsActive& months, double months_in_period,
                                 const UnitDoors& doors, const OwnersByProperty& owners);

// One account of a GL summary before the cut-off and sort.
struct AccountSum {
  std::string code;
  double amount = 0;
  std::string description;  // already resolved (catalogue, ledger name or "(Unknown)"), trimmed
};
ReportFrame finish_gl_summary(std::vector<AccountSum> accounts, bool ascending);

// "No GL rows matched ..." with up to ten of the given codes (ascending,
// empty codes left out).
std::string no_match_status(const std::vector<std::string>& codes_seen);

// IDs and lower-cased names/labels of a property capture.
struct CaptureKeys {
  std::unordered_set<std::int64_t> ids;
  std::unordered_set<std::string> names;
};
CaptureKeys capture_keys(const ReportFrame& capture);

}  // namespace corvane::mgmt_detail
