#pragma once
// The sign-in page's helpers that need no widgets: value normalisation, the
// credential fingerprints used in messages, the user message of an error
// body, the machine identifier, and the credential check itself (subdomain
// probe plus an occupancy-summary request that must count at least one unit).
//
// The check blocks on the network and runs on a thread of its own; the other
// helpers are pure and may run anywhere.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Shown in a field whose real value is held elsewhere (ten asterisks).
inline constexpr std::string_view PLACEHOLDER_SECRET = "**********";

// Trim, lower-case, then remove every "." + AppFolio service domain, every
// "https://" and "http://", and every "/". May return empty text.
std::string _normalize_appfolio_subdomain(std::string_view value);

// The backend base URL (Settings::backend_base_url when `value` is absent or
// blank), https only, with a host, without parameters, query, fragment or
// trailing "/". Throws std::invalid_argument with a text for the user.
std::string _normalize_server_url(std::optional<std::string_view> value);

// "sha256:" + the first 12 lower-case hex digits of the SHA-256 of the
// trimmed text; "<empty>" for blank text. The only trace of a credential
// that any message may carry.
std::string _credential_fingerprint(std::string_view value);

// The user-facing message of an error body: a JSON object's first non-blank
// "message", "detail", "error" or "error_description"; a JSON array's first
// non-blank text; else the trimmed text. Absent for absent or blank input.
std::optional<std::string> _extract_user_message(std::optional<std::string_view> raw);

// The first `max_chars` characters (UTF-8 code points) plus "..." when the
// text is longer; the text itself otherwise.
std::string _cut_message(std::string_view text, std::size_t max_chars);

// Host name (or "machine") + "-" + 12 hex digits of the hardware address, or
// 32 hex digits of a random UUID when there is no usable address.
std::string _generate_machine_id();
using HardwareAddress = std::array<std::uint8_t, 6>;
// The same from given parts (tests): `address` absent or with the multicast
// bit of its first octet set means "no usable address".
std::string _machine_id_from(std::string_view host_name, std::optional<HardwareAddress> address);
// One network interface as the system lists it.
struct NetworkInterfaceFacts {
  std::string name;
  std::string hardware_address;  // "00:1A:2B:3C:4D:5E"; any other form has no usable address
  bool loopback = false;
};
// Six octets written as hexadecimal pairs separated by ':', else absent.
std::optional<HardwareAddress> _parse_hardware_address(std::string_view text);
// The preferred address among the interfaces: six octets, not loopback, not
// all zero, not multicast; universally administered ones before locally
// administered ones, then by interface name.
std::optional<HardwareAddress> _pick_hardware_address(const std::vector<NetworkInterfaceFacts>& interfaces);
// The machine's preferred hardware address, if any can be read.
std::optional<HardwareAddress> _read_hardware_address();

// The outcome of one credential check.
struct CredentialCheckOutcome {
  bool success = false;
  std::string message;  // empty on success
};

// The credential check: validate_appfolio_subdomain, then the occupancy
// summary as of today with the credentials (no pacing wait, time-out
// Tunables::request_timeout), and the unit count. Blocks; never throws.
CredentialCheckOutcome _credential_check_worker(const std::string& client_id, const std::string& client_secret,
                                                const std::string& subdomain);

// The texts of the check, shared with the tests.
inline constexpr std::string_view kNoConnectionSentence =
    "Unable to reach the server. Please check your internet connection and try again.";
inline constexpr std::string_view kLoginDataFailure =
    "Unable to retrieve login data. Please check your internet connection and try again.";
// Followed by why the reply cannot be read (too large, nested without end).
inline constexpr std::string_view kLoginDataUnreadable = "Unable to retrieve login data. ";
inline constexpr std::string_view kNoUnitsFound = "No units found in occupancy data.";
inline constexpr std::string_view kZeroDoorCount = "Door count from occupancy data is zero.";

}  // namespace corvane
