/*
 * Turns the argument list into options or a single error text. parse_command_line walks the
 * arguments once and stops at the first error; its value readers advance the loop's index when a
 * value stands in the next argument. A domain goes through is_host_and_port and
 * is_plain_host_name, and an argument that is none of the program's own options is tried with
 * is_toolkit_option. Rules between options are checked after the walk, so the order in which they
 * are given does not matter.
 */
#include "app/command_line.hpp"

#include <utility>

#include "services/text.hpp"

namespace corvane {

bool is_plain_host_name(const std::string& host) {
  // 253 characters is the longest name DNS allows in text form; the 63 below is its limit for one
  // label.
  if (host.empty() || host.size() > 253) return false;
  std::size_t label_len = 0;
  char prev = '.';
  for (char c : host) {
    if (c == '.') {
      // A dot closes a label, which must not be empty or end in a hyphen: "a..b" fails with
      // label_len 0, "a-.b" with prev '-'.
      if (label_len == 0 || prev == '-') return false;
      label_len = 0;
    } else {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-') return false;
      if (c == '-' && label_len == 0) return false;
      if (++label_len > 63) return false;
    }
    prev = c;
  }
  // No dot closes the last label, so it gets the same check here; a trailing dot, as in "a.b.",
  // leaves label_len 0 and is refused.
  return label_len > 0 && prev != '-';
}

bool is_host_and_port(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return is_plain_host_name(text);
  // Everything after the first colon counts as the port, so a second colon fails the digit test:
  // "::1" gives the port ":1".
  const std::string port = text.substr(colon + 1);
  // At most five digits keep value at 99999 or less, so the sum below cannot overflow before the
  // range test. The test of the first character refuses "0" as well as "080".
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 && is_plain_host_name(text.substr(0, colon));
}

bool is_toolkit_option(const std::string& arg, bool& takes_value) {
  // Qt takes its options with one dash or two, and some as -name=value.
  static const char* const kWithValue[] = {
      "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
      "qwindowtitle", "display", "geometry", "style", "stylesheet", "session", "name", "title", "visual",
      "font", "fn", "bg", "background", "fg", "foreground", "btn", "button", "ncols", "cmap", "inputstyle",
      "im", "qmljsdebugger"};
  static const char* const kFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "testability", "sync"};
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  const auto eq = name.find('=');
  const bool inline_value = eq != std::string::npos;
  if (inline_value) name = name.substr(0, eq);
  for (const char* known : kWithValue) {
    if (name == known) {
      // With "-style=fusion" the value is already there; only "-style fusion" makes the caller
      // skip an argument.
      takes_value = !inline_value;
      return true;
    }
  }
  // The flags take no value, so "-reverse=1" is not recognised.
  if (inline_value) return false;
  for (const char* known : kFlags) {
    if (name == known) {
      takes_value = false;
      return true;
    }
  }
  return false;
}

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
  CommandLineResult result;
  auto value_of = [&](std::size_t& i, const std::string& name,
                      std::string& out) -> bool {
    const std::string& arg = args[i];
    const std::string prefix = name + "=";
    // "--pdf=" yields an empty value and still succeeds; refusing blanks is left to the callers.
    if (arg.rfind(prefix, 0) == 0) {
      out = arg.substr(prefix.size());
      return true;
    }
    if (i + 1 >= args.size()) {
      result.error = name + " needs a value";
      return false;
    }
    // Moving i here keeps the main loop from reading the value as an option.
    out = args[++i];
    return true;
  };
  // A value that must not be blank: "--pdf needs a file name".
  auto non_blank_value_of = [&](std::size_t& i, const std::string& name, const std::string& what,
                                std::string& out) -> bool {
    if (!value_of(i, name, out)) return false;
    // Trimming serves the test only; out keeps the spaces it was given with.
    if (!trim_copy(out).empty()) return true;
    result.error = name + " needs " + what;
    return false;
  };
  for (std::size_t i = 0; i < args.size() && !result.error; ++i) {
    const std::string& arg = args[i];
    auto is = [&](const std::string& name) {
      // The "=" is part of the prefix, so "--pdfx=a" is not taken for "--pdf".
      return arg == name || arg.rfind(name + "=", 0) == 0;
    };
    if (arg == "--help" || arg == "-h") {
      result.options.help = true;
    } else if (arg == "--demo") {
      result.options.demo = true;
    } else if (arg == "--keep-reports") {
      result.options.keep_reports = true;
    } else if (is("--appfolio-domain")) {
      std::string v;
      if (!value_of(i, "--appfolio-domain", v)) break;
      v = ascii_lower(trim_copy(v));
      if (!is_host_and_port(v)) {
        result.error =
            "--appfolio-domain must be a host name with an optional port, such as appfolio.com or localhost:8443";
        break;
      }
      result.options.appfolio_domain = v;
    } else if (is("--export-all")) {
      std::string v;
      if (!non_blank_value_of(i, "--export-all", "a folder", v)) break;
      result.options.export_all = v;
    } else if (is("--pdf")) {
      std::string v;
      if (!non_blank_value_of(i, "--pdf", "a file name", v)) break;
      result.options.pdf = v;
    } else if (is("--xlsx")) {
      std::string v;
      if (!non_blank_value_of(i, "--xlsx", "a file name", v)) break;
      result.options.xlsx = v;
    } else if (is("--backend-url")) {
      std::string v;
      if (!value_of(i, "--backend-url", v)) break;
      v = trim_copy(v);
      // Needed because "--backend-url=" passes value_of with an empty string.
      if (v.empty()) {
        result.error = "--backend-url needs a value";
        break;
      }
      result.options.backend_url = v;
    } else if (bool takes_value = false; is_toolkit_option(arg, takes_value)) {
      // The value is skipped, or "fusion" in "-style fusion" would end as an unknown option. arg
      // still refers to the option after ++i, so the error names the right argument.
      if (takes_value && ++i >= args.size()) result.error = arg + " needs a value";
    } else {
      result.error = "unknown option: " + arg;
    }
  }
  // Options of the headless export alone; the first one given says so.
  const std::pair<bool, const char*> export_only[] = {
      {result.options.pdf.has_value(), "--pdf works with --export-all (in the window: Export report (PDF)...)"},
      {result.options.keep_reports,
       "--keep-reports works with --export-all (in the window: the sign-in page's check box)"},
      {result.options.xlsx.has_value(), "--xlsx works with --export-all (in the window: Export report (Excel)...)"},
  };
  for (const auto& [given, message] : export_only) {
    // A parse error is kept, and among these rules the table's order decides: "--keep-reports
    // --pdf a.pdf" without --export-all gives the --pdf message.
    if (!result.error && given && !result.options.export_all) result.error = message;
  }
  return result;
}

