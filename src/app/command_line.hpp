#pragma once
// Command-line options of `corvane`. Nothing given here is written to disk.
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct CommandLine {
  std::optional<std::string> appfolio_domain;  // --appfolio-domain DOMAIN
  std::optional<std::string> backend_url;      // --backend-url URL
  bool help = false;                           // --help
  bool demo = false;                           // --demo
  std::optional<std::string> export_all;       // --export-all DIR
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

}  // namespace corvane
