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
  EXPECT_NE(command_line_help("corvane").find("--appfolio-domain DOMAIN"), std::string::npos);
  EXPECT_NE(command_line_help("corvane").find("REQUESTS_CA_BUNDLE"), std::string::npos);
}

TEST(CommandLine, RejectsWhatCouldRedirectRequests) {
  const std::vector<std::vector<std::string>> bad = {
      {"--appfolio-domain"},
      {"--appfolio-domain", "evil.test/path"},
      {"--appfolio-domain", "user@evil.test"},
      {"--appfolio-domain", "evil.test:444"},
      {"--appfolio-domain", "-bad.test"},
      {"--appfolio-domain", "a..b"},
      {"--backend-url", ""},
      {"--frobnicate"}};
  for (const auto& args : bad) {
    EXPECT_TRUE(parse_command_line(args).error) << args.back();
  }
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
