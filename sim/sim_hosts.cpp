/*
 * Decides from a Host header which service a request is for, and lists the names for the
 * certificate. The constructor splits the extra names into exact names and bases; classify first
 * reduces the header to a bare lower-case name, then tries the exact names and after them the
 * bases. A name that is itself a base belongs to the backend, and only names below one can be
 * accounts.
 */
#include "sim_hosts.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "sim_util.hpp"

namespace corvane::sim::detail {
namespace {

// An IPv4 literal or a bracketed IPv6 literal, as a Host header writes them.
bool is_ip_literal(const std::string& host) {
  // all_of is true for an empty string, so that case is settled first.
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// What comes before ".<base>" in `name`, or nothing when `name` is not
// below `base`.
std::optional<std::string> name_below(std::string_view name, std::string_view base) {
  // At least one character must stand before the dot. "acme.localhost" gives "acme", and
  // "a.b.localhost" gives "a.b".
  if (name.size() <= base.size() + 1 || name.substr(name.size() - base.size()) != base ||
      name[name.size() - base.size() - 1] != '.') {
    return std::nullopt;
  }
  return std::string(name.substr(0, name.size() - base.size() - 1));
}

}  // namespace

HostNames::HostNames(const SimOptions& options) : opt_(options), bases_{"localhost"} {
  for (const auto& extra : opt_.extra_names) {
    extras_.push_back(lower(extra));
    // A wildcard is no base, so no account names are looked for below it.
    if (extras_.back().rfind("*.", 0) != 0) bases_.push_back(extras_.back());
  }
}

HostKind HostNames::classify(const std::string& host_header, std::string& subdomain) const {
  std::string host = lower(host_header);
  // An IPv6 address has colons of its own, so the port is cut after the bracket: "[::1]:8443"
  // becomes "[::1]".
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    host = close == std::string::npos ? host : host.substr(0, close + 1);
  } else {
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
  }
  // A fully qualified name may end in a dot, which doesn't change the host it names.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host == "localhost" || is_ip_literal(host) || host == lower(opt_.bind_address) ||
      std::find(extras_.begin(), extras_.end(), host) != extras_.end()) {
    return HostKind::Backend;
  }
  for (const auto& base : bases_) {
    if (auto sub = name_below(host, base)) {
      subdomain = std::move(*sub);
      const auto& known = opt_.subdomains;
      // The subdomain is lower case by now, so a configured one containing capitals would never
      // match.
      return std::find(known.begin(), known.end(), subdomain) != known.end() ? HostKind::Account : HostKind::Unknown;
    }
  }
  return HostKind::Unknown;
}

bool HostNames::below_ours(const std::string& name) const {
  return std::any_of(bases_.begin(), bases_.end(), [&](const std::string& base) { return name_below(name, base).has_value(); });
}

std::vector<std::string> HostNames::certificate_names() const {
  std::vector<std::string> names = {"localhost", "*.localhost", "127.0.0.1", "::1"};
  for (const auto& sub : opt_.subdomains) names.push_back(sub + ".localhost");
  for (const auto& extra : opt_.extra_names) {
    names.push_back(extra);
    // Neither a wildcard nor an IP address can have account names below it.
    if (extra.find('*') == std::string::npos && !is_ip_literal(extra)) {
      for (const auto& sub : opt_.subdomains) names.push_back(sub + "." + extra);
    }
  }
  // The any-address binds name no host. Other bind addresses are added even if already listed, so
  // a name can occur twice.
  if (opt_.bind_address != "0.0.0.0" && opt_.bind_address != "::") names.push_back(opt_.bind_address);
  return names;
}

}  // namespace corvane::sim::detail
