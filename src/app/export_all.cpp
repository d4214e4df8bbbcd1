#include "app/export_all.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QLockFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSaveFile>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/dialogs.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/report_pdf.hpp"
#include "app/status_line.hpp"
#include "app/report_xlsx.hpp"
#include "app/tree_table.hpp"
#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "core/auto_run.hpp"
#include "core/backend_client.hpp"
#include "core/exporting.hpp"
#include "core/kept_runs.hpp"
#include "core/subdomain_queue.hpp"
#include "core/update_check.hpp"

namespace corvane {

std::optional<ReportCredentials> export_credentials_from_environment() {
  auto get = [](const char* name) -> std::string { return qEnvironmentVariable(name).toStdString(); };
  ReportCredentials c{get("CORVANE_CLIENT_ID"), get("CORVANE_CLIENT_SECRET"), get("CORVANE_SUBDOMAIN")};
  // An unset variable reads as empty, so a single missing one gives nothing rather than
  // half-filled credentials.
  if (c.client_id.empty() || c.client_secret.empty() || c.database.empty()) return std::nullopt;
  return c;
}

struct ExportAllRun::State {
  std::mutex mutex;
  // Failures by stage, in the order the stages first failed. A stage that
  // starts again (a retry) begins with a clean slate: only the failures of
  // its last attempt count.
  std::vector<std::pair<std::string, std::vector<std::string>>> failures;
  std::string current_stage;  // the stage started last
  std::map<std::string, int> retries;
  std::map<std::string, int> connection_retries;
  std::unique_ptr<App> app;
  // Lines for standard error that are not failures (a newer version).
  std::function<void(const std::string&)> notice = [](const std::string& line) { std::cerr << line << std::endl; };
  std::function<bool()> update_check_running;
  std::string subdomain;  // for the report's title page
  // One line per stage when someone watches (standard error is a terminal).
  std::function<void(const std::string&)> progress;
  std::atomic<bool> keep_reports{false};
  QElapsedTimer since_start;

  void fail(const std::string& what) {
    std::lock_guard lock(mutex);
    const std::string stage = current_stage.empty() ? std::string("Sign-in") : current_stage;
    for (auto& [name, list] : failures)
      if (name == stage) {
        list.push_back(what);
        return;
      }
    failures.push_back({stage, {what}});
  }
  void stage_started(const std::string& name) {
    std::lock_guard lock(mutex);
    current_stage = name;
    std::erase_if(failures, [&](const auto& entry) { return entry.first == name; });
  }
  std::string stage() {
    std::lock_guard lock(mutex);
    return current_stage;
  }
};

namespace {

// The line a headless run prints for a verified newer version.
std::string update_notice_line(const UpdateOffer& offer) {
  std::string line = "corvane: version " + offer.latest_version + " is available (this is " +
                     std::string(APP_VERSION) + "); ";
  line += offer.download_url.empty() ? "download the new build from your provider and restart to update."
                                     : "download it from " + offer.download_url;
  return line;
}

// A sign-in page that is never shown: the credentials are given. Its update
// check opens nothing: a verified newer version becomes one line on
// standard error.
class HeadlessSignIn final : public SignInPage {
 public:
  HeadlessSignIn(ReportCredentials c, std::function<void(const std::string&)> notice,
                 const std::atomic<bool>* keep_reports)
      : credentials_(std::move(c)), notice_(std::move(notice)), keep_reports_(keep_reports) {
    UpdateChecker::Hooks hooks;
    hooks.backend_base = [] { return std::optional<std::string>(tunables().settings.backend_base_url); };
    hooks.offer = [this](const UpdateOffer& offer) {
      if (update_checker_->prompted()) return;
      update_checker_->set_prompted();
      if (notice_) notice_(update_notice_line(offer));
    };
    update_checker_ = std::make_unique<UpdateChecker>(std::move(hooks));
  }
  void _start_update_check() override { update_checker_->start(); }
  bool update_check_running() const { return update_checker_->running(); }
  void build() override {}
  ReportCredentials get_credentials() override { return credentials_; }
  std::optional<std::string> get_active_subdomain() override { return credentials_.database; }
  std::optional<std::string> get_machine_id() override { return std::nullopt; }
  std::optional<std::string> get_backend_base() override { return tunables().settings.backend_base_url; }
  std::optional<std::string> get_backend_token() override { return backend_token_from_environment(); }
  void reconnect_session() override {}
  void prepare_for_sign_out(bool) override {}
  bool keep_reports() const override { return keep_reports_->load(); }
  QWidget* page_login() const override { return nullptr; }
  QPushButton* btn_next() const override { return nullptr; }
  void _forget_page_widgets() override {}

