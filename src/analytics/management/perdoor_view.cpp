/*
 * Turns one period's processed data, or its kept GL summaries, into finished panel models: rows,
 * values, headline, bar chart and status texts. build_mgmt_period_view drives it. It builds the
 * NOI panel first, because the property capture that panel leaves behind decides which properties
 * the income and expense panels sum. Rows pass through the property and owner selections, then the
 * NOI filter, then the row and chart builders. Nothing is kept between calls; the capture is
 * handed in and returned, so the caller has to store it for the next refresh.
 */
#include "analytics/management/perdoor_view.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "analytics/management/gl_summary.hpp"
#include "analytics/management/perdoor_detail.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

using namespace mgmt_detail;

namespace {

// Set on the property and GL bars; the owner chart leaves its two series at the default.
constexpr double kBarHoverTolerance = 24.0;
constexpr std::string_view kUnassignedChartMessage =
    "No properties available for chart after removing Unassigned Owner entries.";

std::string hover_value_text(const std::string& label, double value) {
  std::string money = _fmt_currency(value);
  return label.empty() ? money : label + "\n" + money;
}

// A chart without series; the message stands in for the bars.
BarChart blank_chart(std::string title, std::string_view message) {
  BarChart c;
  c.title = std::move(title);
  c.blank_message = std::string(message);
  return c;
}

// The status text serves twice, as the chart's message and as the panel's status line. Both
// strings are therefore passed to blank_chart before they are moved into the view. The headline
// comes from a frame without rows, so it shows kNoFigureYet.
NoiPanelView empty_noi(std::string title, std::string status, std::string_view period_label) {
  NoiPanelView v;
  v.headline = perdoor_mgmt_noi_headline(ReportFrame(), period_label);
  v.mode = NoiPanelView::Mode::Empty;
  v.chart = blank_chart(title, status);
  v.title = std::move(title);
  v.statuses.push_back(std::move(status));
  return v;
}

std::string trimmed_or(std::string_view s, std::string_view fallback) {
  std::string t = trim(s);
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

namespace {
// "{what}, {period}"; the period is left out while unknown (empty or "—").
std::string headline_label(std::string what, std::string_view period_label) {
  const std::string period = trim(period_label);
  if (!period.empty() && period != "\xE2\x80\x94") what += ", " + period;
  return what;
}
}  // namespace

// Divides total NOI by total doors instead of averaging the per-door figures, so large properties
// weigh more. For example, NOI 900 over 3 doors and 100 over 1 door give 1000 / 4 = 250, where the
// mean of 300 and 100 would be 200. If the noi or property_units column is absent, the loop does
// not run and doors stays 0.
ViewHeadline perdoor_mgmt_noi_headline(const ReportFrame& rows, std::string_view period_label) {
  const Column* noi = rows.find("noi");
  const Column* units = rows.find("property_units");
  const Column* ids = rows.find("property_id");
  double noi_sum = 0, doors = 0;
  std::unordered_set<std::int64_t> counted;
  for (std::size_t i = 0; noi && units && i < rows.rows(); ++i) {
    // Rows whose id can't be read are not deduplicated; they go on to the number checks below.
    if (ids)
      if (const auto id = read_id(*ids, i); id && !counted.insert(*id).second) continue;
    const double n = noi->number(i), u = units->number(i);
    // Written as !(u > 0) so that a NaN door count is rejected along with zero and negative ones.
    if (std::isnan(n) || !(u > 0)) continue;
    noi_sum += n;
    doors += u;
  }
  return {headline_label("Management NOI per door per month", period_label),
          doors > 0 ? _fmt_currency(noi_sum / doors) : std::string(kNoFigureYet)};
}

// An infinite total is treated like NaN and gives kNoFigureYet.
ViewHeadline perdoor_mgmt_gl_headline(MgmtGlSide side, std::string_view period_label, double total) {
  return {headline_label(side == MgmtGlSide::Income ? "Management income per month" : "Management expenses per month",
                        period_label),
          std::isfinite(total) ? _fmt_currency(total) : std::string(kNoFigureYet)};
}

MgmtPeriodKey mgmt_period_of(std::string_view period_text) {
  return trim_view(period_text) == kPeriodFiveYears ? MgmtPeriodKey::FiveYear : MgmtPeriodKey::Single;
}

std::string perdoor_mgmt_noi_title(const PerDoorMgmtProcessed& processed, bool processing) {
  return std::string(processing ? "Per Door Mgmt NOI - " : "Mgmt NOI per Door - ") + processed.label();
}

std::string perdoor_mgmt_blank_noi_title(MgmtPeriodKey key, int this_year) {
  if (key == MgmtPeriodKey::Single) return "Mgmt NOI per Door - " + std::to_string(this_year);
  // The inner max keeps the start from going below 2000 and the outer min keeps it from passing
  // the end year. 2026 gives 2022-2026, 2002 gives 2000-2002, and a clock set to 1998 gives
  // 1998-1998.
  const int start = std::min(std::max(2000, this_year - 4), this_year);
  return "Mgmt NOI per Door - " + std::to_string(start) + "-" + std::to_string(this_year);
}

std::string perdoor_mgmt_gl_prefix(MgmtPeriodKey key, MgmtGlSide side) {
  std::string p = side == MgmtGlSide::Income ? "Mgmt Income by GL" : "Mgmt Expenses by GL";
  if (key == MgmtPeriodKey::FiveYear) p += " (5-Year)";
  return p;
}

std::string perdoor_mgmt_blank_gl_title(MgmtPeriodKey key, MgmtGlSide side, int this_year) {
  std::string label = key == MgmtPeriodKey::Single
                          ? std::to_string(this_year)
                          : std::to_string(this_year - 4) + "-" + std::to_string(this_year);
  return perdoor_mgmt_gl_prefix(key, side) + " - " + label;
}

// ---------------------------------------------------------------- charts

BarChart perdoor_mgmt_property_chart(const ReportFrame& rows, const std::string& title) {
  // Draws one bar per row at its row index. Ticks, heights and hover texts are pushed together in
  // the loop, so they stay aligned even where a label or a metric is missing.
  BarChart c;
  c.title = title;
  c.x_label = "Property";
  c.y_label = "NOI per Door ($/mo)";
  c.y_currency = true;
  c.y_grid = true;
  c.x_tick_rotation = 90;
  c.x_tick_right_aligned = true;
  c.x_tick_font_size = 8;
  const std::size_t n = rows.rows();
  const Column* label_col = rows.find("property_label");
  const Column* metric = rows.find("noi_per_door");
  BarSeries s;
  s.hover_tolerance = kBarHoverTolerance;
  // Thins the tick labels by whole-number division. 95 bars give a step of 3 and so 32 labels,
  // while 31 to 59 bars still give a step of 1 and are all labelled.
  const std::size_t every = n > 30 ? std::max<std::size_t>(1, n / 30) : 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::string label = label_col && !label_col->is_missing(i) ? label_col->text_of(i) : std::string();
    // A label that reads "nan" is a missing value turned into text, so it is shown as blank.
    if (label == "nan") label.clear();
    std::string wrapped = _address_two_line_wrap(label);
    const double v = metric ? metric->number(i) : kNaN;
    s.x.push_back(static_cast<double>(i));
    s.heights.push_back(v);
    s.hover_texts.push_back(hover_value_text(wrapped, v));
    // Bars between the steps still get a tick, with empty text; their full label remains in the
    // hover text.
    c.x_ticks.push_back({static_cast<double>(i), i % every == 0 ? wrapped : std::string()});
  }
  c.series.push_back(std::move(s));
  return c;
}

BarChart perdoor_mgmt_owner_chart(const ReportFrame& summary, const std::string& title) {
  if (summary.empty()) return blank_chart(title, "No owner data available.");
  const Column* label_col = summary.find("owner_label");
  const Column* income = summary.find("income");
  const Column* expenses = summary.find("expenses");
  const Column* addresses = summary.find("property_addresses");
  // Holds the row numbers that survive, so the bars can be renumbered without gaps. With row 1 of
  // 0..2 unassigned, keep is {0, 2} and the bars stand at 0 and 1. Below, k is the position on the
  // axis and i the row to read from.
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < summary.rows(); ++i) {
    std::string label = label_col && !label_col->is_missing(i) ? trim(label_col->text_of(i)) : std::string();
    if (label != kUnassignedOwner) keep.push_back(i);
  }
  if (keep.empty())
    return blank_chart(title, "No owner data available (Unassigned Owner entries are omitted from charts).");

