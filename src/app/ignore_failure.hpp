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

// What f returns, or fallback when it throws.
template <typename F>
auto value_or_fallback(F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

}  // namespace corvane
