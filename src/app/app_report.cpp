// "Export report (PDF)...": one document of every loaded view.
#include <QDateTime>
#include <QLocale>
#include <QPushButton>
#include <thread>

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/report_pdf.hpp"
#include "app/status_line.hpp"
#include "config/constants.hpp"

namespace corvane {

void App::export_report_pdf() {
  const std::string title = "Export report (PDF)";
  std::vector<ReportView> views = report_views(export_targets());
  if (views.empty()) {
    dialogs().info(title, "No view has data yet. Load a view first, then export the report.");
    return;
  }
  ReportInfo info;
  if (login_) {
    try {
      info.subdomain = login_->get_active_subdomain().value_or("");
    } catch (...) {
    }
  }
  const QDateTime now = QDateTime::currentDateTime();
  info.as_of = now.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
  info.version = std::string(APP_VERSION);

  SaveFileRequest request;
  request.title = title;
  request.default_extension = ".pdf";
  request.initial_file = "Corvane report" + (info.subdomain.empty() ? std::string() : " " + info.subdomain) + " " +
                         now.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ".pdf";
  request.file_types = {{"PDF", "*.pdf"}};
  std::optional<std::string> path;
  try {
    path = dialogs().save_file(request);
  } catch (const std::exception& e) {
    dialogs().error(title, std::string("The save dialog could not be shown: ") + e.what());
    return;
  }
  if (!path || path->empty()) return;

  if (QPushButton* button = pages_->btn_export_report()) button->setEnabled(false);
  status_->_set_status_now("Writing the PDF report\u2026");
  // Long tables make many pages: the document is written off the interface
  // thread from the plain data collected above.
  const QPageSize page = report_page_size(QLocale::system());
  std::thread([this, post = runner_->ui_poster(), views = std::move(views), info, page, path = *path, title] {
    std::string problem;
    try {
      write_report_pdf(path, info, views, page);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    // Arrives only while the window is there.
    post([this, problem, path, title] {
      if (QPushButton* button = pages_->btn_export_report()) button->setEnabled(true);
      if (problem.empty()) {
        status_->_set_status_now("Report saved: " + path);
      } else {
        status_->_set_status_now("Error.");
        dialogs().error(title, problem);
      }
    });
  }).detach();
}

}  // namespace corvane
