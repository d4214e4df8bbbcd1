#pragma once
// `corvane --export-all DIR`: the automatic run without a window, for
// scheduled reporting. Signs in with the given credentials, runs every stage
// of the plan under the offscreen platform, then writes every view's table
// as CSV and chart as PNG into DIR, with the names the views' Export buttons
// suggest. One line per file on standard output; failures on standard error.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/tab.hpp"
#include "services/reports.hpp"

namespace corvane {

class App;
class AutoRunController;
class Dialogs;

// Where the credentials of a headless run come from.
enum class ExportCredentialSource { Environment, Keychain, Demo };

struct ExportAllResult {
  int exit_code = 0;                    // 0 when every stage succeeded and every file was written
  std::vector<std::string> files;       // paths written, in order
  std::vector<std::string> failures;    // "Stage: error" lines
  std::vector<std::string> not_written; // views left as they were, and why
};

// Exit statuses besides 0 (all written) and 1 (a stage or a file failed).
inline constexpr int kExportExitBadFolder = 2;  // the folder cannot be created or written
inline constexpr int kExportExitBusy = 3;       // another run is writing into the folder

// "corvane: stage 3 of 12: Cash Flow (1:05 elapsed)", and with the time the
// requests still to come take: "... (1:05 elapsed, about 9 min left)".
std::string stage_progress_line(int number, int total, const std::string& name, long long elapsed_ms,
                                std::optional<double> seconds_left = std::nullopt);

// Creates the folder and tests a write into it; the problem, or nothing.
std::optional<std::string> check_export_folder(const std::string& dir);

// CORVANE_SUBDOMAIN, CORVANE_CLIENT_ID and CORVANE_CLIENT_SECRET when all
// three are set and non-empty (read only, never stored).
std::optional<ReportCredentials> export_credentials_from_environment();

// One headless run: a window that is never shown on a screen, signed in with
// fixed credentials, whose automatic run is watched for failures.
class ExportAllRun {
 public:
  // dialogs: where boxes go (default: recorded as failures, never shown).
  ExportAllRun(const ReportCredentials& credentials, const TabFactory& make_tabs,
               std::unique_ptr<Dialogs> dialogs = nullptr);
  ~ExportAllRun();
  ExportAllRun(const ExportAllRun&) = delete;
  ExportAllRun& operator=(const ExportAllRun&) = delete;

  // Opens the main page and runs the event loop until the automatic run
  // has ended. True when no stage failed.
  bool run_plan();
  // Writes every registered view's CSV and PNG into dir (created if needed).
  ExportAllResult write_files(const std::string& dir, const std::function<void(const std::string&)>& print);

  // Where lines that are not failures go (a newer version announced by the
  // update check); standard error by default.
  void set_notice(std::function<void(const std::string&)> print);
  // Keeps the run's reports on this computer (core/kept_runs.hpp): the views
  // are drawn from the last kept run first, only what can have changed is
  // asked for, and run_plan returns once this run is kept. Before run_plan.
  void set_keep_reports(bool keep);
  // Writes one PDF report of the views write_files writes (the views of a
  // failed stage are left out). The problem, or nothing. A report that would
  // hold no view is not written: the file keeps its last good report.
  std::optional<std::string> write_report(const std::string& path);
  // Why the report would hold no view ("every stage failed"), or nothing.
  std::optional<std::string> report_withheld() const;
  // Writes one Excel workbook of the same views, as write_report does: a
  // sheet per view, of its headings alone when its table has no rows.
  std::optional<std::string> write_workbook(const std::string& path);

  App& app();
  // Receives one line as each stage starts (none by default).
  void set_progress(std::function<void(const std::string&)> print);
  // "Stage: error" of the stages whose last attempt failed.
  std::vector<std::string> failures() const;
  std::set<std::string> failed_stages() const;

  struct State;

 private:
  // The views of the stages that did not fail; none, with the reason, when
  // sign-in or every stage failed.
  std::vector<ViewExportTarget> report_targets(std::string* why_none) const;

  std::shared_ptr<State> state_;
};

// Runs the automatic run and writes the files. Needs a QApplication; runs
// its event loop until done. `print` receives the output lines (standard
// output by default). With pdf_path, the PDF report is written there too;
// with xlsx_path, the Excel workbook of every view. With keep_reports, as
// ExportAllRun::set_keep_reports.
ExportAllResult run_export_all(const std::string& dir, const ReportCredentials& credentials,
                               const TabFactory& make_tabs, std::function<void(const std::string&)> print = {},
                               std::function<void(const std::string&)> print_error = {},
                               const std::string& pdf_path = {}, const std::string& xlsx_path = {},
                               bool keep_reports = false);

}  // namespace corvane
