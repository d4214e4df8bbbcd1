#pragma once
// Number text that reads and writes the same under every locale.
//
// The C library's printf/strtod family follows LC_NUMERIC, which the GUI
// toolkit sets from the user's environment (a German desktop writes and
// reads "12,5"). Replies, exports, status texts and chart labels must not
// change with it, so every number that becomes or comes from text goes
// through these helpers (std::to_chars / std::from_chars underneath).
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// `value` with exactly `decimals` digits after a "." (what "%.Nf" gives in
// the C locale, correctly rounded); "nan", "inf" or "-inf" for those.
std::string format_fixed(double value, int decimals);

// The shortest "%g"-style text with up to `precision` significant digits
// (what "%.Pg" gives in the C locale): 2.5 -> "2.5", 60 -> "60", 1e-07 -> "1e-07".
std::string format_general(double value, int precision = 6);

// A decimal number written the C way ("12", "-3.5", "1e3", "+0.25", ".5"),
// the whole text after trimming ASCII blanks; absent otherwise. A value too
// large for a double reads as infinity and one too small as zero, as strtod
// does. No hexadecimal, "inf" or "nan" forms, no grouping, no ",".
std::optional<double> parse_decimal(std::string_view text);

}  // namespace corvane
