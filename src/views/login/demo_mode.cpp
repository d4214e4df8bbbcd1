#include "views/login/demo_mode.hpp"

#include <openssl/rand.h>
#if !defined(_WIN32)
#include <stdlib.h>  // mkdtemp
#include <unistd.h>  // sysconf: the kernel's clock ticks per second
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <QWidget>

#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "core/kept_runs.hpp"
#include "core/secure_store.hpp"
#include "core/update_check.hpp"
#include "services/numbers.hpp"
#include "services/text.hpp"
#include "simulator.hpp"
#include "views/login/login_feature.hpp"

namespace corvane {

namespace {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("No random numbers for the demo token.");
  }
  return hex_lower(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Read as early as this program's own code runs; stands in for the start of
// the process where the system gives no start time.
const std::chrono::steady_clock::time_point g_code_start = std::chrono::steady_clock::now();

// Seconds since this process started: from the kernel's process table on
// Linux (it counts the loading of the libraries too), else since this
// program's code began to run.
std::optional<double> seconds_since_process_start() {
#if defined(__linux__)
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close != std::string::npos && close + 2 <= text.size()) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 3 is the first after the command name; start time is field 22.
    bool complete = true;
    for (int i = 3; i <= 22 && complete; ++i) complete = static_cast<bool>(fields >> field);
    std::ifstream uptime_file("/proc/uptime");
    std::string uptime_text;
    const long ticks = sysconf(_SC_CLK_TCK);
    const std::optional<double> start_ticks = complete ? parse_decimal(field) : std::nullopt;
    const std::optional<double> uptime =
        (uptime_file >> uptime_text) ? parse_decimal(uptime_text) : std::nullopt;
    if (start_ticks && uptime && ticks > 0) return *uptime - *start_ticks / static_cast<double>(ticks);
  }
#endif
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_code_start).count();
}

// The folder of the simulator's certificates and of the demo's kept
// reports, removed however the process ends.
std::mutex g_state_mutex;
std::filesystem::path g_state_dir;

// What the demo keeps in the keychain: the key of its kept reports of each
// account subdomain, under a keychain service of its own, and its remembered
// credentials, under an account of its own. Removed when the demo ends.
struct DemoKeychainItems {
  std::filesystem::path kept_folder;
  std::string kept_service;
  std::vector<std::string> subdomains;
  std::string credentials_service;
  std::string credentials_account;
};
std::optional<DemoKeychainItems> g_keychain_items;

// The longest the end of the demo waits for the keychain (one that waits to
// be unlocked keeps the items; the process does not wait for it).
constexpr int kKeychainCleanupMs = 15000;

// On the kept-reports lane, after the demo session's own reads and writes
// there: a store still being opened cannot make its key again afterwards.
void erase_keychain_items(const DemoKeychainItems& items) {
  run_on_kept_reports_lane([items] {
    // Without a usable keychain the demo kept nothing in it.
    try {
      system_keychain_provider(items.kept_service)();
    } catch (const std::exception&) {
      return;
    }
    const KeptReportsPlace place{items.kept_folder, items.kept_service, system_keychain_provider(items.kept_service)};
    for (const std::string& subdomain : items.subdomains) KeptReportStore::erase(place, subdomain);
    try {
      SecureCredentialStore(items.credentials_service, items.credentials_account).delete_();
    } catch (const std::exception&) {
      // Logged by the store.
    }
  });
  if (!wait_for_kept_reports_lane(kKeychainCleanupMs)) {
    std::fprintf(stderr, "corvane --demo: the keychain did not answer; the demo's items may remain in it\n");
  }
}

void remove_state_dir() {
  std::lock_guard lock(g_state_mutex);
  if (!g_state_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_state_dir, ignored);
    g_state_dir.clear();
  }
}

// The demo ends: its keychain items, then its folder. Once only.
void end_demo() {
  std::optional<DemoKeychainItems> items;
  {
    std::lock_guard lock(g_state_mutex);
    items.swap(g_keychain_items);
  }
  if (items) erase_keychain_items(*items);
  remove_state_dir();
}

