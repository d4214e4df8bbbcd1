#pragma once
// Export rules without widgets: CSV bytes, column headings and widths, which
// export a view gets, and the image format of a chosen file name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// RFC 4180: comma separators, CRLF after every record, a field quoted only
// when it holds a comma, a double quote, CR or LF, inner quotes doubled. The
// first record is the column names as given. UTF-8, no byte-order mark.
std::string csv_encode(const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows);
std::string csv_field(std::string_view text);

// "occupancy_pct" -> "Occupancy Pct": underscores to blanks, trimmed, a letter
// at the start or after a non-letter upper-cased, other letters lower-cased;
// the words NOI, GL and ID keep their capitals ("noi_per_door" -> "NOI Per
// Door", "property_id" -> "Property ID").
std::string column_heading(std::string_view name);

// 140 pixels when a table has more than two columns, else 160.
int column_width_for(std::size_t column_count);

enum class ExportChoice { Csv, Chart, Nothing };

// What the Export button of a view does: the shown mode decides, then
// whatever exists.
ExportChoice choose_export(const std::optional<std::string>& state, bool has_table,
                           bool has_figure);

// The lower-cased extension of a path without the dot ("" when none).
std::string file_extension_lower(std::string_view path);

}  // namespace corvane
