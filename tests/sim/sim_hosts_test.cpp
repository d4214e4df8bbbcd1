// Which service a Host header names, which names the handshake answers
// with a leaf of their own, and which names the main certificate lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim_hosts.hpp"

namespace corvane::sim {
namespace {

using detail::HostKind;
using detail::HostNames;

SimOptions host_options() {
  SimOptions o;
  o.subdomains = {"acme", "beta"};
  o.extra_names = {"Corp.Test", "10.1.2.3"};
  return o;
}

TEST(HostNames, TheHostHeaderNamesTheService) {
  struct Case {
    const char* host;
    HostKind kind;
    const char* subdomain;  // what an account (or unknown name below a base) yields
  };
  const Case cases[] = {
      {"acme.localhost:8443", HostKind::Account, "acme"},
      {"ACME.localhost.", HostKind::Account, "acme"},
      {"beta.corp.test:443", HostKind::Account, "beta"},
      {"nobody.localhost", HostKind::Unknown, "nobody"},
      {"x.acme.localhost", HostKind::Unknown, "x.acme"},
      {"localhost:8443", HostKind::Backend, ""},
      {"127.0.0.1:8443", HostKind::Backend, ""},
      {"[::1]:8443", HostKind::Backend, ""},
      {"", HostKind::Backend, ""},
      {"corp.test", HostKind::Backend, ""},
      {"10.1.2.3", HostKind::Backend, ""},
      {"acmelocalhost", HostKind::Unknown, ""},
      {"acme.example.com", HostKind::Unknown, ""},
  };
  const SimOptions o = host_options();
  const HostNames hosts(o);
  for (const auto& c : cases) {
    std::string sub;
    EXPECT_EQ(hosts.classify(c.host, sub), c.kind) << c.host;
    EXPECT_EQ(sub, c.subdomain) << c.host;
  }
}

TEST(HostNames, OnlyNamesBelowOursGetALeafOfTheirOwn) {
  struct Case {
    const char* name;
    bool ours;
  };
  const Case cases[] = {
      {"new.localhost", true},  {"a.b.localhost", true},  {"x.corp.test", true},
      {"localhost", false},     {"evillocalhost", false}, {"corp.test.example", false},
      {"example.com", false},
  };
  const SimOptions o = host_options();
  const HostNames hosts(o);
  for (const auto& c : cases) EXPECT_EQ(hosts.below_ours(c.name), c.ours) << c.name;
}

TEST(HostNames, TheCertificateListsEveryAccountUnderEveryName) {
  SimOptions o;
  o.subdomains = {"acme", "beta"};
  o.extra_names = {"corp.test", "*.wild.test", "10.1.2.3"};
  o.bind_address = "0.0.0.0";
  const std::vector<std::string> names = HostNames(o).certificate_names();
  const auto listed = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (const char* n : {"localhost", "*.localhost", "127.0.0.1", "::1", "acme.localhost", "beta.localhost",
                        "corp.test", "acme.corp.test", "beta.corp.test", "*.wild.test", "10.1.2.3"}) {
    EXPECT_TRUE(listed(n)) << n;
  }
  // No account under a wildcard or an address, and no wildcard address.
  for (const char* n : {"acme.*.wild.test", "acme.10.1.2.3", "0.0.0.0"}) EXPECT_FALSE(listed(n)) << n;
}

}  // namespace
}  // namespace corvane::sim
