#include "app/command_line.hpp"

#include "services/text.hpp"

namespace corvane {

bool is_plain_host_name(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label_len = 0;
  char prev = '.';
  for (char c : host) {
    if (c == '.') {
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
  return label_len > 0 && prev != '-';
}

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
  CommandLineResult result;
  auto value_of = [&](std::size_t& i, const std::string& name,
                      std::string& out) -> bool {
    const std::string& arg = args[i];
    const std::string prefix = name + "=";
    if (arg.rfind(prefix, 0) == 0) {
      out = arg.substr(prefix.size());
      return true;
    }
    if (i + 1 >= args.size()) {
      result.error = name + " needs a value";
      return false;
    }
    out = args[++i];
    return true;
  };
  for (std::size_t i = 0; i < args.size() && !result.error; ++i) {
    const std::string& arg = args[i];
    auto is = [&](const std::string& name) {
      return arg == name || arg.rfind(name + "=", 0) == 0;
    };
    if (arg == "--help" || arg == "-h") {
      result.options.help = true;
    } else if (arg == "--demo") {
      result.options.demo = true;
    } else if (is("--appfolio-domain")) {
      std::string v;
      if (!value_of(i, "--appfolio-domain", v)) break;
      v = ascii_lower(trim_copy(v));
      if (!is_plain_host_name(v)) {
        result.error = "--appfolio-domain must be a plain domain name such as appfolio.com";
        break;
      }
      result.options.appfolio_domain = v;
    } else if (is("--export-all")) {
      std::string v;
      if (!value_of(i, "--export-all", v)) break;
      if (trim_copy(v).empty()) {
        result.error = "--export-all needs a folder";
        break;
      }
      result.options.export_all = v;
    } else if (is("--backend-url")) {
      std::string v;
      if (!value_of(i, "--backend-url", v)) break;
      v = trim_copy(v);
      if (v.empty()) {
        result.error = "--backend-url needs a value";
        break;
      }
      result.options.backend_url = v;
    } else {
      result.error = "unknown option: " + arg;
    }
  }
  return result;
}

std::string command_line_help(const std::string& program) {
  return "Usage: " + program +
         " [options]\n"
         "\n"
         "Corvane Analytics: charts and tables of your AppFolio reports.\n"
         "\n"
         "Options:\n"
         "  --appfolio-domain DOMAIN  AppFolio service domain for this run (default appfolio.com);\n"
         "                            requests go to https://SUBDOMAIN.DOMAIN\n"
         "  --backend-url URL         base URL of the service backend for this run (https only)\n"
         "  --demo                    run against the local simulator with demo data\n"
         "  --export-all DIR          no window: run the automatic load, write every view's\n"
         "                            table (CSV) and chart (PNG) into DIR, then exit;\n"
         "                            exit status 0 only when every stage succeeded\n"
         "  -h, --help                show this text and exit\n"
         "\n"
         "Environment:\n"
         "  REQUESTS_CA_BUNDLE, CURL_CA_BUNDLE, SSL_CERT_FILE\n"
         "                            CA certificates trusted for HTTPS (first one set wins)\n"
         "  CORVANE_BACKEND_TOKEN     access token for the service backend (never stored)\n"
         "  CORVANE_SUBDOMAIN, CORVANE_CLIENT_ID, CORVANE_CLIENT_SECRET\n"
         "                            with --export-all and all three set: sign in with these\n"
         "                            instead of the remembered credentials (never stored)\n"
         "\n"
         "Nothing given here is written to disk.\n";
}

}  // namespace corvane
