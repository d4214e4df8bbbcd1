#pragma once
// One text per JSON value, so that equal requests have equal keys: no
// blanks, object members sorted by name (byte order), array elements in
// their order, text as UTF-8 with only the escapes JSON requires, numbers as
// the JSON library writes them (so 1 and 1.0 stay apart).
#include <string>

#include "services/report_frame.hpp"

namespace corvane {

// Throws std::invalid_argument when a name or text is not valid UTF-8.
std::string canonical_json_text(const Json& value);

}  // namespace corvane
