#pragma once
// Shaping of whole reports: weighted occupancy of a snapshot, the prepared
// general ledger, the lease-expiration months, and the work-order series.
//
// Pure functions built on the value helpers. None of them throws on missing
// columns, missing cells or unreadable values: each answers with its neutral
// result (NaN, 0, an empty frame or column). An absent frame is passed as
// std::nullopt (or a null pointer).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// Weighted occupancy of one snapshot: sum of `occupied` over the sum of
// `number_of_units` (zero-unit rows left out), a fraction in [0, 1].
// NaN for an absent or empty frame or when there is no unit count.
double occupancy_rate_weighted(const ReportFrame* frame);
inline double occupancy_rate_weighted(const ReportFrame& frame) { return occupancy_rate_weighted(&frame); }
inline double occupancy_rate_weighted(const std::optional<ReportFrame>& frame) {
  return occupancy_rate_weighted(frame ? &*frame : nullptr);
}

// The property IDs of a property directory, as the report requests name
// them: `property_id` (or, without it, `id`) of every row that has one, as
// text, in directory order; none when the directory has neither column.
std::vector<std::string> directory_property_ids(const ReportFrame& directory);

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

}  // namespace corvane
