// corvane-status-watch [--appfolio-domain HOST[:PORT]] [--backend-url URL] [--shots DIR]
//
// The window as `corvane` opens it, signed in with CORVANE_SUBDOMAIN,
// CORVANE_CLIENT_ID and CORVANE_CLIENT_SECRET (not remembered), at the
// configured pacing. Prints every change of the status line (its text and
// its loading bar) with the seconds since sign-in, and when the automatic
// run has ended the longest time the line stood still while loading; with
// --shots, saves the window every two minutes and once at the end. For
// watching the loading progress against a separately started simulator
// (README: "Pointing the application at a separately started simulator").
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "app/status_line.hpp"
#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "views/login/login_feature.hpp"
#include "views/tabs.hpp"

namespace {

// Lives on main's stack and is captured by reference in the timer callbacks, which stays valid
// because main does not return until the event loop ends. Times are in seconds on the clock below.
struct Watch {
  QElapsedTimer clock;
  std::string text;
  // A bar value of 0 or more differs from this, so the first poll then counts as a change and
  // prints the starting state.
  int bar = -1;
  bool bar_shown = false;
  // Tells "not started yet" from "finished": in both cases no load is in progress.
  bool run_seen = false;
  double last_change = 0.0;
  double longest_still = 0.0;
  double longest_still_at = 0.0;
  std::string longest_still_text;
  int changes = 0;
  int next_shot = 1;
};

// Meaningful only once the clock has been started, which is why sign-in starts it before the poll
// timer.
double seconds(const Watch& w) { return static_cast<double>(w.clock.elapsed()) / 1000.0; }

// An empty dir means no pictures were asked for. A failed save is only printed, so the watch
// carries on.
void shot(corvane::App& window, const std::filesystem::path& dir, const std::string& name) {
  if (dir.empty()) return;
  const std::filesystem::path path = dir / (name + ".png");
  const bool ok = window.grab().save(QString::fromStdString(path.string()), "PNG");
  std::printf("%s %s\n", ok ? "saved" : "could not save", path.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path shots;
  // Takes out the first --shots and its value so that parse_command_line never sees them. A
  // --shots in last place has no value, fails the i + 1 bound and is left for the parser.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--shots") {
      shots = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  const corvane::CommandLineResult parsed = corvane::parse_command_line(args);
  const char* subdomain = std::getenv("CORVANE_SUBDOMAIN");
  const char* client_id = std::getenv("CORVANE_CLIENT_ID");
  const char* client_secret = std::getenv("CORVANE_CLIENT_SECRET");
  if (parsed.error || !subdomain || !client_id || !client_secret) {
    std::fprintf(stderr,
                 "usage: CORVANE_SUBDOMAIN=... CORVANE_CLIENT_ID=... CORVANE_CLIENT_SECRET=... "
                 "corvane-status-watch [--appfolio-domain HOST[:PORT]] [--backend-url URL] [--shots DIR]\n");
    return 2;
  }
  if (!shots.empty()) std::filesystem::create_directories(shots);
  corvane::http_global_init();
  QApplication qapp(argc, argv);
  corvane::Tunables t = corvane::tunables();
  if (parsed.options.appfolio_domain) t.settings.appfolio_domain = *parsed.options.appfolio_domain;
  if (parsed.options.backend_url) t.settings.backend_base_url = *parsed.options.backend_url;
  // The suffix gives this tool an account name different from the configured one.
  t.keychain_account += " (status watch)";
  corvane::set_tunables(std::move(t));
  std::printf("pacing %.1f s per request\n", corvane::tunables().pace_seconds);

  // Filled in when App calls the factory below. The page itself is handed over to App, so this is
  // only a borrowed pointer; null after construction means the factory was not called.
  corvane::LoginFeature* login = nullptr;
  auto* window = new corvane::App(
      [&login](corvane::SignInContext& context) {
        auto page = std::make_unique<corvane::LoginFeature>(context);
        login = page.get();
        return page;
      },
      corvane::make_tabs);
  if (window->startup_failed() || login == nullptr) return 1;
  window->show();

  Watch w;
  auto* poll = new QTimer(window);
  // Sets the resolution: a state that comes and goes between two polls is not seen.
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, window, [&w, window, poll, shots] {
    corvane::StatusLine& line = window->status_line();
    const std::string text = line.var_status();
    const bool bar_shown = line.bar_progress()->isVisible();
    const int bar = line.bar_progress()->value();
    const double now = seconds(w);
    if (text != w.text || bar != w.bar || bar_shown != w.bar_shown) {
      // w.text still holds the previous text here, so this asks whether the stretch just ended was
      // a loading one. It must run before the fields are overwritten. A loading line set at 12.0 s
      // and changed at 15.5 s counts as 3.5 s, dated 12.0.
      const bool loading = w.text.rfind("Loading: ", 0) == 0;
      if (loading && now - w.last_change > w.longest_still) {
        w.longest_still = now - w.last_change;
        w.longest_still_at = w.last_change;
        w.longest_still_text = w.text;
      }
      w.text = text;
      w.bar = bar;
      w.bar_shown = bar_shown;
      w.last_change = now;
      ++w.changes;
      std::printf("%8.3f s  bar %s%4d  %s\n", now, bar_shown ? "" : "(hidden) ", bar, text.c_str());
      std::fflush(stdout);
    }
    // With next_shot at 1 this fires at 120 s and names the file minute-2, then at 240 s minute-4.
    // The counter advances even when no directory was given.
    if (now >= 120.0 * w.next_shot) shot(*window, shots, "minute-" + std::to_string(2 * w.next_shot++));
    const bool running = window->auto_run().initial_load_in_progress();
    if (running) w.run_seen = true;
    // Without run_seen the first poll before the load begins would end the program.
    if (w.run_seen && !running) {
      poll->stop();
      shot(*window, shots, "end");
      std::printf("automatic run ended after %.1f s; %d changes; longest stand-still while loading: %.2f s "
                  "(from %.1f s, \"%s\")\n",
                  now, w.changes, w.longest_still, w.longest_still_at, w.longest_still_text.c_str());
      std::fflush(stdout);
      // Ends the process without running destructors or atexit handlers, hence the explicit flush
      // just before.
      std::quick_exit(0);
    }
  });
  // Runs once the event loop is going. The clock starts just ahead of the sign-in call, so printed
  // times count from there.
  QTimer::singleShot(500, window, [&w, login, poll, subdomain, client_id, client_secret, window] {
    window->resize(1366, 768);
    w.clock.start();
    poll->start();
    login->sign_in_with(subdomain, client_id, client_secret, /*remember=*/false);
  });
  return QApplication::exec();
}