  BarChart c;
  c.title = title;
  c.y_label = "Amount ($/mo)";
  c.y_currency = true;
  c.y_grid = true;
  c.legend = true;
  c.x_tick_rotation = 45;
  c.x_tick_right_aligned = true;
  c.x_tick_font_size = 8;
  BarSeries in, out;
  in.legend = "Income";
  in.color = "#2ca02c";
  in.width = 0.35;
  out.legend = "Expenses";
  out.color = "#d62728";
  out.width = 0.35;
  const std::size_t n = keep.size();
  // Rounds up, so at most 24 labels are shown: 25 owners give 48 / 24 = 2 and 13 labels, 49 owners
  // give 3 and 17 labels.
  const std::size_t every = n > 24 ? (n + 23) / 24 : 1;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = keep[k];
    std::string label = label_col && !label_col->is_missing(i) ? label_col->text_of(i) : std::string();
    double iv = income ? income->number(i) : kNaN, ev = expenses ? expenses->number(i) : kNaN;
    // A missing amount is drawn and quoted as zero, so both bars of the pair keep a height and a
    // hover text.
    if (std::isnan(iv)) iv = 0;
    if (std::isnan(ev)) ev = 0;
    std::string hover = label + "\n";
    std::string props;
    if (addresses && !addresses->is_missing(i)) {
      // The addresses are expected as a JSON array of strings. Other cell content, or an array
      // without strings, leaves props empty and the hover text says "No properties".
      Cell cell = addresses->cell(i);
      if (cell.is_json() && cell.as_json().is_array())
        for (const auto& a : cell.as_json())
          if (a.is_string()) props += (props.empty() ? "" : "\n") + a.get<std::string>();
    }
    hover += props.empty() ? "No properties" : props;
    const double x = static_cast<double>(k);
    // The shift is half of the 0.35 bar width, so the two bars touch without overlapping: for k =
    // 2 they are placed at 1.825 and 2.175 around the tick at 2. Change the shift and the widths
    // together.
    in.x.push_back(x - 0.175);
    in.heights.push_back(iv);
    in.hover_texts.push_back(hover + "\nIncome: " + _fmt_currency(iv));
    out.x.push_back(x + 0.175);
    out.heights.push_back(ev);
    out.hover_texts.push_back(hover + "\nExpenses: " + _fmt_currency(ev));
    c.x_ticks.push_back({x, k % every == 0 ? _address_two_line_wrap(label) : std::string()});
  }
  c.series.push_back(std::move(in));
  c.series.push_back(std::move(out));
  return c;
}