 private:
  ReportCredentials credentials_;
  std::function<void(const std::string&)> notice_;
  const std::atomic<bool>* keep_reports_;
  std::unique_ptr<UpdateChecker> update_checker_;
};

// Error boxes become failures of the stage that raised them.
class RecordingDialogs final : public Dialogs {
 public:
  // `inner` may be null; boxes are then recorded or dropped without being shown. question and
  // open_url are not forwarded: they keep the base class's behaviour, answering No and throwing,
  // even when inner dialogs are given.
  RecordingDialogs(std::shared_ptr<ExportAllRun::State> state, std::unique_ptr<Dialogs> inner)
      : state_(std::move(state)), inner_(std::move(inner)) {}
  void error(const std::string& title, const std::string& message) override {
    state_->fail(title + ": " + message);
    if (inner_) inner_->error(title, message);
  }
  // Warnings and information boxes are not recorded, so they do not affect the exit code or hold
  // back any file.
  void warning(const std::string& title, const std::string& message) override {
    if (inner_) inner_->warning(title, message);
  }
  void info(const std::string& title, const std::string& message) override {
    if (inner_) inner_->info(title, message);
  }
  std::optional<std::string> save_file(const SaveFileRequest& request) override {
    // Without inner dialogs the answer is the same as a cancelled dialog.
    return inner_ ? inner_->save_file(request) : std::nullopt;
  }

 private:
  std::shared_ptr<ExportAllRun::State> state_;
  std::unique_ptr<Dialogs> inner_;
};

// The window's host, noting which stage runs so failures can name it.
class StageNamingHost final : public AutoRunHost {
 public:
  StageNamingHost(std::shared_ptr<ExportAllRun::State> state, std::unique_ptr<AutoRunHost> inner)
      : state_(std::move(state)), inner_(std::move(inner)) {}
  std::vector<AutoRunStage> auto_run_plan() override { return inner_->auto_run_plan(); }
  void start_auto_run_job(JobTarget target) override { inner_->start_auto_run_job(std::move(target)); }
  void start_auto_run_stage(const std::string& name, int completed, int total,
                            const StageRequestEstimate& estimate) override {
    state_->stage_started(name);
    if (state_->progress) {
      const double pace = tunables().pace_seconds;
      std::optional<double> seconds_left;
      if (pace > 0) seconds_left = (std::max(0, estimate.stage) + std::max(0, estimate.after)) * pace;
      state_->progress(
          stage_progress_line(completed + 1, total, name, state_->since_start.elapsed(), seconds_left));
    }
    inner_->start_auto_run_stage(name, completed, total, estimate);
  }
  void auto_run_requests_expected(int count) override { inner_->auto_run_requests_expected(count); }
  void auto_run_request_answered() override { inner_->auto_run_request_answered(); }
  void auto_run_extra_wait_passed() override { inner_->auto_run_extra_wait_passed(); }
  void set_auto_run_progress(int completed, int total) override { inner_->set_auto_run_progress(completed, total); }
  void set_status(const std::string& message, bool force) override { inner_->set_status(message, force); }
  void start_update_check() override { inner_->start_update_check(); }
  std::optional<KeptReportsChoice> kept_reports() override { return inner_->kept_reports(); }
  void start_quiet_auto_run_job(JobTarget target) override { inner_->start_quiet_auto_run_job(std::move(target)); }
  void forget_fetched_reports() override { inner_->forget_fetched_reports(); }
  void set_auto_run_caption(const std::string& caption) override { inner_->set_auto_run_caption(caption); }

 private:
  std::shared_ptr<ExportAllRun::State> state_;
  std::unique_ptr<AutoRunHost> inner_;
};

// Nobody waits for reconnect probes, and a stage is tried again only a few
// times: a scheduled run must end. A lost connection is tried again after a
// growing wait (export_connection_retry_ms); a server error twice, after the
// usual delay.
class BoundedAutoRun final : public AutoRunPort {
 public:
  // Retries after the first attempt, so a stage that keeps meeting server errors runs three times
  // at most on their account.
  static constexpr int kServerErrorRetries = 2;

