#include "app/report_pdf.hpp"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <numeric>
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
constexpr double kContentsTitle = 40.0;
constexpr double kContentsLine = 16.0;
constexpr double kChartShare = 0.45;      // of the content height, at most
constexpr double kChartLeastAspect = 0.5;  // height over width, at least
constexpr double kCellPadX = 3.0;
constexpr double kCellPadY = 2.0;
constexpr double kTableText = 8.0;  // points, body and headings
// A text column is narrowed to its longest word, but never below this
// share of the content width for a word longer than that.
constexpr double kWordShare = 0.4;
constexpr double kNarrowestColumn = 24.0;

const char* const kSummaryTitle = "Summary";

struct Geometry {
  double width = 0;   // content width
  double height = 0;  // content height
};

// On A4, 595 by 842 points, this leaves 515 by 744: both margins come off each side, and the
// footer's 18 off the height as well.
Geometry content_of(const QPageSize& page) {
  const QSizeF pt = page.size(QPageSize::Point);
  return {pt.width() - 2 * kMargin, pt.height() - 2 * kMargin - kFooter};
}

QFont report_font(double points, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(points);
  f.setBold(bold);
  // No ligatures: "fl" stays two letters, so that a search for "flow" finds
  // it.
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

// The length is passed along, so the conversion does not stop at an embedded null character.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Decides the alignment of a cell: true when it has at least one digit and otherwise only the
// listed signs. "(1,234.50)" and "12%" go right; "-" has no digit and "Unit 4" has letters, so
// both go left.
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

// The chart's height on the page: the content width at the chart's
// proportions, at most a share of the content height.
double chart_height_of(const QSizeF& chart_size, const Geometry& g) {
  const double w = chart_size.width();
  const double h = chart_size.height();
  const double natural = (w > 0 && h > 0) ? g.width * h / w : g.width * kChartLeastAspect;
  return std::min(natural, g.height * kChartShare);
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

// The size, in points, at which report_views lays out a chart whose figure
// is figure_size (any unit) for `page`: the content width, at the figure's
// proportions but at least half as high as wide, and at most a share of the
// page.
QSizeF report_chart_size(const QSizeF& figure_size, const QPageSize& page) {
  const Geometry g = content_of(page);
  const double aspect = figure_size.width() > 0 && figure_size.height() > 0
                            ? std::max(kChartLeastAspect, figure_size.height() / figure_size.width())
                            : kChartLeastAspect;
  return QSizeF(g.width, std::min(g.width * aspect, g.height * kChartShare));
}

// ---- Measuring --------------------------------------------------------------

// The table fonts measured on a PDF device of the document's resolution, so
// that what is planned is what is drawn.
class TableType {
 public:
  TableType() : writer_(&buffer_), body(report_font(kTableText)), head(report_font(kTableText, true)) {
    writer_.setResolution(kResolution);
    body_m.emplace(body, &writer_);
    head_m.emplace(head, &writer_);
  }
  TableType(const TableType&) = delete;
  TableType& operator=(const TableType&) = delete;

  double line_height() const { return std::max(body_m->lineSpacing(), head_m->lineSpacing()); }

 private:
  QBuffer buffer_;
  QPdfWriter writer_;

 public:
  QFont body;
  QFont head;
  std::optional<QFontMetricsF> body_m;
  std::optional<QFontMetricsF> head_m;
};

// The text broken into lines no wider than width: at its own line breaks,
// then between words, and inside a word only where the word alone is wider.
QStringList wrap_text(const QString& text, double width, const QFontMetricsF& fm) {
  QStringList out;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    if (fm.horizontalAdvance(paragraph) <= width) {
      out << paragraph;
      continue;
    }
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (fm.horizontalAdvance(longer) <= width) {
        line = longer;
        continue;
      }
      if (!line.isEmpty()) out << line;
      line = word;
      while (line.size() > 1 && fm.horizontalAdvance(line) > width) {
        qsizetype n = line.size() - 1;
        while (n > 1 && fm.horizontalAdvance(line.left(n)) > width) --n;
        out << line.left(n);
        line = line.mid(n);
      }
    }
    out << line;
  }
  return out;
}