// Fills the panel in stages and returns as soon as there is nothing more to show. Each early
// return leaves chart.series empty, which build_gl_panel takes as its cue to set a blank message.
GlPanelView perdoor_mgmt_gl_panel_view(const std::optional<ReportFrame>& summary, std::string title, bool ascending) {
  GlPanelView v;
  v.chart.title = title;
  v.chart.y_label = "Amount ($/mo)";
  v.title = std::move(title);
  // Set before the early return, so that an absent summary can be told from one without rows. In
  // both cases total keeps its NaN default.
  v.has_summary = summary.has_value();
  if (!summary || summary->empty()) return v;
  GlSummaryView s = perdoor_mgmt_gl_summary_view(summary, ascending);
  v.rows = std::move(s.rows);
  v.total = s.total;
  v.values = std::move(s.values);
  v.chart.x_label = "GL Account";
  // Rows, values and total are already in place here, so the table can be filled although no bars
  // are drawn.
  if (!s.has_bars) return v;
  v.chart.y_currency = true;
  v.chart.y_grid = true;
  v.chart.x_tick_rotation = 90;
  v.chart.x_tick_font_size = 8;
  BarSeries bars;
  bars.hover_tolerance = kBarHoverTolerance;
  for (std::size_t i = 0; i < s.bar_values.size(); ++i) {
    const double x = static_cast<double>(i);
    bars.x.push_back(x);
    bars.heights.push_back(s.bar_values[i]);
    bars.hover_texts.push_back(hover_value_text(s.bar_labels[i], s.bar_values[i]));
    v.chart.x_ticks.push_back({x, s.bar_labels[i]});
  }
  v.chart.series.push_back(std::move(bars));
  return v;
}

