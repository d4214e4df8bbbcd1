#pragma once
// Ledger and value helpers: the one place where raw report values (money
// text, IDs as text or numbers, dates in several forms, account codes,
// property labels) become the numbers, codes, dates and labels the analytics
// work with.
//
// Every helper is a pure function (week_ending_sundays_capped reads today's
// date from the tunables' clock). None of them throws on missing columns,
// missing cells or unreadable values: each answers with its neutral result
// (empty text, NaN, 0, an empty frame or column, "Unknown", "Other").
//
// An absent frame is passed as std::nullopt (or a null pointer); an absent
// value as a missing Cell (std::nullopt converts to one).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// ---------------------------------------------------------------- dates

// Every Sunday of `year` from 1 January up to 31 December, or up to today
// when `year` is the current year; empty for a year after the current one.
std::vector<std::chrono::year_month_day> week_ending_sundays_capped(int year);

// Parses a date or date-time: ISO 8601 dates and date-times (with "T" or a
// blank between date and time, optional fraction of a second, optional "Z"
// or +HH:MM / +HHMM / +HH offset), "YYYY-MM", "YYYYMMDD", "YYYY/MM/DD" and
// month/day/year dates (optionally followed by a time with AM/PM). A value
// with a zone is converted to UTC; one without is taken as UTC. Missing
// cells, blank text, numbers, booleans, nested values and anything
// unparseable give std::nullopt; a date cell is returned as it is.
std::optional<Timestamp> coerce_timestamp(const Cell& value);
std::optional<Timestamp> coerce_timestamp(std::string_view text);
inline std::optional<Timestamp> coerce_timestamp(const char* text) {
  return text ? coerce_timestamp(std::string_view(text)) : std::nullopt;
}
inline std::optional<Timestamp> coerce_timestamp(const std::string& text) {
  return coerce_timestamp(std::string_view(text));
}

// ---------------------------------------------------------------- numbers

// Reads every cell as a number: numbers stay (booleans 1/0), text that reads
// as a decimal or scientific number becomes that number, anything else
// (money text with "$" or ",", words, missing) becomes missing.
Column _to_num_series(const Column& values);
Column _to_num_series(const std::vector<Cell>& values);

// Money text to a number: "$1,234.56" -> 1234.56, "(123.45)" and
// "($123.45)" -> -123.45, "-$1,234" -> -1234, plain numbers as they are.
// NaN when missing, blank or unreadable ("n/a").
double _parse_amount(const Cell& value);
double _parse_amount(std::string_view text);
inline double _parse_amount(double value) { return value; }
template <class T>
  requires std::is_arithmetic_v<T>
double _parse_amount(T value) {
  return static_cast<double>(value);
}
inline double _parse_amount(const char* text) { return text ? _parse_amount(std::string_view(text)) : kNaN; }
inline double _parse_amount(const std::string& text) { return _parse_amount(std::string_view(text)); }

// Whole currency units with thousands separators: 1234.5 -> "$1,234",
// -98765.6 -> "-$98,766", -0.4 -> "-$0" (halves go to the even neighbour).
// Empty text when the value does not read as a finite number.
//
// Like the other value helpers, it takes a Cell, a number or text; text
// literals and std::string pick the text overloads.
std::string _fmt_currency(const Cell& value);
std::string _fmt_currency(double value);
template <class T>
  requires std::is_arithmetic_v<T>
std::string _fmt_currency(T value) {
  return _fmt_currency(static_cast<double>(value));
}
inline std::string _fmt_currency(std::string_view text) { return _fmt_currency(Cell(text)); }
inline std::string _fmt_currency(const char* text) { return text ? _fmt_currency(std::string_view(text)) : ""; }
inline std::string _fmt_currency(const std::string& text) { return _fmt_currency(std::string_view(text)); }

// True when the value reads as a number whose magnitude is below 1e-9;
// false for NaN and for values that are not numbers.
bool _is_zeroish(const Cell& value);
bool _is_zeroish(double value);
template <class T>
  requires std::is_arithmetic_v<T>
bool _is_zeroish(T value) {
  return _is_zeroish(static_cast<double>(value));
}
inline bool _is_zeroish(std::string_view text) { return _is_zeroish(Cell(text)); }
inline bool _is_zeroish(const char* text) { return text && _is_zeroish(std::string_view(text)); }
inline bool _is_zeroish(const std::string& text) { return _is_zeroish(std::string_view(text)); }

// ---------------------------------------------------------------- frames

// Weighted occupancy of one snapshot: sum of `occupied` over the sum of
// `number_of_units` (zero-unit rows left out), a fraction in [0, 1].
// NaN for an absent or empty frame or when there is no unit count.
double occupancy_rate_weighted(const ReportFrame* frame);
inline double occupancy_rate_weighted(const ReportFrame& frame) { return occupancy_rate_weighted(&frame); }
inline double occupancy_rate_weighted(const std::optional<ReportFrame>& frame) {
  return occupancy_rate_weighted(frame ? &*frame : nullptr);
}

// The general ledger with its derived columns added after the report's own:
// account_code, debit_val, credit_val, party_id_int, party_name_str,
// party_type_str, property_id_int, property_code_str, property_name_str,
// resident_name_str, property_name_norm, property_real_id,
// property_real_name. The three ID columns are Int columns. An absent or
// empty ledger gives an empty frame without columns.
ReportFrame prepare_gl_dataframe(const ReportFrame* frame);
inline ReportFrame prepare_gl_dataframe(const ReportFrame& frame) { return prepare_gl_dataframe(&frame); }
inline ReportFrame prepare_gl_dataframe(const std::optional<ReportFrame>& frame) {
  return prepare_gl_dataframe(frame ? &*frame : nullptr);
}

