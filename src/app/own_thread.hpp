#pragma once
// Work that would pause the window (writing a long report or workbook) on a
// thread of its own, its outcome handed back to the interface thread.
#include <functional>
#include <string>

namespace corvane {

// Runs a function on the interface thread, from a thread that may outlive
// the window (posts then go nowhere): JobRunner::ui_poster().
using UiPoster = std::function<void(std::function<void()>)>;

// Runs `work` on a thread of its own, then `done` through `post` with what
// `work` threw (the exception's text), or an empty text when it succeeded.
// `work` must hold its own data: it may run on past the window.
void run_on_own_thread(UiPoster post, std::function<void()> work, std::function<void(const std::string&)> done);

}  // namespace corvane