double widest_line(const QString& text, const QFontMetricsF& fm) {
  double w = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

double widest_word(const QString& text, const QFontMetricsF& fm) {
  double w = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
      w = std::max(w, fm.horizontalAdvance(word));
  return w;
}

// ---- Table layout -------------------------------------------------------------

struct ColumnFacts {
  double natural = 0;  // every cell on one line (of its own lines)
  double least = 0;    // the narrowest it may be made
  bool numeric = false;
};

std::vector<ColumnFacts> column_facts(const ReportView& v, const TableType& type, double page_width) {
  const std::size_t n = v.headings.size();
  std::vector<ColumnFacts> facts(n);
  std::vector<bool> any(n, false), all_numeric(n, true);
  for (std::size_t c = 0; c < n; ++c) {
    const QString h = qs(v.headings[c]);
    facts[c].natural = widest_line(h, *type.head_m);
    facts[c].least = widest_word(h, *type.head_m);
  }
  for (const std::vector<std::string>& row : v.rows) {
    for (std::size_t c = 0; c < n && c < row.size(); ++c) {
      if (row[c].empty()) continue;
      any[c] = true;
      if (!looks_numeric(row[c])) all_numeric[c] = false;
      const QString text = qs(row[c]);
      facts[c].natural = std::max(facts[c].natural, widest_line(text, *type.body_m));
      facts[c].least = std::max(facts[c].least, widest_word(text, *type.body_m));
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    ColumnFacts& f = facts[c];
    f.numeric = any[c] && all_numeric[c];
    f.natural += 2 * kCellPadX;
    // Numbers are never broken; text is, down to its longest word.
    f.least = f.numeric ? f.natural
                        : std::clamp(f.least + 2 * kCellPadX, std::min(kNarrowestColumn, f.natural),
                                     std::max(kNarrowestColumn, page_width * kWordShare));
    f.least = std::min(f.least, f.natural);
  }
  return facts;
}

// Widths for the columns within width: their natural widths with what is
// left shared out; else the text columns narrowed alike towards their least
// widths. Absent when even the least widths do not fit.
std::optional<std::vector<double>> fit_columns(const std::vector<std::size_t>& columns,
                                               const std::vector<ColumnFacts>& facts, double width) {
  double natural = 0, least = 0;
  for (std::size_t c : columns) {
    natural += facts[c].natural;
    least += facts[c].least;
  }
  if (least > width + 1e-6) return std::nullopt;
  std::vector<double> w;
  if (natural <= width) {
    const double extra = (width - natural) / static_cast<double>(columns.size());
    for (std::size_t c : columns) w.push_back(facts[c].natural + extra);
    return w;
  }
  const double share = natural > least ? (natural - width) / (natural - least) : 0.0;
  for (std::size_t c : columns) w.push_back(facts[c].natural - share * (facts[c].natural - facts[c].least));
  return w;
}

// Widths for columns that do not fit even at their least: those scaled to
// the width (their texts broken wherever they must be).
std::vector<double> squeeze_columns(const std::vector<std::size_t>& columns, const std::vector<ColumnFacts>& facts,
                                    double width) {
  double least = 0;
  for (std::size_t c : columns) least += facts[c].least;
  std::vector<double> w;
  for (std::size_t c : columns) w.push_back(least > 0 ? facts[c].least * width / least : width / columns.size());
  return w;
}

// The parts a table is printed in: all its columns where they fit; else the
// first column followed by as even a share of the others as fits, part
// after part.
std::vector<std::vector<std::size_t>> table_parts(const std::vector<ColumnFacts>& facts, double width) {
  std::vector<std::size_t> all(facts.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  if (facts.size() <= 2 || fit_columns(all, facts, width)) return {all};
  // As few parts as the columns fill one after another.
  std::vector<std::vector<std::size_t>> greedy;
  std::vector<std::size_t> part{0};
  double used = facts[0].least;
  for (std::size_t c = 1; c < facts.size(); ++c) {
    if (part.size() > 1 && used + facts[c].least > width) {
      greedy.push_back(part);
      part = {0};
      used = facts[0].least;
    }
    part.push_back(c);
    used += facts[c].least;
  }
  greedy.push_back(part);
  // The same number of parts with the other columns shared out evenly.
  const std::size_t k = greedy.size();
  double rest = 0;
  for (std::size_t c = 1; c < facts.size(); ++c) rest += facts[c].natural;
  std::vector<std::vector<std::size_t>> even;
  part = {0};
  double filled = 0;
  for (std::size_t c = 1; c < facts.size(); ++c) {
    part.push_back(c);
    filled += facts[c].natural;
    const double closed = static_cast<double>(even.size());
    if (even.size() + 1 < k && filled >= rest * (closed + 1) / static_cast<double>(k) && c + 1 < facts.size()) {
      even.push_back(part);
      part = {0};
    }
  }
  if (part.size() > 1) even.push_back(part);
  for (const auto& p : even)
    if (!fit_columns(p, facts, width)) return greedy;
  return even;
}

struct TableRowLayout {
  std::vector<QStringList> cells;
  double height = 0;
};

struct TablePart {
  std::vector<std::size_t> columns;
  std::vector<double> widths;
  std::vector<QStringList> heading;
  double heading_height = 0;
  std::vector<TableRowLayout> rows;
};

struct TableLayout {
  std::vector<bool> right;  // per column: numbers sit at the right
  double line = 0;          // the height of a line of text
  std::vector<TablePart> parts;
};

QStringList cell_lines(const QString& text, double width, const QFontMetricsF& fm) {
  if (!text.contains(QLatin1Char('\n')) && fm.horizontalAdvance(text) <= width) return {text};
  return wrap_text(text, width, fm);
}

TableLayout layout_table(const ReportView& v, const TableType& type, double width) {
  TableLayout t;
  if (v.headings.empty() || v.rows.empty()) return t;
  const std::vector<ColumnFacts> facts = column_facts(v, type, width);
  for (const ColumnFacts& f : facts) t.right.push_back(f.numeric);
  t.line = type.line_height();
  for (const std::vector<std::size_t>& columns : table_parts(facts, width)) {
    TablePart part;
    part.columns = columns;
    part.widths = fit_columns(columns, facts, width).value_or(squeeze_columns(columns, facts, width));
    std::size_t lines = 1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      part.heading.push_back(cell_lines(qs(v.headings[columns[i]]), part.widths[i] - 2 * kCellPadX, *type.head_m));
      lines = std::max<std::size_t>(lines, part.heading.back().size());
    }
    part.heading_height = static_cast<double>(lines) * t.line + 2 * kCellPadY;
    part.rows.reserve(v.rows.size());
    for (const std::vector<std::string>& row : v.rows) {
      TableRowLayout r;
      std::size_t most = 1;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t c = columns[i];
        r.cells.push_back(c < row.size() ? cell_lines(qs(row[c]), part.widths[i] - 2 * kCellPadX, *type.body_m)
                                         : QStringList{QString()});
        most = std::max<std::size_t>(most, r.cells.back().size());
      }
      r.height = static_cast<double>(most) * t.line + 2 * kCellPadY;
      part.rows.push_back(std::move(r));
    }
    t.parts.push_back(std::move(part));
  }
  return t;
}

// ---- Pagination -------------------------------------------------------------------

// Rows [first, end) of a table part, its headings at y.
struct Segment {
  std::size_t part = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  double y = 0;
};

struct PagePlan {
  bool chart = false;
  bool continued = false;
  std::vector<Segment> segments;
};

struct ViewPlan {
  int first_page = 0;
  double chart_height = 0;
  TableLayout table;
  std::vector<PagePlan> pages;
};

ViewPlan plan_view(const ReportView& v, const TableType& type, const Geometry& g) {
  ViewPlan plan;
  plan.chart_height = v.chart ? chart_height_of(v.chart_size, g) : 0.0;
  plan.table = layout_table(v, type, g.width);
  const double top = kMargin + kHeading;
  const double bottom = kMargin + g.height;
  plan.pages.push_back({plan.chart_height > 0, false, {}});
  double y = top + (plan.chart_height > 0 ? plan.chart_height + kGap : 0.0);
  for (std::size_t p = 0; p < plan.table.parts.size(); ++p) {
    const TablePart& part = plan.table.parts[p];
    if (p > 0) y += kGap;
    std::size_t r = 0;
    while (r < part.rows.size()) {
      const bool page_empty = y <= top && plan.pages.back().segments.empty() && !plan.pages.back().chart;
      if (!page_empty && y + part.heading_height + part.rows[r].height > bottom) {
        plan.pages.push_back({false, true, {}});
        y = top;
      }
      Segment s{p, r, r, y};
      y += part.heading_height;
      // A row taller than a page still gets one.
      while (r < part.rows.size() && (y + part.rows[r].height <= bottom || r == s.first)) {
        y += part.rows[r].height;
        ++r;
      }
      s.end = r;
      plan.pages.back().segments.push_back(s);
    }
  }
  return plan;
}

struct Plan {
  int contents_pages = 1;
  int lines_per_contents_page = 1;
  std::optional<ReportView> summary;  // the headline figures, as a table
  std::optional<ViewPlan> summary_plan;
  std::vector<ViewPlan> views;
  int total_pages = 0;
};

std::optional<ReportView> summary_of(const std::vector<ReportView>& views) {
  ReportView s;
  s.title = kSummaryTitle;
  s.headings = {"View", "Figure", "Value"};
  for (const ReportView& v : views)
    if (v.headline) s.rows.push_back({v.title, v.headline->label, v.headline->value});
  if (s.rows.empty()) return std::nullopt;
  return s;
}

Plan plan_report(const std::vector<ReportView>& views, const QPageSize& page) {
  const Geometry g = content_of(page);
  const TableType type;
  Plan plan;
  plan.summary = summary_of(views);
  plan.lines_per_contents_page = std::max(1, static_cast<int>((g.height - kContentsTitle) / kContentsLine));
  const int entries = static_cast<int>(views.size()) + (plan.summary ? 1 : 0);
  plan.contents_pages = std::max(1, (entries + plan.lines_per_contents_page - 1) / plan.lines_per_contents_page);
  int next_page = 1 + plan.contents_pages + 1;  // pages count from 1: title, contents, then the rest
  auto place = [&](const ReportView& v) {
    ViewPlan vp = plan_view(v, type, g);
    vp.first_page = next_page;
    next_page += static_cast<int>(vp.pages.size());
    return vp;
  };
  if (plan.summary) plan.summary_plan = place(*plan.summary);
  for (const ReportView& v : views) plan.views.push_back(place(v));
  plan.total_pages = next_page - 1;
  return plan;
}

// ---- Drawing ----------------------------------------------------------------------

class Painter {
 public:
  // Keeps references, so writer, info and plan must outlive this object. The page must be the one
  // the plan was made for, or the row capacities no longer match the geometry.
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
    std::vector<std::pair<std::string, int>> entries;
    if (plan_.summary) entries.emplace_back(kSummaryTitle, plan_.summary_plan->first_page);
    for (std::size_t i = 0; i < views.size(); ++i) entries.emplace_back(views[i].title, plan_.views[i].first_page);
    std::size_t i = 0;
    for (int cp = 0; cp < plan_.contents_pages; ++cp) {
      start_page();
      p_.setFont(report_font(18, true));
      p_.drawText(QRectF(kMargin, kMargin, g_.width, kContentsTitle), Qt::AlignLeft | Qt::AlignTop,
                  cp == 0 ? QStringLiteral("Contents") : QStringLiteral("Contents (continued)"));
      p_.setFont(report_font(10));
      const QFontMetricsF fm(p_.font(), &writer_);
      double y = kMargin + kContentsTitle;
      for (int line = 0; line < plan_.lines_per_contents_page && i < entries.size(); ++line, ++i) {
        const QString number = QString::number(entries[i].second);
        const double number_w = fm.horizontalAdvance(number) + 6;
        const QRectF row(kMargin, y, g_.width, kContentsLine);
        p_.drawText(row.adjusted(0, 0, -number_w, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(qs(entries[i].first), Qt::ElideRight, g_.width - number_w - 12));
        p_.drawText(row, Qt::AlignRight | Qt::AlignVCenter, number);
        y += kContentsLine;
      }
      footer();
    }
  }

  void view(const ReportView& v, const ViewPlan& vp) {
    const QFont body = report_font(kTableText);
    const QFont head = report_font(kTableText, true);
    for (const PagePlan& page : vp.pages) {
      start_page();
      heading(qs(v.title) + (page.continued ? QStringLiteral(" (continued)") : QString()));
      if (page.chart) chart(v);
      for (const Segment& s : page.segments) {
        const TablePart& part = vp.table.parts[s.part];
        double y = s.y;
        p_.fillRect(QRectF(kMargin, y, g_.width, part.heading_height), QColor(0xDD, 0xE3, 0xEE));
        p_.setFont(head);
        cells(part, part.heading, vp.table, y);
        y += part.heading_height;
        p_.setFont(body);
        for (std::size_t r = s.first; r < s.end; ++r) {
          const TableRowLayout& row = part.rows[r];
          if (r % 2 == 1) p_.fillRect(QRectF(kMargin, y, g_.width, row.height), QColor(0xF3, 0xF5, 0xF9));
          cells(part, row.cells, vp.table, y);
          y += row.height;
        }
      }
      footer();
    }
  }

 private:
  void start_page() {
    // The first page exists once painting has begun, so a new one is requested only from the
    // second call on.
    if (page_ > 0 && !writer_.newPage()) throw std::runtime_error("The PDF report could not add a page.");
    ++page_;
  }

  void heading(const QString& text) {
    p_.setFont(report_font(14, true));
    p_.setPen(Qt::black);
    p_.drawText(QRectF(kMargin, kMargin, g_.width, kHeading - 8), Qt::AlignLeft | Qt::AlignVCenter, text);
  }

  void chart(const ReportView& v) {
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
    p_.setPen(Qt::black);
  }

  // One row of cells (or the headings), each line in its own line box, as
  // the table was laid out.
  void cells(const TablePart& part, const std::vector<QStringList>& texts, const TableLayout& table, double y) {
    double x = kMargin;
    for (std::size_t i = 0; i < part.columns.size() && i < texts.size(); ++i) {
      const Qt::Alignment align = table.right[part.columns[i]] ? Qt::AlignRight : Qt::AlignLeft;
      double ly = y + kCellPadY;
      for (const QString& text : texts[i]) {
        p_.drawText(QRectF(x + kCellPadX, ly, part.widths[i] - 2 * kCellPadX, table.line),
                    align | Qt::AlignVCenter | Qt::TextSingleLine, text);
        ly += table.line;
      }
      x += part.widths[i];
    }
  }

  void footer() {
    p_.setFont(report_font(8));
    p_.setPen(QColor(0x55, 0x55, 0x55));
    const QRectF box(kMargin, kMargin + g_.height + 4, g_.width, kFooter);
    p_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, qs(info_.subdomain));
    p_.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("Page %1 of %2").arg(page_).arg(plan_.total_pages));
    // The contents page draws its text without choosing a pen, so the footer's grey must not be
    // left behind.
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

std::vector<ReportView> report_views(const std::vector<ViewExportTarget>& targets, const QPageSize& page) {
  std::vector<ReportView> views;
  for (const ViewExportTarget& t : targets) {
    ReportView v;
    v.title = t.title;
    v.headline = t.headline;
    std::optional<PrintedTable> paper = t.paper_table ? t.paper_table() : std::nullopt;
    if (paper) {
      v.headings = std::move(paper->headings);
      v.rows = std::move(paper->rows);
    } else if (t.tree) {
      // The headings the window shows; a column without one by its name.
      const std::vector<std::string>& columns = t.tree->columns();
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const QString shown = t.tree->heading(static_cast<int>(c));
        v.headings.push_back(shown.isEmpty() ? columns[c] : shown.toStdString());
      }
      v.rows = t.tree->cell_texts();
    }
    if (ChartFigure* figure = t.canvas ? t.canvas->figure() : nullptr) {
      v.chart_size = report_chart_size(QSizeF(figure->width_inches(), figure->height_inches()), page);
      auto picture = std::make_shared<QPicture>();
      QPainter painter(picture.get());
      figure->render_at_points(painter, QRectF(QPointF(0, 0), v.chart_size));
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

// Runs the same planning as write_report_pdf without drawing, so equal views and page size give
// the number that function returns.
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
    if (plan.summary) painter.view(*plan.summary, *plan.summary_plan);
    for (std::size_t i = 0; i < views.size(); ++i) painter.view(views[i], plan.views[i]);
    painter.end();
  }
  if (!file.commit()) {
    throw std::runtime_error("Cannot write the PDF report " + path + ": " + file.errorString().toStdString());
  }
  return plan.total_pages;
}

}  // namespace corvane
