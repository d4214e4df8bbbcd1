// Options of the `corvane` program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "app/command_line.hpp"

namespace corvane {
namespace {

// Covers both spellings of a value, the next argument and the part after "=", in one call. The
// domain comes back in lower case, "Sim.Example.TEST" as "sim.example.test", while the URL keeps
// its trailing slash.
TEST(CommandLine, ParsesTheSettingsOfARun) {
  auto r = parse_command_line({"--appfolio-domain", "Sim.Example.TEST", "--backend-url=https://b.test/api/"});
  // The message dereferences r.error, which is sound because it is evaluated only when the
  // assertion fails, and then the error is set.
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.options.appfolio_domain, std::optional<std::string>("sim.example.test"));
  EXPECT_EQ(r.options.backend_url, std::optional<std::string>("https://b.test/api/"));
  EXPECT_FALSE(r.options.help);

  r = parse_command_line({"--help"});
  EXPECT_TRUE(r.options.help);
  EXPECT_NE(command_line_help("corvane").find("--appfolio-domain HOST[:PORT]"), std::string::npos);
  EXPECT_NE(command_line_help("corvane").find("REQUESTS_CA_BUNDLE"), std::string::npos);
}

// Each list is parsed on its own, so one refusal cannot hide an acceptance in another. A domain
// with a user part, scheme or path must fail even when a valid port precedes the path, as in
// "evil.test:444/x". An option without its value, an empty URL and an unknown option are errors
// too.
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
  // The port rows pin the range from both sides: 1 and 65535 pass, 0 and 65536 do not. A port is
  // plain digits without a leading zero or sign, so "08443" and "+80" are refused although they
  // would convert to valid numbers. A dotted IPv4 address counts as a host; a bracketed IPv6 one
  // does not.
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
    // The predicate is called on the raw value and must agree with the parser on every row. It
    // therefore has to accept capitals ("LocalHost:1") and a host with no port ("appfolio.com").
    EXPECT_EQ(is_host_and_port(c.value), c.accepted) << c.value;
  }
  auto r = parse_command_line({"--appfolio-domain=LOCALHOST:8443"});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.options.appfolio_domain, std::optional<std::string>("localhost:8443"));
}

// The toolkit's own options reach it; the rest must be ours.
TEST(CommandLine, LetsTheToolkitOptionsThrough) {
  // "offscreen" and "x" must be consumed as values of the options before them, or they would be
  // refused as strays. Finding demo set shows that our own options are still recognised between
  // the toolkit's.
  auto r = parse_command_line({"-platform", "offscreen", "--demo", "-style=fusion", "-reverse", "--style", "x"});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(r.options.demo);
  // A toolkit option that takes a value needs one, a bare switch such as -reverse takes none, and
  // names match whole, so "-platformx" does not pass as "-platform".
  EXPECT_TRUE(parse_command_line({"-platform"}).error);
  EXPECT_TRUE(parse_command_line({"-reverse=1"}).error);
  EXPECT_TRUE(parse_command_line({"-platformx"}).error);
}

// Options of the headless export alone are refused without it.
TEST(CommandLine, ExportOptionsNeedTheExport) {
  // The second row puts --keep-reports before --export-all, so the dependency can be judged only
  // once all arguments are read. In refused rows the keep_reports column is not compared.
  const struct {
    std::vector<std::string> args;
    bool accepted;
    bool keep_reports;
  } cases[] = {
      {{"--export-all", "/tmp/out", "--keep-reports"}, true, true},
      {{"--keep-reports", "--export-all=/tmp/out", "--pdf", "r.pdf"}, true, true},
      {{"--export-all", "/tmp/out"}, true, false},
      {{"--keep-reports"}, false, true},
      {{"--pdf", "r.pdf"}, false, false},
      {{"--keep-reports=1", "--export-all", "/tmp/out"}, false, false},
  };
  for (const auto& c : cases) {
    auto r = parse_command_line(c.args);
    EXPECT_EQ(!r.error, c.accepted) << c.args.front() << ": " << r.error.value_or("");
    if (!r.error) {
      EXPECT_EQ(r.options.keep_reports, c.keep_reports) << c.args.front();
    }
  }
  EXPECT_NE(command_line_help("corvane").find("--keep-reports"), std::string::npos);
}