  // queue: the window's turn in the cross-instance queue, so that a
  // scheduled export and a window on the same subdomain take turns.
  BoundedAutoRun(std::shared_ptr<ExportAllRun::State> state, std::unique_ptr<AutoRunHost> host,
                 AutoRunQueueTurns* queue)
      : state_(std::move(state)), host_(std::move(host)), controller_(*host_, queue) {}
  bool initial_load_in_progress() const override { return controller_.initial_load_in_progress(); }
  void schedule_auto_run() override { controller_.schedule_auto_run(); }
  void schedule_daily_auto_refresh() override {}
  void cancel_all() override { controller_.cancel_all(); }
  bool retry_active_task(std::optional<int> delay_ms) override {
    const std::string stage = state_->stage();
    {
      std::lock_guard lock(state_->mutex);
      if (!delay_ms) {
        // A lost connection asks for the stage again at the next start;
        // pause_for_disconnect sets the wait.
        if (state_->connection_retries[stage] >= static_cast<int>(backoff().size())) return false;
      } else if (++state_->retries[stage] > kServerErrorRetries) {
        return false;  // the error box follows
      }
    }
    return controller_.retry_active_task(delay_ms);
  }
  bool pause_for_disconnect() override {
    const std::string stage = state_->stage();
    std::size_t attempt = 0;
    {
      std::lock_guard lock(state_->mutex);
      attempt = static_cast<std::size_t>(state_->connection_retries[stage]++);
    }
    state_->fail("No internet connection.");
    if (attempt < backoff().size()) controller_.retry_active_task(backoff()[attempt]);
    return false;
  }

 private:
  static const std::vector<int>& backoff() { return tunables().export_connection_retry_ms; }

  std::shared_ptr<ExportAllRun::State> state_;
  std::unique_ptr<AutoRunHost> host_;
  // Declared after host_ because it is constructed from *host_. Members are destroyed in reverse
  // order, so the controller also goes before the host it refers to.
  AutoRunController controller_;
};

// Longest time a kept run takes to write (past the wait for another writer).
constexpr qint64 kKeptReportsWriteMs = 120000;

bool standard_error_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Failures are kept under the title of the stage that raised them.
bool stage_failed(const std::set<std::string>& failed, const ViewExportTarget& view) {
  return view.stage && failed.count(std::string(stage_title(*view.stage))) > 0;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or short
  // write leaves an earlier file of that name intact.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit())
    throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
}

}  // namespace

std::string stage_progress_line(int number, int total, const std::string& name, long long elapsed_ms,
                                std::optional<double> seconds_left) {
  const long long seconds = std::max(0LL, elapsed_ms) / 1000;
  std::string clock = std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
                      std::to_string(seconds % 60);
  const std::string left = seconds_left ? ", " + StatusLine::_format_time_left(*seconds_left) : std::string();
  return "corvane: stage " + std::to_string(number) + " of " + std::to_string(total) + ": " + name + " (" +
         clock + " elapsed" + left + ")";
}

ExportAllRun::ExportAllRun(const ReportCredentials& credentials, const TabFactory& make_tabs,
                           std::unique_ptr<Dialogs> dialogs)
    : state_(std::make_shared<State>()) {
  state_->since_start.start();
  state_->subdomain = credentials.database;
  auto recording = std::make_unique<RecordingDialogs>(state_, std::move(dialogs));
  State* state = state_.get();  // outlives the window it owns
  state_->app = std::make_unique<App>(
      [credentials, state](SignInContext&) {
        auto page = std::make_unique<HeadlessSignIn>(
            credentials,
            [state](const std::string& line) {
              if (state->notice) state->notice(line);
            },
            &state->keep_reports);
        HeadlessSignIn* raw = page.get();
        state->update_check_running = [raw] { return raw->update_check_running(); };
        return page;
      },
      make_tabs,
      std::move(recording));
  App& a = *state_->app;
  a.set_auto_run(std::make_unique<BoundedAutoRun>(
      state_, std::make_unique<StageNamingHost>(state_, make_app_auto_run_host(a)),
      dynamic_cast<AutoRunQueueTurns*>(&a.queue_coordinator())));
}

// Read at the start of each stage, so it must be set before run_plan to report the first one. An
// empty function prints nothing.
void ExportAllRun::set_progress(std::function<void(const std::string&)> print) { state_->progress = std::move(print); }

ExportAllRun::~ExportAllRun() {
  if (state_->app) {
    state_->app->runner().cancel_jobs();
    state_->app->auto_run().cancel_all();
    // The process ends soon after: let the queue's leave go out first, so
    // that a window on the same subdomain need not wait for the entry to expire.
    if (auto* queue = dynamic_cast<SubdomainQueueCoordinator*>(&state_->app->queue_coordinator())) {
      queue->wait_for_leaves(tunables().queue_request_timeout_seconds);
    }
  }
}

App& ExportAllRun::app() { return *state_->app; }

// Replaces the default that prints to standard error; an empty function drops the notices.
void ExportAllRun::set_notice(std::function<void(const std::string&)> print) { state_->notice = std::move(print); }

void ExportAllRun::set_keep_reports(bool keep) { state_->keep_reports = keep; }

std::vector<std::string> ExportAllRun::failures() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& [stage, list] : state_->failures)
    for (const std::string& what : list) out.push_back(stage + ": " + what);
  return out;
}