// ---------------------------------------------------------------- panels

NoiOutcome build_noi_panel(MgmtPeriodKey key, const PerDoorMgmtProcessed* processed, const MgmtViewSettings& settings,
                           const MgmtCapture& last_capture, NoiDraw draw) {
  // A missing view tells the caller to leave the drawn panel as it is, and the old capture is
  // passed on unchanged.
  if (!processed) return {std::nullopt, last_capture};
  const bool five = key == MgmtPeriodKey::FiveYear;
  const PerDoorMgmtResult& r = processed->result;
  const std::string title = perdoor_mgmt_noi_title(*processed, draw != NoiDraw::Refresh);
  const std::string filter = trimmed_or(settings.filter, "All");
  const std::string view = trim(settings.view);

  // Statuses that must come ahead of the outcome's own status. It stays empty for a plain refresh.
  std::vector<std::string> before;
  std::string nothing_left(kNoPropertiesMatched);
  if (draw == NoiDraw::Processing) {
    before.push_back(five ? perdoor_mgmt5_aggregating_status(r.income_rows, r.expense_rows)
                          : perdoor_mgmt_expanding_status(r.income_rows, r.expense_rows, r.matched_income_accounts,
                                                          r.matched_expense_accounts));
  } else if (draw == NoiDraw::ProcessingQuiet) {
    before.push_back(five ? "Per Door Mgmt NOI 5-Year updated for current GL selections."
                          : "Per Door Mgmt NOI updated for current GL selections.");
    // The quiet redraw also replaces the text for an empty result, so that it still reports an
    // update.
    nothing_left = five ? "Per Door Mgmt NOI 5-Year updated (no matching properties)."
                        : "Per Door Mgmt NOI updated (no matching properties).";
  }
  // The returns below go through here, which puts the opening statuses in front of those the view
  // collected itself.
  auto finish = [&](NoiPanelView v, MgmtCapture capture) {
    v.statuses.insert(v.statuses.begin(), before.begin(), before.end());
    return NoiOutcome{std::move(v), std::move(capture)};
  };
  // Being a frame and not nullopt, this is stored as a present capture, which has a different
  // meaning from an absent one.
  const ReportFrame empty_capture = _capture_filtered_properties(std::nullopt);

  const std::string period = processed->label();
  // Applies the two selections but not yet the NOI filter, because the owner view and the property
  // view filter at different levels.
  auto base = _perdoor_mgmt_filtered_frame(r.property_data, settings.properties, settings.owners);
  if (!base || base->empty()) return finish(empty_noi(title, nothing_left, period), empty_capture);

  // The view text has to match exactly after trimming; other text falls through to the property
  // view.
  if (view == "By Property Owner") {
    // Filter and threshold are handed to the owner builder together with the unfiltered base, so
    // they are not applied to the properties beforehand.
    auto owners = _perdoor_mgmt_build_owner_view(base, filter, settings.threshold);
    if (!owners || owners->empty())
      return finish(empty_noi(title, draw == NoiDraw::Refresh ? "No owners matched the current filters." : nothing_left,
                              period),
                    empty_capture);
    NoiPanelView v;
    v.mode = NoiPanelView::Mode::Owner;
    v.title = title;
    v.owner_rows = perdoor_mgmt_owner_rows(*owners, &v.values, &v.child_values);
    v.headline = perdoor_mgmt_noi_headline(*owners, period);
    v.chart = perdoor_mgmt_owner_chart(*owners, title);
    // Captures the selected properties in base, not the owners that passed the filter. The GL
    // panels in owner view therefore cover properties of owners that the table may leave out,
    // whereas the property view captures its filtered rows.
    return finish(std::move(v), _capture_filtered_properties(base));
  }

  auto filtered = _apply_noi_filter(base, filter, "noi_per_door", settings.threshold);
  if (!filtered || filtered->empty()) return finish(empty_noi(title, nothing_left, period), empty_capture);

  NoiPanelView v;
  v.mode = NoiPanelView::Mode::Property;
  v.title = title;
  v.property_rows = perdoor_mgmt_property_rows(*filtered, r.property_data.unit_labels, &v.values);
  v.headline = perdoor_mgmt_noi_headline(*filtered, period);
  // The chart leaves out properties without an owner; the table keeps them.
  Mask chartable(filtered->rows(), 0);
  // Remembers whether a row had a usable metric before owners were considered. If the chart ends
  // up empty, this separates "only unassigned properties had a figure" from "no property had a
  // figure".
  bool some_metric = false;
  const Column* owner = filtered->find("owner_label");
  const Column* metric = filtered->find("noi_per_door");
  for (std::size_t i = 0; i < filtered->rows(); ++i) {
    const bool has_metric = metric && !std::isnan(metric->number(i));
    some_metric |= has_metric;
    const bool unassigned = owner && !owner->is_missing(i) && trim(owner->text_of(i)) == kUnassignedOwner;
    chartable[i] = has_metric && !unassigned;
  }
  ReportFrame chart_rows = filtered->filter(chartable);
  // Only the chart goes blank here. The mode, the table rows and the headline still describe the
  // filtered properties, including those without an owner.
  if (chart_rows.empty()) {
    const std::string_view message = some_metric ? kUnassignedChartMessage : kNoPropertiesMatched;
    v.chart = blank_chart(title, message);
    v.statuses.emplace_back(message);
  } else {
    v.chart = perdoor_mgmt_property_chart(chart_rows, title);
    v.statuses.push_back(
        perdoor_mgmt_done_status(five ? "Property management 5-year NOI" : "Property management NOI", r.unmapped_accounts));
  }
  return finish(std::move(v), _capture_filtered_properties(filtered));
}

