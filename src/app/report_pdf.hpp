#pragma once
// One PDF document of every loaded view: a title page, a contents page, then
// per view its chart (drawn as vectors) and its table, paginated with the
// headings repeated on every page. Text stays text, so it can be selected and
// searched.
#include <QPageSize>
#include <QPicture>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <string>
#include <vector>

#include "app/tab.hpp"

class QLocale;

namespace corvane {

struct ReportView {
  std::string title;
  // The chart recorded as drawing commands (none: the view has only a
  // table), and the size it was laid out at.
  std::shared_ptr<const QPicture> chart;
  QSizeF chart_size;
  std::vector<std::string> headings;
  std::vector<std::vector<std::string>> rows;
};

struct ReportInfo {
  std::string subdomain;
  std::string as_of;    // shown as written, e.g. "2026-12-15 09:30"
  std::string version;  // the application's
};

// Letter where the locale measures in US units, A4 everywhere else.
QPageSize report_page_size(const QLocale& locale);

// The views of the targets that hold something: a chart, or a table with rows.
// Interface thread: it reads the widgets. What it returns is plain data, so
// the document can be written on another thread.
std::vector<ReportView> report_views(const std::vector<ViewExportTarget>& targets);

// Where a view's chart laid out at chart_size is drawn on the view's first
// page, in points from the page's top left corner.
QRectF report_chart_box(const QSizeF& chart_size, const QPageSize& page);

// Pages the document will have (title, contents, views).
int report_page_count(const std::vector<ReportView>& views, const QPageSize& page);

// Writes the document to path, replacing a previous file only once the new
// one is complete, and returns its number of pages. Throws std::runtime_error
// with a message for the user when the file cannot be written.
int write_report_pdf(const std::string& path, const ReportInfo& info, const std::vector<ReportView>& views,
                     const QPageSize& page);

}  // namespace corvane