// A stage that failed and then succeeded on a retry is not included, because its entry was erased
// when it started again.
std::set<std::string> ExportAllRun::failed_stages() const {
  std::lock_guard lock(state_->mutex);
  std::set<std::string> out;
  for (const auto& entry : state_->failures) out.insert(entry.first);
  return out;
}

bool ExportAllRun::run_plan() {
  App& a = *state_->app;
  a.show();
  a.pages()._open_main_page();
  // The plan has begun once its lock is on; it has ended when the lock is
  // off again and no stage is left.
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!a.auto_run().initial_load_in_progress()) break;
    QThread::msleep(5);
  }
  // Let the last stage's table fills and drawings through, and an update
  // check still under way end: its request is bounded by the check's
  // time-out, and the run never waits on it longer than that.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QElapsedTimer waited;
  waited.start();
  const auto longest_ms = static_cast<qint64>(tunables().update_check_timeout_seconds * 1000.0);
  while (state_->update_check_running && state_->update_check_running() && waited.elapsed() < longest_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The run's reports are written in the background; the process ends soon
  // after this returns. The wait is bounded by the store's own: a write
  // that finds the store busy past its time-out gives up.
  if (state_->keep_reports) {
    QElapsedTimer writing;
    writing.start();
    const qint64 longest_ms = tunables().kept_reports_busy_ms + kKeptReportsWriteMs;
    while (kept_reports_lane_busy() && writing.elapsed() < longest_ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      wait_for_kept_reports_lane(20);
    }
  }
  return failures().empty();
}

ExportAllResult ExportAllRun::write_files(const std::string& dir,
                                          const std::function<void(const std::string&)>& print) {
  ExportAllResult result;
  App& a = *state_->app;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    result.failures.push_back("Export: cannot create " + dir + ": " + ec.message());
    result.exit_code = 1;
    return result;
  }
  const std::set<std::string> failed = failed_stages();
  const bool sign_in_failed = failed.count("Sign-in") > 0;
  for (const ViewExportTarget& t : a.export_targets()) {
    // A view whose stage failed keeps the files of its last good run.
    if (sign_in_failed || stage_failed(failed, t)) {
      result.not_written.push_back(t.csv_name + ", " + t.png_name + " (" +
                                   (sign_in_failed ? std::string("Sign-in") : std::string(stage_title(*t.stage))) +
                                   " failed)");
      continue;
    }
    try {
      // A view without rows writes its heading line alone, as it writes its
      // blank chart: a scheduled reader finds every file every time.
      if (t.tree && !t.tree->columns().empty()) {
        std::string path = (std::filesystem::path(dir) / t.csv_name).string();
        write_bytes(path, csv_encode(t.tree->columns(), t.tree->cell_texts()));
        result.files.push_back(path);
        if (print) print("wrote " + path);
      }
      if (ChartFigure* figure = t.canvas ? t.canvas->figure() : nullptr) {
        std::string path = (std::filesystem::path(dir) / t.png_name).string();
        figure->savefig(path, "png", figure->dpi() > 0 ? figure->dpi() : 100.0, true);
        result.files.push_back(path);
        if (print) print("wrote " + path);
      }
    } catch (const std::exception& e) {
      result.failures.push_back("Export (" + t.key + "): " + e.what());
    }
  }
  std::vector<std::string> stage_failures = failures();
  result.failures.insert(result.failures.begin(), stage_failures.begin(), stage_failures.end());
  result.exit_code = result.failures.empty() ? 0 : 1;
  return result;
}

