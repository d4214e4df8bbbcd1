#pragma once
// The simulator's host names: which service a Host header names (the
// service backend, a known account, or nothing of ours) and the names its
// certificate lists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator.hpp"

namespace corvane::sim::detail {

enum class HostKind { Backend, Account, Unknown };

// An IPv4 literal or a bracketed IPv6 literal, as a Host header writes them.
bool is_ip_literal(const std::string& host);
// What comes before ".<base>" in `name`, or nothing when `name` is not
// below `base`.
std::optional<std::string> name_below(std::string_view name, std::string_view base);

class HostNames {
 public:
  // Reads the options' subdomains as given (lower case) and keeps them.
  explicit HostNames(const SimOptions& options);

  // `subdomain` receives the name before the base of an account host (or
  // of an unknown one below a base).
  HostKind classify(const std::string& host_header, std::string& subdomain) const;
  // Whether a lower-case name lies below localhost or an extra name.
  bool below_ours(const std::string& name) const;
  // Every name the main certificate lists.
  std::vector<std::string> certificate_names() const;

 private:
  const SimOptions& opt_;
  std::vector<std::string> extras_;  // the extra names, lower case
  std::vector<std::string> bases_;   // localhost and the extra names that are no wildcards
};

}  // namespace corvane::sim::detail
