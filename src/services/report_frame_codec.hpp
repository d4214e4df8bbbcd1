#pragma once
// A ReportFrame as bytes and back, without loss: the column names in their
// order, each column's storage type, and every cell as it was (missing
// markers, the bits of every number including NaN and the sign of zero, text
// bytes unchanged, timestamps, nested values with their member order and
// number kinds).
//
// The bytes are this program's own record (the kept reports store them
// encrypted); they are not an exchange format. A record starts with a
// four-byte tag whose last byte is the format version.
#include <string>
#include <string_view>

#include "services/report_frame.hpp"

namespace corvane {

std::string encode_report_frame(const ReportFrame& frame);

// Throws DecodeError when `bytes` is not one whole record of the current
// format (cut short, trailing bytes, unknown tag or column type, a column of
// the wrong length, a repeated column name).
ReportFrame decode_report_frame(std::string_view bytes);

}  // namespace corvane
