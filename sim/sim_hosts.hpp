#pragma once
// The simulator's host names: which service a Host header names (the
// service backend, a known account, or nothing of ours) and the names its
// certificate lists.
#include <string>
#include <vector>

#include "simulator.hpp"

namespace corvane::sim::detail {

enum class HostKind { Backend, Account, Unknown };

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