std::string command_line_help(const std::string& program) {
  // Only the usage line depends on program. The rest is fixed text, so an option added to or
  // changed in parse_command_line needs its lines here too.
  return "Usage: " + program +
         " [options]\n"
         "\n"
         "Corvane Analytics: charts and tables of your AppFolio reports.\n"
         "\n"
         "Options:\n"
         "  --appfolio-domain HOST[:PORT]\n"
         "                            AppFolio service domain for this run (default appfolio.com);\n"
         "                            requests go to https://SUBDOMAIN.HOST[:PORT], e.g.\n"
         "                            localhost:8443 for a separately started corvane-sim\n"
         "  --backend-url URL         base URL of the service backend for this run (https only)\n"
         "  --demo                    run against the local simulator with demo data\n"
         "  --export-all DIR          no window: run the automatic load, write every view's\n"
         "                            table (CSV) and chart (PNG) into DIR, then exit;\n"
         "                            exit status 0 only when every stage succeeded\n"
         "  --pdf FILE                with --export-all: also write one PDF report of every\n"
         "                            view into FILE\n"
         "  --xlsx FILE               with --export-all: also write one Excel workbook of every\n"
         "                            view into FILE (a sheet per view with its chart)\n"
         "  --keep-reports            with --export-all: keep the reports of this run on this\n"
         "                            computer, encrypted (key in the system keychain), and ask\n"
         "                            the next run only for what can have changed; the window's\n"
         "                            \"Keep reports\" check box uses the same store\n"
         "  -h, --help                show this text and exit\n"
         "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are passed to Qt.\n"
         "\n"
         "Environment:\n"
         "  REQUESTS_CA_BUNDLE, CURL_CA_BUNDLE\n"
         "                            CA certificates trusted for HTTPS (first one set wins)\n"
         "  CORVANE_BACKEND_TOKEN     access token for the service backend (never stored)\n"
         "  CORVANE_SUBDOMAIN, CORVANE_CLIENT_ID, CORVANE_CLIENT_SECRET\n"
         "                            with --export-all and all three set: sign in with these\n"
         "                            instead of the remembered credentials (never stored)\n"
         "\n"
         "Nothing given here is written to disk. Kept reports (--keep-reports) are deleted\n"
         "when you sign out in the window.\n";
}

}  // namespace corvane
