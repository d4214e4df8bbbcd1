// corvane: the desktop application.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "app/export_all.hpp"
#include "app/page_flow.hpp"
#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "core/credential_check.hpp"
#include "core/secure_store.hpp"
#include "core/update_check.hpp"
#include "services/http_transport.hpp"

#include "views/login/demo_mode.hpp"
#include "views/login/login_feature.hpp"
#include "views/tabs.hpp"

namespace {

// The remembered credentials from the keychain, for a run without a window.
std::optional<corvane::ReportCredentials> remembered_credentials() {
  // The entry is looked up under the service and account names held in the tunables, so a caller
  // must have set the tunables first; main does that before it calls export_all.
  corvane::SecureCredentialStore store(corvane::tunables().keychain_service, corvane::tunables().keychain_account);
  std::optional<corvane::TextMap> stored = store.load();
  if (!stored) return std::nullopt;
  // A missing key reads as an empty text, so the one check below covers both an absent and a blank
  // value.
  auto get = [&](const char* key) {
    auto it = stored->find(key);
    return it == stored->end() ? std::string() : it->second;
  };
  corvane::ReportCredentials c{get("client_id"), get("client_secret"),
                               corvane::_normalize_appfolio_subdomain(get("subdomain"))};
  // All three values are needed. An entry with a blank secret, say, counts as no credentials at
  // all, and export_all then prints its sign-in hint instead of starting a run that lacks one.
  if (c.client_id.empty() || c.client_secret.empty() || c.database.empty()) return std::nullopt;
  return c;
}

// Picks the credentials by precedence: the environment first, then the demo session if one is
// running, then the keychain. The keychain is opened only when the first two gave nothing. Returns
// the process's exit code: 1 without credentials, else whatever run_export_all reports.
int export_all(const std::string& dir, const std::string& pdf, const std::string& xlsx, bool keep_reports,
               corvane::DemoSession* demo) {
  std::optional<corvane::ReportCredentials> credentials = corvane::export_credentials_from_environment();
  if (!credentials && demo) credentials = demo->credentials();
  if (!credentials) {
    try {
      credentials = remembered_credentials();
    } catch (const std::exception& e) {
      std::cerr << "corvane: the keychain cannot be used: " << e.what() << "\n";
      return 1;
    }
  }
  if (!credentials) {
    std::cerr << "corvane: no credentials: sign in once with \"Remember me\" ticked, or set "
                 "CORVANE_SUBDOMAIN, CORVANE_CLIENT_ID and CORVANE_CLIENT_SECRET\n";
    return 1;
  }
  return corvane::run_export_all(dir, *credentials, corvane::make_tabs, {}, {}, pdf, xlsx, keep_reports).exit_code;
}

}  // namespace

// Exit codes: 2 for a bad argument, 1 for a failed start, 0 after the help text; otherwise the
// code of the export or of the window. Settings are layered in a fixed order: command line, then
// demo, then update key.
int main(int argc, char** argv) {
  // The arguments are read before the toolkit starts: --help and argument
  // errors need no display.
  corvane::CommandLineResult parsed = corvane::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error) {
    std::cerr << "corvane: " << *parsed.error << "\nTry 'corvane --help'.\n";
    return 2;
  }
  if (parsed.options.help) {
    std::cout << corvane::command_line_help("corvane");
    return 0;
  }

  try {
    corvane::http_global_init();
  } catch (const std::exception& e) {
    std::cerr << "corvane: " << e.what() << "\n";
    return 1;
  }
  // Without a window: never needs a display.
  if (parsed.options.export_all && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    // The platform plugin is chosen while QApplication is constructed, so this must come before
    // it. A QT_QPA_PLATFORM already in the environment is left as it is.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane Analytics"));
  // The values again as the toolkit decoded them (file names in the system's
  // encoding), without its own options.
  {
    std::vector<std::string> args;
    const QStringList qargs = QCoreApplication::arguments();
    // Index 0 is the program's name, which the parser does not expect; the first parse skips it
    // with argv + 1.
    for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());
    corvane::CommandLineResult decoded = corvane::parse_command_line(args);
    // If the second reading fails, the first one, already known to be valid, stays in force.
    if (!decoded.error) parsed = std::move(decoded);
  }

  // The tunables are changed by copying them, editing the copy and setting it as a whole.
  corvane::Tunables settings = corvane::tunables();
  if (parsed.options.appfolio_domain) {
    settings.settings.appfolio_domain = *parsed.options.appfolio_domain;
  }
  if (parsed.options.backend_url) {
    try {
      settings.settings.backend_base_url =
          corvane::normalize_backend_url(*parsed.options.backend_url, "");
    } catch (const std::exception& e) {
      std::cerr << "corvane: --backend-url: " << e.what() << "\n";
      return 2;
    }
  }
  // Must come before the demo starts: set afterwards, these values would overwrite the addresses
  // that the demo points at itself.
  corvane::set_tunables(std::move(settings));

  // --demo: the simulator starts first; it re-points the settings at itself.
  std::unique_ptr<corvane::DemoSession> demo;
  if (parsed.options.demo) {
    try {
      demo = corvane::DemoSession::start(corvane::DemoSession::options_from_environment());
    } catch (const std::exception& e) {
      std::cerr << "corvane: " << e.what() << "\n";
      return 1;
    }
  }

  // The update manifests' public key, read once (the demo has set its own).
  {
    // A fresh copy is taken, since the earlier one was moved away and knows nothing of the demo's
    // changes.
    corvane::Tunables with_key = corvane::tunables();
    const std::filesystem::path exe_dir = QCoreApplication::applicationDirPath().toStdString();
    // For a program in /opt/x/bin the two directories are /opt/x/bin/../share/corvane and
    // /opt/x/bin itself.
    with_key.settings.update_public_key =
        corvane::load_update_public_key_text({exe_dir / ".." / "share" / "corvane", exe_dir});
    corvane::set_tunables(std::move(with_key));
  }

  if (parsed.options.export_all) {
    const int code = export_all(*parsed.options.export_all, parsed.options.pdf.value_or(""),
                                parsed.options.xlsx.value_or(""), parsed.options.keep_reports, demo.get());
    // quick_exit runs no destructors and does not flush the C streams, so buffered output would be
    // lost without this line.
    std::fflush(nullptr);
    std::quick_exit(code);
  }

  // Deliberately not destroyed: detached workers may still be finishing when
  // the window closes, and the process ends without waiting for them.
  corvane::LoginFeature* login = nullptr;
  auto* app = new corvane::App(
      [&login](corvane::SignInContext& window) {
        auto page = std::make_unique<corvane::LoginFeature>(window);
        // The App owns the page; this plain pointer is kept only for the demo's sign-in below,
        // which needs the factory to have run by then.
        login = page.get();
        return page;
      },
      corvane::make_tabs);
  if (app->startup_failed()) {
    std::fflush(nullptr);
    std::quick_exit(1);
  }
  app->show();
  if (demo) {
    corvane::DemoWindow window;
    window.window = app;
    window.notebook = [app]() -> QWidget* { return app->pages().nb_top(); };
    window.tabs_pending = [app] { return app->pages()._tabs_pending(); };
    demo->sign_in(*login, window);
  }
  const int rc = QApplication::exec();
  // An exit code set by the App wins over the event loop's own result.
  const int code = app->exit_code().value_or(rc);
  std::fflush(nullptr);
  std::quick_exit(code);
}
