#pragma once
// One PDF document of every loaded view: a title page, a contents page, a
// summary page of each view's headline figure, then per view its chart and
// its table, paginated with the headings repeated on every page. Text stays
// text, so it can be selected and searched; charts stay vectors.
//
// Laid out for paper rather than copied from the screen: the headings are
// those the window shows, every row is as tall as its cells (a cell of two
// lines takes two), a table too wide for the page wraps its text columns
// and then continues its columns in a second part with the first column
// repeated, and each chart is laid out afresh at the size of its box on the
// page, so that its texts keep their point sizes.
#include <QLocale>
#include <QPageSize>
#include <QPicture>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tab.hpp"

namespace corvane {

struct ReportView {
  std::string title;
  // The chart recorded as drawing commands (none: the view has only a
  // table), and the size it was laid out at, in points.
  std::shared_ptr<const QPicture> chart;
  QSizeF chart_size;
  std::vector<std::string> headings;
  std::vector<std::vector<std::string>> rows;
  std::optional<ViewHeadline> headline;
};

struct ReportInfo {
  std::string subdomain;
  std::string as_of;    // shown as written, e.g. "2026-12-15 09:30"
  std::string version;  // the application's
};

// Letter where the locale measures in US units, A4 everywhere else.
QPageSize report_page_size(const QLocale& locale);

// The views of the targets that hold something: a chart, or a table with
// rows; each chart laid out for its box on `page`, each table as the
// window heads it (or as the target prints it). Interface thread: it reads
// the widgets. What it returns is plain data, so the document can be
// written on another thread.
std::vector<ReportView> report_views(const std::vector<ViewExportTarget>& targets,
                                     const QPageSize& page = report_page_size(QLocale::system()));

// Where a view's chart laid out at chart_size is drawn on the view's first
// page, in points from the page's top left corner.
QRectF report_chart_box(const QSizeF& chart_size, const QPageSize& page);

// Pages the document will have (title, contents, summary, views).
int report_page_count(const std::vector<ReportView>& views, const QPageSize& page);

// Writes the document to path, replacing a previous file only once the new
// one is complete, and returns its number of pages. Throws std::runtime_error
// with a message for the user when the file cannot be written.
int write_report_pdf(const std::string& path, const ReportInfo& info, const std::vector<ReportView>& views,
                     const QPageSize& page);

}  // namespace corvane