// The PDF report and the workbook are written by a headless export only.
TEST(CommandLine, ReportFilesGoWithTheHeadlessExport) {
  // A file that was not asked for stays nullopt, as pdf does in the second row. A blank name (" ")
  // is refused just like a missing one.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> pdf, xlsx;
    bool accepted;
  } cases[] = {
      {{"--export-all", "out", "--pdf", "r.pdf", "--xlsx=r.xlsx"}, "r.pdf", "r.xlsx", true},
      {{"--xlsx", "r.xlsx", "--export-all=out"}, std::nullopt, "r.xlsx", true},
      {{"--xlsx", "r.xlsx"}, std::nullopt, std::nullopt, false},
      {{"--pdf", "r.pdf"}, std::nullopt, std::nullopt, false},
      {{"--export-all", "out", "--xlsx", " "}, std::nullopt, std::nullopt, false},
      {{"--export-all", "out", "--xlsx"}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const CommandLineResult r = parse_command_line(c.args);
    EXPECT_EQ(!r.error, c.accepted) << ::testing::PrintToString(c.args) << ": " << r.error.value_or("");
    // A refused command line promises nothing about its options, so only accepted rows compare
    // them.
    if (!c.accepted) continue;
    EXPECT_EQ(r.options.pdf, c.pdf);
    EXPECT_EQ(r.options.xlsx, c.xlsx);
  }
}

TEST(CommandLine, HostNameRule) {
  EXPECT_TRUE(is_plain_host_name("appfolio.com"));
  EXPECT_TRUE(is_plain_host_name("localhost"));
  EXPECT_TRUE(is_plain_host_name("a-b.c1"));
  // The rule applies to each dot-separated label: "a-" ends in a hyphen, "a.b." leaves an empty
  // last label, and 64 letters exceed the 63 that DNS allows in one label.
  EXPECT_FALSE(is_plain_host_name("a-.b"));
  EXPECT_FALSE(is_plain_host_name("a.b."));
  EXPECT_FALSE(is_plain_host_name(std::string(64, 'a') + ".com"));
}

// The installed manual page is written by hand; it must not fall behind the
// usage text when an option or a variable is added.
TEST(CommandLine, TheManualPageNamesEveryOptionAndVariableOfTheHelp) {
  // The path starts from the source tree given by the build, so the test does not depend on the
  // working directory.
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/packaging/corvane.1");
  ASSERT_TRUE(in) << "packaging/corvane.1 is missing";
  std::stringstream buffer;
  buffer << in.rdbuf();
  // roff writes a hyphen as "\\-".
  std::string manual;
  for (char c : buffer.str()) {
    // The backslash has already been copied when its hyphen arrives, so it is taken back:
    // "\-\-pdf" becomes "--pdf" and can be found by the plain search below.
    if (c == '-' && !manual.empty() && manual.back() == '\\') manual.pop_back();
    manual.push_back(c);
  }

  // Options ("--name") and environment variables (five or more capitals and
  // underscores) named in the usage text.
  const std::string help = command_line_help("corvane");
  std::set<std::string> names;
  auto is_upper = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
  auto is_option_char = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  // i is the start of a candidate and j its end; j stays at i when no name starts there. In
  // "--appfolio-domain HOST[:PORT]" the option is taken, while HOST and PORT are dropped for
  // having four letters.
  for (size_t i = 0; i < help.size();) {
    size_t j = i;
    // A letter must follow the two hyphens, so a bare "--" in the text is not taken for an option.
    if (help.compare(i, 2, "--") == 0 && i + 2 < help.size() && help[i + 2] >= 'a' && help[i + 2] <= 'z') {
      j = i + 2;
      while (j < help.size() && is_option_char(help[j])) ++j;
      names.insert(help.substr(i, j - i));
    } else if (is_upper(help[i]) && (i == 0 || !std::isalnum(static_cast<unsigned char>(help[i - 1])))) {
      while (j < help.size() && is_upper(help[j])) ++j;
      // A run that touches a letter or digit is part of a longer word and is not a variable name.
      if (j - i >= 5 && (j == help.size() || !std::isalnum(static_cast<unsigned char>(help[j])))) {
        names.insert(help.substr(i, j - i));
      }
    }
    // Jumps past the whole run, kept or not, so its tail is not read again as a name; the i + 1
    // guarantees progress when nothing matched.
    i = std::max(j, i + 1);
  }
  // Without a minimum, a scan that found no names would let the loop below pass without checking
  // anything.
  ASSERT_GE(names.size(), 8u);
  for (const std::string& n : names) EXPECT_NE(manual.find(n), std::string::npos) << n << " is not in corvane(1)";
}

}  // namespace
}  // namespace corvane
