// Options of the `corvane` program.
#include <gtest/gtest.h>

#include "app/command_line.hpp"

namespace corvane {
namespace {

TEST(CommandLine, ParsesTheSettingsOfARun) {
  auto r = parse_command_line({"--appfolio-domain", "Sim.Example.TEST", "--backend-url=https://b.test/api/"});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.options.appfolio_domain, std::optional<std::string>("sim.example.test"));
  EXPECT_EQ(r.options.backend_url, std::optional<std::string>("https://b.test/api/"));
  EXPECT_FALSE(r.options.help);

  r = parse_command_line({"--help"});
  EXPECT_TRUE(r.options.help);
  EXPECT_NE(command_line_help("corvane").find("--appfolio-domain HOST[:PORT]"), std::string::npos);
  EXPECT_NE(command_line_help("corvane").find("REQUESTS_CA_BUNDLE"), std::string::npos);
}

TEST(CommandLine, RejectsWhatCouldRedirectRequests) {
  const std::vector<std::vector<std::string>> bad = {
      {"--appfolio-domain"},
      {"--appfolio-domain", "evil.test/path"},
      {"--appfolio-domain", "user@evil.test"},
      {"--appfolio-domain", "https://evil.test"},
      {"--appfolio-domain", "evil.test:444/x"},
      {"--appfolio-domain", "user@evil.test:444"},
      {"--appfolio-domain", "-bad.test"},
      {"--appfolio-domain", "a..b"},
      {"--backend-url", ""},
      {"--frobnicate"}};
  for (const auto& args : bad) {
    EXPECT_TRUE(parse_command_line(args).error) << args.back();
  }
}

// A separately started simulator or another local stand-in is reached as
// host:port; everything else that could send requests elsewhere is refused.
TEST(CommandLine, ServiceDomainTakesAnOptionalPort) {
  const struct {
    const char* value;
    bool accepted;
  } cases[] = {{"localhost:8443", true},  {"LocalHost:1", true},        {"sim.example.test:65535", true},
               {"appfolio.com", true},    {"localhost:0", false},       {"localhost:65536", false},
               {"localhost:", false},     {"localhost:08443", false},   {"localhost:+80", false},
               {"localhost:-1", false},   {"localhost:80:81", false},   {":8443", false},
               {"[::1]:8443", false},     {"127.0.0.1:8443", true},     {"localhost:8443/", false},
               {"a@localhost:8443", false}, {"http://localhost:8443", false}, {"localhost:84 43", false},
               {"localhost:999999", false}};
  for (const auto& c : cases) {
    auto r = parse_command_line({"--appfolio-domain", c.value});
    EXPECT_EQ(!r.error, c.accepted) << c.value << ": " << r.error.value_or("");
    EXPECT_EQ(is_host_and_port(c.value), c.accepted) << c.value;
  }
  auto r = parse_command_line({"--appfolio-domain=LOCALHOST:8443"});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.options.appfolio_domain, std::optional<std::string>("localhost:8443"));
}

// The toolkit's own options reach it; the rest must be ours.
TEST(CommandLine, LetsTheToolkitOptionsThrough) {
  auto r = parse_command_line({"-platform", "offscreen", "--demo", "-style=fusion", "-reverse", "--style", "x"});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(r.options.demo);
  EXPECT_TRUE(parse_command_line({"-platform"}).error);
  EXPECT_TRUE(parse_command_line({"-reverse=1"}).error);
  EXPECT_TRUE(parse_command_line({"-platformx"}).error);
}

TEST(CommandLine, HostNameRule) {
  EXPECT_TRUE(is_plain_host_name("appfolio.com"));
  EXPECT_TRUE(is_plain_host_name("localhost"));
  EXPECT_TRUE(is_plain_host_name("a-b.c1"));
  EXPECT_FALSE(is_plain_host_name("a-.b"));
  EXPECT_FALSE(is_plain_host_name("a.b."));
  EXPECT_FALSE(is_plain_host_name(std::string(64, 'a') + ".com"));
}

}  // namespace
}  // namespace corvane
