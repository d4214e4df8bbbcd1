// corvane: the desktop application.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "services/http_transport.hpp"

#include "views/login/demo_mode.hpp"
#include "views/login/login_feature.hpp"

namespace {

std::unique_ptr<corvane::SignInPage> make_login(corvane::App& app) {
  return std::make_unique<corvane::LoginFeature>(app);
}

}  // namespace

int main(int argc, char** argv) {
  corvane::http_global_init();
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane Analytics"));

  std::vector<std::string> args;
  const QStringList qargs = QCoreApplication::arguments();
  for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());
  const corvane::CommandLineResult parsed = corvane::parse_command_line(args);
  if (parsed.error) {
    std::cerr << "corvane: " << *parsed.error << "\nTry 'corvane --help'.\n";
    return 2;
  }
  if (parsed.options.help) {
    std::cout << corvane::command_line_help("corvane");
    return 0;
  }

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

  // Deliberately not destroyed: detached workers may still be finishing when
  // the window closes, and the process ends without waiting for them.
  auto* app = new corvane::App(make_login);
  if (app->startup_failed()) {
    std::fflush(nullptr);
    std::quick_exit(1);
  }
  app->show();
  if (demo) demo->sign_in(*app);
  const int rc = QApplication::exec();
  const int code = app->exit_code().value_or(rc);
  std::fflush(nullptr);
  std::quick_exit(code);
}