// A folder of this user's alone with a name no one can guess.
std::filesystem::path make_state_dir() {
#if !defined(_WIN32)
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-demo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  throw std::runtime_error("The demo could not make its folder in " + std::filesystem::temp_directory_path().string() +
                           ": " + std::strerror(errno));
#else
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("corvane-demo-" + std::to_string(QCoreApplication::applicationPid()) + "-" + random_hex(8));
  std::filesystem::create_directories(dir);
  return dir;
#endif
}

}  // namespace

struct DemoSession::Impl {
  DemoOptions options;
  std::unique_ptr<sim::Simulator> simulator;
  QElapsedTimer since_sign_in;
  double longest_stall_ms = 0;
  bool reported = false;
};

DemoSession::DemoSession() : impl_(std::make_unique<Impl>()) {}

DemoSession::~DemoSession() {
  if (impl_->simulator) impl_->simulator->stop();
  end_demo();
}

ReportCredentials DemoSession::credentials() const {
  const auto& o = impl_->simulator->options();
  return ReportCredentials{o.client_id, o.client_secret, o.subdomains.front()};
}

DemoOptions DemoSession::options_from_environment() {
  DemoOptions options;
  const QString path = qEnvironmentVariable("CORVANE_DEMO_SCREENSHOT");
  if (!path.isEmpty()) options.screenshot_path = path.toStdString();
  return options;
}

std::unique_ptr<DemoSession> DemoSession::start(const DemoOptions& options) {
  std::unique_ptr<DemoSession> session(new DemoSession());
  session->impl_->options = options;

  const std::string token = random_hex(24);
  sim::SimOptions sim_options;
  sim_options.backend_token = token;
  // A small client as a user would bring it: 40 properties of 14 owners,
  // 640 doors from single homes to large complexes, six years of ledger.
  sim_options.properties = 40;
  sim_options.units = 640;
  // The version the simulator announces (newer than this build: an update
  // prompt; empty: nothing to announce).
  if (const char* v = std::getenv("CORVANE_DEMO_UPDATE_VERSION")) sim_options.update_latest_version = v;
  {
    std::lock_guard lock(g_state_mutex);
    g_state_dir = make_state_dir();
    sim_options.state_dir = g_state_dir;
  }
  static bool cleanup_registered = false;
  if (!cleanup_registered) {
    cleanup_registered = true;
    std::at_quick_exit(end_demo);
    std::atexit(end_demo);
  }
  try {
    session->impl_->simulator = std::make_unique<sim::Simulator>(sim_options);
    session->impl_->simulator->start();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("The demo simulator could not start: ") + e.what());
  }
  const sim::Simulator& s = *session->impl_->simulator;

  // Trust the simulator's CA; its backend wants the demo's own token.
  qputenv("REQUESTS_CA_BUNDLE", QByteArray::fromStdString(s.ca_file()));
  qputenv(BACKEND_TOKEN_ENV, QByteArray::fromStdString(token));
  // Manifests are trusted when signed by the simulator's update key.
  qputenv(UPDATE_PUBLIC_KEY_ENV, QByteArray::fromStdString(s.update_public_key_pem()));

  Tunables t = tunables();
  t.settings.appfolio_domain = s.service_domain();
  t.settings.backend_base_url = s.backend_url();
  t.pace_seconds = options.pace_seconds;
  t.keychain_account = std::string(KEYCHAIN_ACCOUNT_NAME) + " (demo)";
  // Kept reports of the demo's own: in the demo's folder (gone when it ends)
  // under a key in a keychain service of their own.
  t.kept_reports_folder = (g_state_dir / "cache" / "corvane").string();
  t.kept_reports_keychain_service = std::string(KEYCHAIN_SERVICE_NAME) + " (demo)";
  {
    std::lock_guard lock(g_state_mutex);
    g_keychain_items = DemoKeychainItems{t.kept_reports_folder, t.kept_reports_keychain_service,
                                         s.options().subdomains, t.keychain_service, t.keychain_account};
  }
  set_tunables(std::move(t));

  std::printf("corvane --demo: simulator at %s (account subdomain \"%s\")\n", s.backend_url().c_str(),
              s.options().subdomains.front().c_str());
  std::fflush(stdout);
  return session;
}