std::vector<ViewExportTarget> ExportAllRun::report_targets(std::string* why_none) const {
  const std::set<std::string> failed = failed_stages();
  std::vector<ViewExportTarget> targets;
  if (failed.count("Sign-in") > 0) {
    if (why_none) *why_none = "Sign-in failed";
    return targets;
  }
  for (const ViewExportTarget& t : state_->app->export_targets()) {
    if (!stage_failed(failed, t)) targets.push_back(t);
  }
  if (targets.empty() && why_none) *why_none = "every stage failed";
  return targets;
}

std::optional<std::string> ExportAllRun::report_withheld() const {
  std::string why;
  if (report_targets(&why).empty()) return why;
  return std::nullopt;
}

std::optional<std::string> ExportAllRun::write_report(const std::string& path) {
  std::string why;
  const std::vector<ViewExportTarget> targets = report_targets(&why);
  // A report without a view would replace the last good one.
  if (targets.empty()) return why;
  ReportInfo info;
  info.subdomain = state_->subdomain;
  info.as_of = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
  info.version = std::string(APP_VERSION);
  try {
    write_report_pdf(path, info, report_views(targets), report_page_size(QLocale::system()));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> ExportAllRun::write_workbook(const std::string& path) {
  std::string why;
  const std::vector<ViewExportTarget> targets = report_targets(&why);
  if (targets.empty()) return why;
  try {
    write_report_xlsx(path, every_view_sheets(targets));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> check_export_folder(const std::string& dir) {
  if (dir.empty()) return std::string("no output folder given");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  if (!std::filesystem::is_directory(dir, ec)) return dir + " is not a folder";
  // A real write, as the run will do it.
  QSaveFile probe(QDir(QString::fromStdString(dir)).filePath(QStringLiteral(".corvane-write-test")));
  if (!probe.open(QIODevice::WriteOnly) || probe.write("ok", 2) != 2) {
    return "cannot write into " + dir + ": " + probe.errorString().toStdString();
  }
  // Without a commit the temporary file is discarded, so the probe leaves nothing in the folder.
  probe.cancelWriting();
  return std::nullopt;
}

ExportAllResult run_export_all(const std::string& dir, const ReportCredentials& credentials,
                               const TabFactory& make_tabs, std::function<void(const std::string&)> print,
                               std::function<void(const std::string&)> print_error, const std::string& pdf_path,
                               const std::string& xlsx_path, bool keep_reports) {
  if (!print) print = [](const std::string& line) { std::cout << line << std::endl; };
  if (!print_error) print_error = [](const std::string& line) { std::cerr << line << std::endl; };
  ExportAllResult result;
  // The folder is checked before the first request: a mistyped folder must
  // not cost a whole run.
  if (std::optional<std::string> problem = check_export_folder(dir)) {
    print_error("corvane: " + *problem);
    result.exit_code = kExportExitBadFolder;
    return result;
  }
  // One run per folder: an overlapping scheduled run ends at once.
  QLockFile lock(QDir(QString::fromStdString(dir)).filePath(QStringLiteral(".corvane-export.lock")));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(0)) {
    print_error("corvane: another export is already writing into " + dir);
    result.exit_code = kExportExitBusy;
    return result;
  }
  ExportAllRun run(credentials, make_tabs);
  run.set_notice(print_error);
  run.set_keep_reports(keep_reports);
  if (standard_error_is_terminal()) run.set_progress(print_error);
  run.run_plan();
  result = run.write_files(dir, print);
  // A report that would hold no view is withheld: the last good one stays,
  // as the files of a failed view do.
  const auto write_report_file = [&](const std::string& path, const std::string& what,
                                     std::optional<std::string> (ExportAllRun::*write)(const std::string&)) {
    if (path.empty()) return;
    if (std::optional<std::string> why = run.report_withheld()) {
      result.not_written.push_back(path + " (" + *why + ")");
      result.exit_code = 1;
    } else if (std::optional<std::string> problem = (run.*write)(path)) {
      result.failures.push_back(what + ": " + *problem);
      result.exit_code = 1;
    } else {
      result.files.push_back(path);
      print("wrote " + path);
    }
  };
  write_report_file(pdf_path, "PDF report", &ExportAllRun::write_report);
  write_report_file(xlsx_path, "Excel report", &ExportAllRun::write_workbook);
  for (const std::string& f : result.failures) print_error("corvane: " + f);
  for (const std::string& n : result.not_written) print_error("corvane: not written: " + n);
  return result;
}

}  // namespace corvane
