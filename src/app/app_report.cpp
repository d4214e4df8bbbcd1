// "Export report (PDF)..." and "Export report (Excel)...": one document or
// workbook of every loaded view, written on a thread of its own.
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QPushButton>

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/ignore_failure.hpp"
#include "app/job_runner.hpp"
#include "app/own_thread.hpp"
#include "app/page_flow.hpp"
#include "app/report_pdf.hpp"
#include "app/report_xlsx.hpp"
#include "app/status_line.hpp"
#include "config/constants.hpp"

namespace corvane {

// An empty string stands for no sign-in page, no active subdomain and a failed lookup alike, so an
// export can go on without a subdomain.
std::string App::report_subdomain() const {
  if (!login_) return {};
  return value_or_fallback([&] { return login_->get_active_subdomain(); }, std::optional<std::string>())
      .value_or("");
}

// Returns no path when the user cancels or the dialog fails. A failure has already been shown
// here, so callers just stop without a message of their own.
std::optional<std::string> App::ask_report_path(const std::string& title, const std::string& subdomain,
                                                const QDateTime& now, const std::string& extension,
                                                const std::pair<std::string, std::string>& file_type) {
  SaveFileRequest request;
  request.title = title;
  request.default_extension = extension;
  // The subdomain brings its own leading space, so an empty one leaves a single space before the
  // date.
  request.initial_file = "Corvane report" + (subdomain.empty() ? std::string() : " " + subdomain) + " " +
                         now.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + extension;
  request.file_types = {file_type};
  std::optional<std::string> path;
  try {
    path = dialogs().save_file(request);
  } catch (const std::exception& e) {
    dialogs().error(title, std::string("The save dialog could not be shown: ") + e.what());
    return std::nullopt;
  }
  if (!path || path->empty()) return std::nullopt;
  return path;
}

// Runs write on another thread and reports back through the runner's UI poster. write must
// therefore own the data it uses and touch no widgets. An empty problem text means success.
void App::write_report_in_background(QPushButton* button, const std::string& title, const std::string& busy,
                                     const std::string& path, std::function<void()> write) {
  // Disabled until the outcome arrives, so a second click cannot start the same export meanwhile.
  // Both outcomes enable it again.
  if (button != nullptr) button->setEnabled(false);
  status_->_set_status_now(busy);
  // The outcome arrives only while the window is there.
  run_on_own_thread(runner_->ui_poster(), std::move(write),
                    [this, button = QPointer<QPushButton>(button), path, title](const std::string& problem) {
                      // The QPointer turns null if the button is destroyed during the write.
                      if (button) button->setEnabled(true);
                      if (problem.empty()) {
                        status_->_set_status_now("Report saved: " + path);
                      } else {
                        status_->_set_status_now("Error.");
                        dialogs().error(title, problem);
                      }
                    });
}

namespace {
constexpr const char* kNoViewYet = "No view has data yet. Load a view first, then export the report.";
}  // namespace

void App::export_report_pdf() {
  const std::string title = "Export report (PDF)";
  // Collected before the dialog opens, so that nobody is asked for a file name when there is
  // nothing to write.
  std::vector<ReportView> views = report_views(export_targets());
  if (views.empty()) {
    dialogs().info(title, kNoViewYet);
    return;
  }
  ReportInfo info;
  info.subdomain = report_subdomain();
  // One clock reading serves the as-of time and the file name, so the two cannot fall on different
  // days. Taken before the dialog, it stays near the time the views were collected, even if the
  // dialog is open for ten minutes.
  const QDateTime now = QDateTime::currentDateTime();
  info.as_of = now.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
  info.version = std::string(APP_VERSION);

  const std::optional<std::string> path = ask_report_path(title, info.subdomain, now, ".pdf", {"PDF", "*.pdf"});
  if (!path) return;
  // Long tables make many pages: the document is written off the interface
  // thread from the plain data collected above.
  const QPageSize page = report_page_size(QLocale::system());
  // The closure gets its own copy of the path and takes over the views, because this function
  // returns while the writing may still be going on.
  write_report_in_background(pages_->btn_export_report(), title, "Writing the PDF report\u2026", *path,
                             [views = std::move(views), info, page, path = *path] {
                               write_report_pdf(path, info, views, page);
                             });
}

void App::export_report_xlsx() {
  const std::string title = "Export report (Excel)";
  // Same order as the PDF export: collect, stop if empty, then ask for the path.
  std::vector<SheetSource> sheets = report_sheets(export_targets());
  if (sheets.empty()) {
    dialogs().info(title, kNoViewYet);
    return;
  }
  // The time read here only dates the file name; unlike the PDF, the workbook writer is given no
  // as-of time.
  const std::optional<std::string> path =
      ask_report_path(title, report_subdomain(), QDateTime::currentDateTime(), ".xlsx", {"Excel Workbook", "*.xlsx"});
  if (!path) return;
  // The sheets are made from the views' values on the writing thread.
  write_report_in_background(pages_->btn_export_report_xlsx(), title, "Writing the Excel report\u2026", *path,
                             [sheets = std::move(sheets), path = *path] { write_report_xlsx(path, sheets); });
}

}  // namespace corvane
