#pragma once
// Text forms shared by the Leasing views: dates through a small strftime
// subset with English month names, date-range labels and number texts that
// read the same under every locale.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// Formats a timestamp with %Y, %m, %d, %b (English "Jan".."Dec"), %H, %M,
// %S and %%; other characters are copied.
std::string format_timestamp(Timestamp t, std::string_view format);

// The label of a span of dates: the earliest and the latest formatted with
// `format`, one text when they are equal, else "{earliest} to {latest}".
// Absent and unreadable values are dropped; with none left the label is
// `empty_label` when given, else the current year (tunables' clock).
std::string _format_date_range(const std::vector<std::optional<Timestamp>>& dates,
                               std::string_view format = "%Y-%m-%d",
                               const std::optional<std::string>& empty_label = std::nullopt);
std::string _format_date_range(const std::vector<Cell>& values, std::string_view format = "%Y-%m-%d",
                               const std::optional<std::string>& empty_label = std::nullopt);

// A real number as a real number reads: "12.0", "2.5", "1202.0"; empty text
// for NaN.
std::string real_text(double value);
// Fixed decimals, correctly rounded: fixed_text(12.25, 1) == "12.2".
// Empty text for NaN or infinity.
std::string fixed_text(double value, int decimals);
// Whole number with thousands separators: 1234.5 -> "1,234", -5 -> "-5".
std::string grouped_whole_text(double value);

}  // namespace corvane
