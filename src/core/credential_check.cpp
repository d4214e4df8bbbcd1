/*
 * Decides whether a set of AppFolio credentials works, and builds the machine identifier. The
 * check validates the subdomain, posts an occupancy request, sums the units in the reply and
 * reports each failure as a message, with credentials shown as short hashes. The identifier comes
 * from a separate chain: list the network interfaces, pick one address by fixed rules, then join
 * it to the host name. System access is kept apart from the picking and formatting, which work on
 * plain values.
 */
#include "core/credential_check.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QList>
#include <QNetworkInterface>
#include <QSysInfo>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "services/errors.hpp"
#include "services/numbers.hpp"
#include "services/reply_checks.hpp"
#include "services/reports.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

void remove_all(std::string& s, std::string_view what) {
  // An empty pattern would match at every position without moving forward, and the loop would
  // never end.
  if (what.empty()) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = s.find(what, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    pos = hit + what.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}


// Zero-padded to a fixed width, such as "2024-03-07".
std::string iso_date(const std::chrono::year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// A value of an occupancy row as a number; unreadable values count as 0.
double unit_number(const nlohmann::ordered_json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    return parse_decimal(v.get<std::string>()).value_or(0.0);
  }
  return 0.0;
}

// A null value counts as missing, which lets the caller move on to another field name. The pointer
// refers into `row` and is valid only while that row exists unchanged.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string random_uuid_hex() {
  unsigned char bytes[16];
  // If OpenSSL cannot deliver random bytes, the system's random device fills the buffer instead,
  // so an identifier is still produced.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_lower(bytes, sizeof bytes);
}

}  // namespace

std::string _normalize_appfolio_subdomain(std::string_view value) {
  std::string s = ascii_lower(trim_copy(value));
  remove_all(s, "." + ascii_lower(tunables().settings.appfolio_domain));
  remove_all(s, "https://");
  remove_all(s, "http://");
  remove_all(s, "/");
  return s;
}

std::string _normalize_server_url(std::optional<std::string_view> value) {
  // An absent value becomes empty text, which selects the configured default address.
  return normalize_backend_url(value.value_or(std::string_view{}), tunables().settings.backend_base_url);
}

std::string _credential_fingerprint(std::string_view value) {
  // Trimming first gives a credential pasted with surrounding blanks the same fingerprint as the
  // bare one.
  std::string text = trim_copy(value);
  if (text.empty()) return "<empty>";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length test guarantees the six bytes read below, which make the twelve hex digits.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 6) {
    return "<unavailable>";
  }
  return "sha256:" + hex_lower(digest, 6);
}

std::optional<std::string> _extract_user_message(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string text = trim_copy(*raw);
  if (text.empty()) return std::nullopt;
  nlohmann::ordered_json parsed;
  try {
    parsed = parse_reply_ordered(text, "AppFolio reply");
  } catch (const DecodeError&) {
    return text;  // not JSON, or not safe to read as JSON: the text itself
  }
  auto non_blank = [](const nlohmann::ordered_json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    std::string t = trim_copy(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
  };
  if (parsed.is_object()) {
    // Order is priority, and blank or non-text values are passed over: {"message": " ", "error":
    // "Bad key"} gives "Bad key". An object with none of these keys usable falls back to its whole
    // text.
    for (const char* key : {"message", "detail", "error", "error_description"}) {
      auto it = parsed.find(key);
      if (it == parsed.end()) continue;
      if (auto t = non_blank(*it)) return t;
    }
    return text;
  }
  if (parsed.is_array()) {
    for (const auto& element : parsed) {
      if (auto t = non_blank(element)) return t;
    }
    return text;
  }
  return text;
}

std::string _cut_message(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count code points by their first byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested at the start of the next character, so text of exactly max_chars stays whole and no
      // character is split. "héllo" with a limit of 2 is cut at byte 3, giving "hé...".
      if (chars == max_chars) return std::string(text.substr(0, i)) + "...";
      ++chars;
    }
  }
  return std::string(text);
}