// Flattens the lease-expiration summary's nested `months` arrays into one
// row per month: columns `month` ("YYYY-MM", text, ascending) and `expiring`
// (number). Months before start_month or after end_month (compared as text)
// are dropped; a non-zero limit_months keeps only that many earliest months.
// Any unusable input gives an empty frame.
ReportFrame _flatten_lease_exp_summary(const ReportFrame* frame,
                                       const std::optional<std::string>& start_month = std::nullopt,
                                       const std::optional<std::string>& end_month = std::nullopt,
                                       std::size_t limit_months = 12);
inline ReportFrame _flatten_lease_exp_summary(const ReportFrame& frame,
                                              const std::optional<std::string>& start_month = std::nullopt,
                                              const std::optional<std::string>& end_month = std::nullopt,
                                              std::size_t limit_months = 12) {
  return _flatten_lease_exp_summary(&frame, start_month, end_month, limit_months);
}
inline ReportFrame _flatten_lease_exp_summary(const std::optional<ReportFrame>& frame,
                                              const std::optional<std::string>& start_month = std::nullopt,
                                              const std::optional<std::string>& end_month = std::nullopt,
                                              std::size_t limit_months = 12) {
  return _flatten_lease_exp_summary(frame ? &*frame : nullptr, start_month, end_month, limit_months);
}

// The named column, or a column of missing numbers with the frame's rows.
Column perdoor_mgmt_column(const ReportFrame* frame, std::string_view column);
inline Column perdoor_mgmt_column(const ReportFrame& frame, std::string_view column) {
  return perdoor_mgmt_column(&frame, column);
}
inline Column perdoor_mgmt_column(const std::optional<ReportFrame>& frame, std::string_view column) {
  return perdoor_mgmt_column(frame ? &*frame : nullptr, column);
}

// Buckets a date column of work orders: "YYYY-Www" (ISO week-numbering year
// and week) with mode "By Week", "YYYY-MM" otherwise; "Unknown" where the
// date is missing or unreadable. Empty text column for an absent or empty
// frame.
Column work_order_bucket_series(const ReportFrame* frame, std::string_view column, std::string_view mode);
inline Column work_order_bucket_series(const ReportFrame& frame, std::string_view column, std::string_view mode) {
  return work_order_bucket_series(&frame, column, mode);
}
inline Column work_order_bucket_series(const std::optional<ReportFrame>& frame, std::string_view column,
                                       std::string_view mode) {
  return work_order_bucket_series(frame ? &*frame : nullptr, column, mode);
}

// The first candidate column that exists, as text (missing cells as ""),
// else `fallback` on every row. Empty text column for an absent or empty
// frame.
Column pick_string_series(const ReportFrame* frame, const std::vector<std::string>& candidates,
                          std::string_view fallback = "");
inline Column pick_string_series(const ReportFrame& frame, const std::vector<std::string>& candidates,
                                 std::string_view fallback = "") {
  return pick_string_series(&frame, candidates, fallback);
}
inline Column pick_string_series(const std::optional<ReportFrame>& frame, const std::vector<std::string>& candidates,
                                 std::string_view fallback = "") {
  return pick_string_series(frame ? &*frame : nullptr, candidates, fallback);
}

// Row-wise sum of _parse_amount over the listed columns that exist
// (unreadable cells count 0). Empty number column for an absent or empty
// frame.
Column work_order_amount_total(const ReportFrame* frame, const std::vector<std::string>& columns);
inline Column work_order_amount_total(const ReportFrame& frame, const std::vector<std::string>& columns) {
  return work_order_amount_total(&frame, columns);
}
inline Column work_order_amount_total(const std::optional<ReportFrame>& frame,
                                      const std::vector<std::string>& columns) {
  return work_order_amount_total(frame ? &*frame : nullptr, columns);
}

// ---------------------------------------------------------------- codes

// True when `code` is non-empty and equals a pattern, or begins with a
// pattern's text before its trailing "*" ("*" alone matches every code).
// Case-sensitive.
bool account_matches(std::string_view code, const std::vector<std::string>& patterns);

// (key, label) of the GL selector group of an account code: "4100-10" ->
// ("4100_series", "4100 series"), "0-1234" -> ("0-123xx", "0-123xx"),
// "-45" -> ("-45x", "45x"); codes without a usable head or digits fall back
// to the description's first 8 characters and first word, else
// ("Other", "Other").
std::pair<std::string, std::string> gl_group_key_label(std::string_view code, std::string_view desc);

// ---------------------------------------------------------------- labels

// The address part of a property label: the last non-blank line, then the
// last part after the first separator that splits it (" — ", " – ", " - ",
// " | ", " @ ", "::", ": ", " • ", " · ", "›", "»"), then without a leading
// "Unit 4B"/"Apt"/"Apartment"/"Suite"/"Bldg" token. Absent or blank gives "".
std::string _property_address_only(std::optional<std::string_view> label);

// Splits a label into two lines of similar length at a word boundary
// ("123 Main Street\nApt 4"); one word is returned unchanged. Absent or
// blank gives "".
std::string _address_two_line_wrap(std::optional<std::string_view> label);

}  // namespace corvane