GlPanelView build_gl_panel(MgmtPeriodKey key, MgmtGlSide side, const PerDoorMgmtProcessed* processed,
                           const MgmtGlSummaryEntry* kept_summary, const MgmtViewSettings& settings,
                           MgmtCapture& capture) {
  std::string label = "—";
  std::optional<ReportFrame> frame;
  if (processed) {
    label = processed->label();
    // Writing the result back through the reference lets the expense panel reuse the rows found
    // for the income panel. An empty capture is worked out again from the selections, the same as
    // an absent one.
    if (!capture || capture->empty())
      capture = _filtered_properties_for_gl(processed->result.property_data, settings.properties, settings.owners,
                                            trimmed_or(settings.filter, "All"), settings.threshold);
    frame = processed->result.gl_summary(side, capture);
  } else if (kept_summary) {
    // Kept summaries are taken whole; neither the settings nor the capture is consulted on this
    // path.
    label = kept_summary->label;
    frame = side == MgmtGlSide::Income ? kept_summary->income : kept_summary->expense;
  }
  GlPanelView v = perdoor_mgmt_gl_panel_view(frame, perdoor_mgmt_gl_title(perdoor_mgmt_gl_prefix(key, side), label),
                                             side == MgmtGlSide::Expense);
  v.period_label = label;
  // Without processed data (a GL selection not recomputed) the panel waits
  // for the next run; with it, an empty chart names the period.
  if (v.chart.series.empty() && (processed || kept_summary)) v.chart.blank_message = "No GL amounts for " + label + ".";
  // Has to follow the panel build, which supplies the total. Without a summary the total is NaN
  // and the headline shows kNoFigureYet.
  v.headline = perdoor_mgmt_gl_headline(side, label, v.total);
  return v;
}

// The order of the three builds matters. The NOI panel sets out.capture, the income panel may fill
// it, and the expense panel reads the result. Without processed data none of them changes it, so
// last_capture comes back as it was.
MgmtPeriodView build_mgmt_period_view(MgmtPeriodKey key, const PerDoorMgmtProcessed* processed,
                                      const MgmtGlSummaryEntry* kept_summary, const MgmtViewSettings& settings,
                                      const MgmtCapture& last_capture, NoiDraw draw) {
  MgmtPeriodView out;
  out.key = key;
  NoiOutcome noi = build_noi_panel(key, processed, settings, last_capture, draw);
  out.noi = std::move(noi.view);
  out.capture = std::move(noi.capture);
  out.income = build_gl_panel(key, MgmtGlSide::Income, processed, kept_summary, settings, out.capture);
  out.expense = build_gl_panel(key, MgmtGlSide::Expense, processed, kept_summary, settings, out.capture);
  return out;
}

}  // namespace corvane