std::optional<HardwareAddress> _parse_hardware_address(std::string_view text) {
  // Six two-digit hexadecimal octets separated by ':' and nothing else.
  if (text.size() != 17) return std::nullopt;
  HardwareAddress a{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Each octet takes three places including its separator, so octet 1 starts at 3 with its ':'
    // at 2. A pair "1A" gives 1 * 16 + 10 = 26.
    const std::size_t at = i * 3;
    if (i > 0 && text[at - 1] != ':') return std::nullopt;
    const int high = hex_digit_value(text[at]);
    const int low = hex_digit_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    a[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return a;
}

std::optional<HardwareAddress> _pick_hardware_address(const std::vector<NetworkInterfaceFacts>& interfaces) {
  struct Candidate {
    std::string name;
    HardwareAddress address;
  };
  std::vector<Candidate> universal, local;
  for (const NetworkInterfaceFacts& facts : interfaces) {
    if (facts.loopback) continue;
    const std::optional<HardwareAddress> a = _parse_hardware_address(facts.hardware_address);
    if (!a) continue;
    // An all-zero address would pass both bit tests below and be ranked as universally
    // administered.
    if (std::all_of(a->begin(), a->end(), [](std::uint8_t b) { return b == 0; })) continue;
    if (((*a)[0] & 0x01) != 0) continue;  // multicast: not an interface address
    (((*a)[0] & 0x02) == 0 ? universal : local).push_back({facts.name, *a});
  }
  // Prefer a universally administered address; among equals the first name.
  auto& pool = universal.empty() ? local : universal;
  if (pool.empty()) return std::nullopt;
  // Sorting by name makes the choice independent of the order in which the system lists the
  // interfaces.
  std::sort(pool.begin(), pool.end(), [](const Candidate& x, const Candidate& y) { return x.name < y.name; });
  return pool.front().address;
}

std::optional<HardwareAddress> _read_hardware_address() {
  std::vector<NetworkInterfaceFacts> facts;
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& i : interfaces) {
    facts.push_back({i.name().toStdString(), i.hardwareAddress().toStdString(),
                     i.type() == QNetworkInterface::Loopback || i.flags().testFlag(QNetworkInterface::IsLoopBack)});
  }
  return _pick_hardware_address(facts);
}

std::string _machine_id_from(std::string_view host_name, std::optional<HardwareAddress> address) {
  std::string host(host_name);
  if (host.empty()) host = "machine";
  std::string digits;
  // The multicast bit is tested again because an address can be passed in directly, without going
  // through the picker. The random replacement differs on each call, so the result is repeatable
  // only with a usable address.
  if (!address || ((*address)[0] & 0x01) != 0) {
    digits = random_uuid_hex();
  } else {
    digits = hex_lower(address->data(), address->size());
  }
  return host + "-" + digits;
}

std::string _generate_machine_id() {
  return _machine_id_from(QSysInfo::machineHostName().toStdString(), _read_hardware_address());
}

CredentialCheckOutcome _credential_check_worker(const std::string& client_id, const std::string& client_secret,
                                                const std::string& subdomain) {
  auto fail = [](std::string message) { return CredentialCheckOutcome{false, std::move(message)}; };
  try {
    SubdomainCheck check = validate_appfolio_subdomain(subdomain);
    if (!check.ok) {
      std::string message = check.message.value_or("");
      return fail(message.empty() ? "Unable to reach AppFolio subdomain." : message);
    }
    // Uses the subdomain as returned by the validation; the typed text, trimmed and lower-cased,
    // stands in only if none came back.
    ReportCredentials credentials{client_id, client_secret, check.subdomain.value_or(ascii_lower(trim_copy(subdomain)))};

    Json payload = Json::object();
    payload["as_of_to"] = iso_date(tunables().clock.today());
    HttpResponse response =
        _post_report_request(credentials, "occupancy_summary.json", payload, tunables().request_timeout);

    if (response.status >= 400 && response.status <= 599) {
      std::string formatted;
      if (auto extracted = _extract_user_message(response.body)) {
        // The server's text can be a whole page when it is not JSON, so it is limited to 200
        // characters.
        formatted = _cut_message(*extracted, 200);
      } else {
        formatted = std::string(kNoConnectionSentence);
      }
      // Fingerprints let the user compare which ID and secret were used without the message
      // revealing them.
      return fail("Occupancy request failed: " + formatted +
                  " Check if the API Client ID and Secret have been rotated. (Client ID " +
                  _credential_fingerprint(client_id) + ", Secret " + _credential_fingerprint(client_secret) + ")");
    }

    const nlohmann::ordered_json body = parse_reply_ordered(response.body, "occupancy summary reply");

    // Accepts a bare array of rows or an object holding them under "results". An object without
    // that key leaves `rows` at a null value, which is no array, so the total stays 0 and the
    // check fails below.
    const nlohmann::ordered_json* rows = &body;
    nlohmann::ordered_json none;
    if (body.is_object()) {
      auto it = body.find("results");
      rows = it == body.end() ? &none : &*it;
    }
    double total = 0.0;
    if (rows->is_array()) {
      for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        // The first name with a non-null value decides, so a row is counted once even if it
        // carries several of them. A value that is present but unreadable adds 0 and does not lead
        // to the next name.
        const nlohmann::ordered_json* value = member(row, "number_of_units");
        if (value == nullptr) value = member(row, "units");
        if (value == nullptr) value = member(row, "total_units");
        if (value != nullptr) total += unit_number(*value);
      }
    }
    // Two separate refusals: a total of 0 or a non-finite one means no units, while 0.4 passes
    // this test but rounds to 0 and is reported as a zero door count. A total of 0.6 rounds to 1
    // and succeeds.
    if (!std::isfinite(total) || total <= 0) return fail(std::string(kNoUnitsFound));
    // Halves go to the even neighbour (the default rounding mode).
    if (std::nearbyint(total) <= 0) return fail(std::string(kZeroDoorCount));
    return CredentialCheckOutcome{true, {}};
  } catch (const UnsafeRequestError& e) {
    return fail(e.what());
  } catch (const UnreadableReplyError& e) {
    // Too large, nested without end or not text: say so rather than blame
    // the connection.
    return fail(std::string(kLoginDataUnreadable) + e.what());
  } catch (...) {
    // Covers whatever the handlers above do not name. Nothing may escape, since an exception
    // leaving a thread's function would end the program.
    return fail(std::string(kLoginDataFailure));
  }
}

}  // namespace corvane
