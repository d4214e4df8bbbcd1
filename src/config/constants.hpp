#pragma once
// Fixed values of the application. Everything a test or the demo needs to
// change lives in Tunables (tunables.hpp) instead.
#include <array>
#include <string_view>

namespace corvane {

inline constexpr std::string_view APP_VERSION = "1.1.1";

// Seconds waited before every report request.
inline constexpr double PACE_SECONDS = 2.2;
// Seconds allowed for connecting and for each wait on response data.
inline constexpr double REQUEST_TIMEOUT = 500.0;

// The work-order status codes that count as open work.
inline constexpr std::array<std::string_view, 7> ACTIVE_WORK_ORDER_STATUSES = {
    "0", "10", "1", "2", "9", "3", "6"};

inline constexpr std::string_view WEEKLY_CURRENT_YEAR_COLOR = "#9467bd";

inline constexpr std::string_view KEYCHAIN_SERVICE_NAME = "Corvane Analytics";
inline constexpr std::string_view KEYCHAIN_ACCOUNT_NAME = "APICredentials";

}  // namespace corvane
