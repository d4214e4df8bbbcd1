#pragma once
// The system clipboard (interface thread).
#include <string>

namespace corvane {

// Puts text on the clipboard; false when it did not take: no clipboard, a
// failure, or the clipboard reads back something else.
bool copy_to_clipboard(const std::string& text);

}  // namespace corvane
