#pragma once
// Value helpers: the one place where raw report values (money text, IDs as
// text or numbers, dates in several forms, account codes, property labels)
// become the numbers, codes, dates and labels the analytics work with. The
// shaping of whole reports (ledger, lease months, work orders) built from
// them is in analytics/report_shaping.hpp.
//
// Every helper is a pure function (week_ending_sundays_capped reads today's
// date from the tunables' clock). None of them throws on missing columns,
// missing cells or unreadable values: each answers with its neutral result
// (empty text, NaN, 0, "Unknown", "Other").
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

// ---------------------------------------------------------------- building blocks
// The pieces the report shaping in analytics is made of.

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);
// Adds the amount of every row of `c` to `acc` (acc has c.size() entries);
// unreadable or missing cells add nothing.
void add_amounts(const Column& c, std::vector<double>& acc);
// "YYYY-Www" (ISO week) and "YYYY-MM" of a timestamp.
std::string iso_week_label(Timestamp ts);
std::string month_label(Timestamp ts);

// Month abbreviations, January first, as every label shows them.
inline constexpr const char* kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The en dash that joins the two ends of a range ("Jan 2025 – Dec 2025").
inline constexpr const char* kEnDash = "\xE2\x80\x93";
// A number of at least two digits: "07", "12", "123".
std::string two_digits(int v);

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