void DemoSession::sign_in(LoginFeature& login_page, const DemoWindow& window) {
  LoginFeature* login = &login_page;
  QWidget& app = *window.window;
  Impl* impl = impl_.get();
  const sim::SimOptions& so = impl->simulator->options();
  const std::string subdomain = so.subdomains.front();
  const std::string client_id = so.client_id;
  const std::string client_secret = so.client_secret;

  // Watch the interface thread: the longest gap between ticks of a short
  // timer is its longest stall. Watch on after the main notebook appears
  // until the other tabs are built and the window has settled (half a
  // second, and a quarter after the tabs), so that the first layout and
  // paint count too.
  constexpr int kTickMs = 5;
  constexpr qint64 kSettleMs = 500;
  auto* watchdog = new QTimer(&app);
  watchdog->setInterval(kTickMs);
  auto last_tick = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto shown_at = std::make_shared<std::optional<double>>();  // ms since process start
  auto shown_after_fill = std::make_shared<qint64>(0);
  auto settle = std::make_shared<QElapsedTimer>();
  auto tabs_built = std::make_shared<QElapsedTimer>();
  QPointer<QWidget> guarded(&app);
  QObject::connect(watchdog, &QTimer::timeout, &app,
                   [impl, watchdog, last_tick, shown_at, shown_after_fill, settle, tabs_built, guarded, window] {
    const auto now = std::chrono::steady_clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - *last_tick).count();
    *last_tick = now;
    impl->longest_stall_ms = std::max(impl->longest_stall_ms, gap - kTickMs);
    QWidget* a = guarded.data();
    if (a == nullptr || impl->reported) return;
    if (!settle->isValid()) {
      QWidget* notebook = window.notebook();
      if (notebook == nullptr || !notebook->isVisible()) return;
      const auto since_start = seconds_since_process_start();
      *shown_at = since_start ? std::optional<double>(*since_start * 1000.0) : std::nullopt;
      *shown_after_fill = impl->since_sign_in.elapsed();
      settle->start();
      return;
    }
    // The other tabs are built when the automatic run first needs them;
    // their building counts as part of signing in.
    if (window.tabs_pending()) return;
    if (!tabs_built->isValid()) tabs_built->start();
    if (settle->elapsed() < kSettleMs || tabs_built->elapsed() < kSettleMs / 2) return;
    impl->reported = true;
    watchdog->stop();
    watchdog->deleteLater();
    std::printf("corvane --demo: main notebook shown %.0f ms after the process started (%lld ms after the demo "
                "filled the sign-in page); longest interface-thread stall during sign-in, until every tab was "
                "built and the window had settled: %.1f ms\n",
                shown_at->value_or(-1.0), static_cast<long long>(*shown_after_fill), impl->longest_stall_ms);
    std::fflush(stdout);
    if (impl->options.screenshot_path) {
      const std::string path = *impl->options.screenshot_path;
      QTimer::singleShot(1000, a, [guarded, path] {
        if (QWidget* w = guarded.data()) {
          const bool saved = w->grab().save(QString::fromStdString(path), "PNG");
          std::printf("corvane --demo: %s %s\n", saved ? "window saved to" : "could not save the window to",
                      path.c_str());
          std::fflush(stdout);
        }
        QCoreApplication::quit();
      });
    }
  });
  watchdog->start();

  QPointer<QWidget> app_guard(&app);
  QTimer::singleShot(tunables().auto_login_delay_ms, &app,
                     [impl, app_guard, login, subdomain, client_id, client_secret] {
                       if (app_guard.isNull()) return;
                       impl->since_sign_in.start();
                       login->sign_in_with(subdomain, client_id, client_secret, /*remember=*/false,
                                           /*keep_reports=*/true);
                     });
}

}  // namespace corvane
