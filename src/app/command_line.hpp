#pragma once
// Command-line options of `corvane`. Nothing given here is written to disk.
//
// Parsed before the GUI toolkit starts, so that --help and argument errors
// work without a display. The toolkit's own options (-platform NAME,
// -style NAME, -reverse, ...) are let through for it.
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct CommandLine {
  std::optional<std::string> appfolio_domain;  // --appfolio-domain HOST[:PORT], lower case
  std::optional<std::string> backend_url;      // --backend-url URL
  bool help = false;                           // --help
  bool demo = false;                           // --demo
  std::optional<std::string> export_all;       // --export-all DIR
  std::optional<std::string> pdf;              // --pdf FILE (with --export-all)
  std::optional<std::string> xlsx;             // --xlsx FILE (with --export-all)
  bool keep_reports = false;                   // --keep-reports (with --export-all)
};

struct CommandLineResult {
  CommandLine options;
  std::optional<std::string> error;  // a text for standard error; exit status 2
};

// Parses argv (without the program name). Unknown options and bad values give
// an error text.
CommandLineResult parse_command_line(const std::vector<std::string>& args);

// The text printed by --help.
std::string command_line_help(const std::string& program);

// True for a host name made of dot-separated labels of letters, digits and
// hyphens (no scheme, port, path or user part).
bool is_plain_host_name(const std::string& host);

// True for a plain host name optionally followed by ":" and a port from 1 to
// 65535 written without a sign or leading zeros ("appfolio.com",
// "localhost:8443"). Anything else (user information, paths, schemes, IP
// version 6 literals, empty ports) is refused.
bool is_host_and_port(const std::string& text);

// True when `arg` is one of the GUI toolkit's own command-line options;
// `takes_value` then says whether the next argument is its value.
bool is_toolkit_option(const std::string& arg, bool& takes_value);

}  // namespace corvane
