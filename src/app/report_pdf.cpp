#include "app/report_pdf.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/chart/chart.hpp"
#include "app/tree_table.hpp"

namespace corvane {
namespace {

// The document is laid out in points (1/72 inch): the writer's resolution.
constexpr int kResolution = 72;
constexpr double kMargin = 40.0;
constexpr double kFooter = 18.0;  // below the content: the page number
constexpr double kHeading = 30.0;
constexpr double kGap = 12.0;
constexpr double kHeaderRow = 15.0;
constexpr double kRow = 12.0;
constexpr double kContentsTitle = 40.0;
constexpr double kContentsLine = 16.0;
constexpr double kChartShare = 0.45;  // of the content height, at most
constexpr double kCellPad = 3.0;

struct Geometry {
  double width = 0;   // content width
  double height = 0;  // content height
};

Geometry content_of(const QPageSize& page) {
  const QSizeF pt = page.size(QPageSize::Point);
  return {pt.width() - 2 * kMargin, pt.height() - 2 * kMargin - kFooter};
}

struct ViewPlan {
  int first_page = 0;
  int pages = 1;
  double chart_height = 0;
  int rows_first = 0;  // table rows on the view's first page
  int rows_next = 0;   // on each following page
};

struct Plan {
  int contents_pages = 1;
  int lines_per_contents_page = 1;
  std::vector<ViewPlan> views;
  int total_pages = 0;
};

// The chart's height on the page: the content width at the chart's
// proportions, at most a share of the content height.
double chart_height_of(const QSizeF& chart_size, const Geometry& g) {
  const double w = chart_size.width();
  const double h = chart_size.height();
  const double natural = (w > 0 && h > 0) ? g.width * h / w : g.width * 0.5;
  return std::min(natural, g.height * kChartShare);
}

double chart_height_for(const ReportView& v, const Geometry& g) {
  return v.chart ? chart_height_of(v.chart_size, g) : 0.0;
}

// The chart's box under the heading: as high as chart_height_of, and as wide
// as the chart's proportions allow within the content width, centred.
QRectF chart_box_of(const QSizeF& chart_size, const Geometry& g) {
  const double w = chart_size.width();
  const double h = chart_size.height();
  const double ch = chart_height_of(chart_size, g);
  double cw = g.width;
  if (w > 0 && h > 0 && cw * h / w > ch) cw = ch * w / h;
  return QRectF(kMargin + (g.width - cw) / 2, kMargin + kHeading, cw, ch);
}

Plan plan_report(const std::vector<ReportView>& views, const QPageSize& page) {
  const Geometry g = content_of(page);
  Plan plan;
  plan.lines_per_contents_page = std::max(1, static_cast<int>((g.height - kContentsTitle) / kContentsLine));
  const int n = static_cast<int>(views.size());
  plan.contents_pages = std::max(1, (n + plan.lines_per_contents_page - 1) / plan.lines_per_contents_page);
  int next_page = 1 + plan.contents_pages + 1;  // pages count from 1: title, contents, views
  for (const ReportView& v : views) {
    ViewPlan vp;
    vp.first_page = next_page;
    vp.chart_height = chart_height_for(v, g);
    double used = kHeading + (vp.chart_height > 0 ? vp.chart_height + kGap : 0.0);
    vp.rows_first = std::max(0, static_cast<int>((g.height - used - kHeaderRow) / kRow));
    vp.rows_next = std::max(1, static_cast<int>((g.height - kHeading - kHeaderRow) / kRow));
    const int rows = static_cast<int>(v.rows.size());
    vp.pages = 1;
    if (rows > vp.rows_first) vp.pages += (rows - vp.rows_first + vp.rows_next - 1) / vp.rows_next;
    next_page += vp.pages;
    plan.views.push_back(vp);
  }
  plan.total_pages = next_page - 1;
  return plan;
}

QFont report_font(double points, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Column widths from the texts, shrunk proportionally when the table is wider
// than the page.
std::vector<double> column_widths(const ReportView& v, const QFontMetricsF& body, const QFontMetricsF& head,
                                  double width) {
  const size_t ncols = v.headings.size();
  std::vector<double> w(ncols, 0.0);
  for (size_t c = 0; c < ncols; ++c) w[c] = head.horizontalAdvance(qs(v.headings[c])) + 2 * kCellPad;
  // The first rows tell the widths well enough; long tables are not measured in full.
  const size_t sample = std::min<size_t>(v.rows.size(), 400);
  for (size_t r = 0; r < sample; ++r) {
    for (size_t c = 0; c < ncols && c < v.rows[r].size(); ++c) {
      w[c] = std::max(w[c], body.horizontalAdvance(qs(v.rows[r][c])) + 2 * kCellPad);
    }
  }
  double sum = 0;
  for (double x : w) sum += x;
  if (sum > width && sum > 0) {
    for (double& x : w) x *= width / sum;
  }
  return w;
}

bool looks_numeric(const std::string& s) {
  if (s.empty()) return false;
  bool digit = false;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (std::string_view("$-+.,%() ").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

class Painter {
 public:
  Painter(QPdfWriter& writer, const ReportInfo& info, const Plan& plan, const QPageSize& page)
      : writer_(writer), info_(info), plan_(plan), g_(content_of(page)) {}

  void begin() {
    if (!p_.begin(&writer_)) throw std::runtime_error("The PDF report could not be started.");
    p_.setRenderHint(QPainter::Antialiasing);
    p_.setRenderHint(QPainter::TextAntialiasing);
  }
  void end() { p_.end(); }

  void title_page() {
    start_page();
    p_.setFont(report_font(26, true));
    p_.drawText(QRectF(kMargin, kMargin + g_.height * 0.28, g_.width, 40), Qt::AlignHCenter | Qt::AlignVCenter,
                QStringLiteral("Corvane Analytics"));
    p_.setFont(report_font(16));
    p_.drawText(QRectF(kMargin, kMargin + g_.height * 0.28 + 48, g_.width, 28), Qt::AlignHCenter,
                QStringLiteral("Business report"));
    p_.setFont(report_font(12));
    const QStringList lines = {
        QStringLiteral("Company: %1").arg(qs(info_.subdomain)),
        QStringLiteral("As of %1").arg(qs(info_.as_of)),
        QStringLiteral("Corvane Analytics %1").arg(qs(info_.version)),
    };
    double y = kMargin + g_.height * 0.28 + 110;
    for (const QString& line : lines) {
      p_.drawText(QRectF(kMargin, y, g_.width, 20), Qt::AlignHCenter, line);
      y += 22;
    }
    footer();
  }

  void contents(const std::vector<ReportView>& views) {
    size_t i = 0;
    for (int cp = 0; cp < plan_.contents_pages; ++cp) {
      start_page();
      p_.setFont(report_font(18, true));
      p_.drawText(QRectF(kMargin, kMargin, g_.width, kContentsTitle), Qt::AlignLeft | Qt::AlignTop,
                  cp == 0 ? QStringLiteral("Contents") : QStringLiteral("Contents (continued)"));
      p_.setFont(report_font(10));
      const QFontMetricsF fm(p_.font(), &writer_);
      double y = kMargin + kContentsTitle;
      for (int line = 0; line < plan_.lines_per_contents_page && i < views.size(); ++line, ++i) {
        const QString number = QString::number(plan_.views[i].first_page);
        const double number_w = fm.horizontalAdvance(number) + 6;
        const QRectF row(kMargin, y, g_.width, kContentsLine);
        p_.drawText(row.adjusted(0, 0, -number_w, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(qs(views[i].title), Qt::ElideRight, g_.width - number_w - 12));
        p_.drawText(row, Qt::AlignRight | Qt::AlignVCenter, number);
        y += kContentsLine;
      }
      footer();
    }
  }

  void view(const ReportView& v, const ViewPlan& vp) {
    start_page();
    heading(qs(v.title));
    double y = kMargin + kHeading;
    if (v.chart && vp.chart_height > 0) {
      const double w = v.chart_size.width();
      const double h = v.chart_size.height();
      const QRectF box = chart_box_of(v.chart_size, g_);  // keeps the figure's proportions
      p_.save();
      p_.translate(box.topLeft());
      // A picture plays back scaled by its resolution over the device's;
      // undo that so the chart fills the box it was given.
      const double dpi_ratio = static_cast<double>(v.chart->logicalDpiX()) / writer_.logicalDpiX();
      if (w > 0 && h > 0) p_.scale(box.width() / w * dpi_ratio, box.height() / h * dpi_ratio);
      p_.drawPicture(0, 0, *v.chart);
      p_.restore();
      y += vp.chart_height + kGap;
    }
    if (v.headings.empty() || v.rows.empty()) {
      footer();
      return;
    }
    const QFont body = report_font(7.5);
    const QFont head = report_font(7.5, true);
    const QFontMetricsF body_m(body, &writer_);
    const QFontMetricsF head_m(head, &writer_);
    const std::vector<double> widths = column_widths(v, body_m, head_m, g_.width);
    size_t r = 0;
    int capacity = vp.rows_first;
    bool first = true;
    while (r < v.rows.size()) {
      if (!first) {
        footer();
        start_page();
        heading(qs(v.title) + QStringLiteral(" (continued)"));
        y = kMargin + kHeading;
        capacity = vp.rows_next;
      }
      first = false;
      if (capacity <= 0) continue;
      table_header(v, widths, head, head_m, y);
      y += kHeaderRow;
      p_.setFont(body);
      for (int k = 0; k < capacity && r < v.rows.size(); ++k, ++r) {
        if (r % 2 == 1) p_.fillRect(QRectF(kMargin, y, g_.width, kRow), QColor(0xF3, 0xF5, 0xF9));
        double x = kMargin;
        for (size_t c = 0; c < widths.size(); ++c) {
          const std::string& cell = c < v.rows[r].size() ? v.rows[r][c] : std::string();
          const QRectF box(x + kCellPad, y, widths[c] - 2 * kCellPad, kRow);
          p_.drawText(box, (looks_numeric(cell) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                      body_m.elidedText(qs(cell), Qt::ElideRight, box.width()));
          x += widths[c];
        }
        y += kRow;
      }
    }
    footer();
  }

 private:
  void start_page() {
    if (page_ > 0 && !writer_.newPage()) throw std::runtime_error("The PDF report could not add a page.");
    ++page_;
  }

  void heading(const QString& text) {
    p_.setFont(report_font(14, true));
    p_.setPen(Qt::black);
    p_.drawText(QRectF(kMargin, kMargin, g_.width, kHeading - 8), Qt::AlignLeft | Qt::AlignVCenter, text);
  }

  void table_header(const ReportView& v, const std::vector<double>& widths, const QFont& font,
                    const QFontMetricsF& fm, double y) {
    p_.fillRect(QRectF(kMargin, y, g_.width, kHeaderRow), QColor(0xDD, 0xE3, 0xEE));
    p_.setFont(font);
    double x = kMargin;
    for (size_t c = 0; c < widths.size(); ++c) {
      const QRectF box(x + kCellPad, y, widths[c] - 2 * kCellPad, kHeaderRow);
      p_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(qs(v.headings[c]), Qt::ElideRight, box.width()));
      x += widths[c];
    }
  }

  void footer() {
    p_.setFont(report_font(8));
    p_.setPen(QColor(0x55, 0x55, 0x55));
    const QRectF box(kMargin, kMargin + g_.height + 4, g_.width, kFooter);
    p_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, qs(info_.subdomain));
    p_.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("Page %1 of %2").arg(page_).arg(plan_.total_pages));
    p_.setPen(Qt::black);
  }

  QPdfWriter& writer_;
  const ReportInfo& info_;
  const Plan& plan_;
  Geometry g_;
  QPainter p_;
  int page_ = 0;
};

}  // namespace

QPageSize report_page_size(const QLocale& locale) {
  return QPageSize(locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4);
}

std::vector<ReportView> report_views(const std::vector<ViewExportTarget>& targets) {
  std::vector<ReportView> views;
  for (const ViewExportTarget& t : targets) {
    ReportView v;
    v.title = t.title;
    if (t.tree) {
      v.headings = t.tree->columns();
      v.rows = t.tree->cell_texts();
    }
    if (ChartFigure* figure = t.canvas ? t.canvas->figure() : nullptr) {
      const double dpi = figure->dpi() > 0 ? figure->dpi() : 100.0;
      v.chart_size = QSizeF(std::max(1.0, std::round(figure->width_inches() * dpi)),
                            std::max(1.0, std::round(figure->height_inches() * dpi)));
      auto picture = std::make_shared<QPicture>();
      QPainter painter(picture.get());
      figure->render_into(painter, QRectF(QPointF(0, 0), v.chart_size));
      painter.end();
      v.chart = std::move(picture);
    }
    if (v.rows.empty() && !v.chart) continue;
    views.push_back(std::move(v));
  }
  return views;
}

QRectF report_chart_box(const QSizeF& chart_size, const QPageSize& page) {
  return chart_box_of(chart_size, content_of(page));
}

int report_page_count(const std::vector<ReportView>& views, const QPageSize& page) {
  return plan_report(views, page).total_pages;
}

int write_report_pdf(const std::string& path, const ReportInfo& info, const std::vector<ReportView>& views,
                     const QPageSize& page) {
  const Plan plan = plan_report(views, page);
  QSaveFile file(qs(path));
  if (!file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("Cannot write the PDF report " + path + ": " + file.errorString().toStdString());
  }
  {
    QPdfWriter writer(&file);
    writer.setResolution(kResolution);
    writer.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(QStringLiteral("Corvane Analytics report: %1").arg(qs(info.subdomain)));
    writer.setCreator(QStringLiteral("Corvane Analytics %1").arg(qs(info.version)));
    Painter painter(writer, info, plan, page);
    painter.begin();
    painter.title_page();
    painter.contents(views);
    for (size_t i = 0; i < views.size(); ++i) painter.view(views[i], plan.views[i]);
    painter.end();
  }
  if (!file.commit()) {
    throw std::runtime_error("Cannot write the PDF report " + path + ": " + file.errorString().toStdString());
  }
  return plan.total_pages;
}

}  // namespace corvane
