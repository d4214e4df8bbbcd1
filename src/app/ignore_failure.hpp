#pragma once
// Steps that must not stop the steps after them: sign-out, dialogs and
// toolkit calls carry on after a failure of one step.

namespace corvane {

template <typename F>
void ignore_failure(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace corvane
