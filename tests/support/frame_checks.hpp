#pragma once
// Small helpers of the frame tests: a frame from JSON rows, a column's cells
// as text or whole numbers, a table column's texts, and number equality that tells NaN and the sign
// of zero apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane::testing_support {

inline ReportFrame frame_of(const char* json_rows) { return ReportFrame::from_json_rows(Json::parse(json_rows)); }
inline ReportFrame frame_of(const Json& rows) { return ReportFrame::from_json_rows(rows); }

// A table column's cells in row order; "<none>" where a row has no such cell.
inline std::vector<std::string> column_texts(const std::vector<std::map<std::string, std::string>>& rows,
                                             const std::string& column) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.contains(column) ? r.at(column) : "<none>");
  return out;
}

inline std::vector<std::string> texts_of(const Column& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.text_of(i));
  return out;
}

inline std::vector<std::optional<std::int64_t>> ints_of(const Column& c) {
  std::vector<std::optional<std::int64_t>> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.integer(i));
  return out;
}

// Same value, NaN equal to NaN, and the sign of zero kept.
inline void expect_same_number(double expected, double actual, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
    return;
  }
  EXPECT_EQ(expected, actual) << what;
  EXPECT_EQ(std::signbit(expected), std::signbit(actual)) << what << ": sign of zero";
}

}  // namespace corvane::testing_support
