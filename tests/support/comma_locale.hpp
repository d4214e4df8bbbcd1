#pragma once
// Runs a test under a locale whose decimal separator is a comma, as a user's
// German, French or Russian desktop does (the GUI toolkit applies the
// environment's locale with setlocale). scripts/install-deps generates it.
//
//   TEST(X, Y) {
//     CommaLocale comma;
//     if (!comma.active()) GTEST_SKIP() << CommaLocale::kMissing;
//     ...
//   }
//
// Set it before starting threads that format numbers (the simulator), and
// let it go out of scope after they stopped: setlocale affects every thread.
#include <clocale>
#include <optional>
#include <string>

namespace corvane::testing_support {

class CommaLocale {
 public:
  static constexpr const char* kMissing =
      "the de_DE.UTF-8 locale is not installed (scripts/install-deps generates it)";

  CommaLocale() {
    if (const char* current = std::setlocale(LC_ALL, nullptr)) saved_ = current;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        active_ = true;
        break;
      }
    }
  }
  ~CommaLocale() {
    if (saved_) std::setlocale(LC_ALL, saved_->c_str());
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // True when the comma locale is in force (its decimal point is ",").
  bool active() const { return active_; }

 private:
  std::optional<std::string> saved_;
  bool active_ = false;
};

}  // namespace corvane::testing_support
