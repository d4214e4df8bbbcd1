/*
 * Produces occupancy rates per date and turns them into weekly and monthly views over one year or
 * five. A run asks for a series, which is served from a cached five-year bundle or assembled date
 * by date from a plan, taking held rates first and requesting the rest. The bundle is then stored
 * and shaped into views, year choices and a status for the tab. What differs between weekly and
 * monthly sits in one table of facts, so both kinds follow the same path. The caches are shared
 * state behind one mutex, which is held for single lookups and stores but not while a report is
 * being fetched.
 */
#include "tabdata/occupancy_data.hpp"

#include <algorithm>

#include "analytics/report_shaping.hpp"
#include "config/tunables.hpp"
#include "services/request_progress.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// What tells the two kinds apart.
struct KindFacts {
  const char* name;                          // "weekly", in status texts
  const char* snapshots;                     // " weekly snapshots"
  bool step_names_year;                      // "[3/259] 2026-01-18 (2026)"
  // Gives the dates to ask for and the years they cover; the rates gathered later must stay in the
  // order of its targets.
  OccupancySeriesPlan (*plan)(int end_year);
  SingleYearOccupancyView (*single_view)(const ReportFrame& data, int year);
  const char* single_done;                   // the single-year run's status with rows
  const char* single_none;                   // and without
  const char* five_done;                     // the five-year run's status
  // The five-year run also redraws the single-year view when its year is
  // not among the five.
  bool five_redraws_single;
};

// The two tables are filled by position, so a field added to or moved in KindFacts needs the same
// change in both initialisers. They are function statics, so the returned reference stays valid
// after the call.
const KindFacts& facts(OccupancyKind kind) {
  static const KindFacts weekly{"weekly",        " weekly snapshots", true,  weekly5_plan, weekly_single_year_view,
                                "Weekly done.",  kNoWeeklyDataText, "5-Year Weekly done.", false};
  static const KindFacts monthly{"monthly",       " month-end snapshots", false, monthly5_plan, monthly_single_year_view,
                                 "Monthly done.", kNoCompletedMonthsText, "5-Year Monthly done.", true};
  return kind == OccupancyKind::Weekly ? weekly : monthly;
}

// Index into the per-kind array of bundle maps; every access to that array by kind goes through
// here, so the two kinds never mix.
std::size_t slot(OccupancyKind kind) { return kind == OccupancyKind::Weekly ? 0 : 1; }

std::vector<int> years_around(int end_year) {
  std::vector<int> out;
  for (int y = end_year - 4; y <= end_year; ++y) out.push_back(y);
  return out;
}

// The single-year view of a year; nothing when the series is empty.
std::optional<SingleYearOccupancyView> single_year_of(const ReportFrame& data, int year, OccupancyKind kind) {
  if (data.empty()) return std::nullopt;
  return facts(kind).single_view(data, year);
}

// The five-year view over the given years; nothing when the series is empty. The monthly view also
// needs the current year, which comes from the configurable clock and not directly from the
// system.
std::optional<FiveYearOccupancyView> five_years_of(const ReportFrame& data, const std::vector<int>& years,
                                                   OccupancyKind kind) {
  if (data.empty()) return std::nullopt;
  return kind == OccupancyKind::Weekly ? weekly5_view(data, years)
                                       : monthly5_view(data, years, tunables().clock.current_year());
}

}  // namespace

// ---------------------------------------------------------------- caches

void OccupancyCaches::reset() {
  std::lock_guard lock(mutex_);
  daily_.clear();
  for (auto& bundles : five_year_) bundles.clear();
}

std::size_t OccupancyCaches::daily_size() const {
  std::lock_guard lock(mutex_);
  return daily_.size();
}

// An absent result means the date is not held, which keeps it distinct from a held rate of 0.
std::optional<double> OccupancyCaches::daily_rate(const std::string& date) const {
  std::lock_guard lock(mutex_);
  auto it = daily_.find(date);
  if (it == daily_.end()) return std::nullopt;
  return it->second;
}

void OccupancyCaches::store_daily(const std::string& date, double rate) {
  std::lock_guard lock(mutex_);
  daily_[date] = rate;
}

std::optional<OccupancyBundle> OccupancyCaches::bundle(OccupancyKind kind, int end_year) const {
  std::lock_guard lock(mutex_);
  const auto& map = five_year_[slot(kind)];
  auto it = map.find(end_year);
  if (it == map.end()) return std::nullopt;
  return it->second;  // a copy: readers never change the cached bundle
}

void OccupancyCaches::store_bundle(OccupancyKind kind, int end_year, OccupancyBundle bundle) {
  std::lock_guard lock(mutex_);
  five_year_[slot(kind)][end_year] = std::move(bundle);
}

// The bundle found may end in another year than the one asked for, so its end year is returned
// with it. Choosing and copying happen under the same lock, so the chosen entry cannot vanish in
// between.
std::optional<std::pair<int, OccupancyBundle>> OccupancyCaches::covering_bundle(OccupancyKind kind, int year) const {
  std::lock_guard lock(mutex_);
  const auto& map = five_year_[slot(kind)];
  const std::optional<int> end_year = closest_bundle_end_year(map, year);
  if (!end_year) return std::nullopt;
  return std::pair<int, OccupancyBundle>{*end_year, map.at(*end_year)};
}

// ---------------------------------------------------------------- series

std::optional<double> OccupancySeries::_occupancy_rate_for_date(const std::string& date,
                                                                const ReportCredentials& credentials,
                                                                const CancelFlag* cancel) {
  // A set flag wins even over a held rate, so a cancelled run stops here without a lookup. A null
  // flag means the run cannot be cancelled through it.
  if (cancel && cancel->is_set()) return std::nullopt;
  if (auto known = caches_.daily_rate(date)) return known;
  std::optional<ReportFrame> frame = hooks_.fetch(date, credentials, cancel);
  // The flag is read again because it may have been set during the request; a frame that arrives
  // after that is dropped and its rate not stored.
  if (!frame || (cancel && cancel->is_set())) return std::nullopt;
  double rate = occupancy_rate_weighted(*frame);
  // Stored at once rather than at the end of the run: if a run stops at the 40th date, the 39
  // rates before it are held and the next run does not request them again.
  caches_.store_daily(date, rate);
  return rate;
}

std::optional<OccupancySeriesData> OccupancySeries::_fetch_weekly5_data(int end_year,
                                                                       const ReportCredentials& credentials,
                                                                       const CancelFlag* cancel, bool allow_cached) {
  return fetch_series(OccupancyKind::Weekly, end_year, credentials, cancel, allow_cached);
}

std::optional<OccupancySeriesData> OccupancySeries::_fetch_monthly5_data(int end_year,
                                                                        const ReportCredentials& credentials,
                                                                        const CancelFlag* cancel, bool allow_cached) {
  return fetch_series(OccupancyKind::Monthly, end_year, credentials, cancel, allow_cached);
}

// Absent means the run stopped; a plan without dates still gives a result, with an empty series.
// Callers must keep these two cases apart.
std::optional<OccupancySeriesData> OccupancySeries::fetch_series(OccupancyKind kind, int end_year,
                                                                const ReportCredentials& credentials,
                                                                const CancelFlag* cancel, bool allow_cached) {
  const KindFacts& kind_facts = facts(kind);
  const std::string year_text = std::to_string(end_year);
  if (allow_cached) {
    // A bundle that reports a rebuild year is passed over even when caching is allowed, and the
    // series is assembled again below.
    if (auto cached = caches_.bundle(kind, end_year);
        cached && !occupancy_bundle_rebuild_year(kind, *cached, end_year)) {
      status(std::string("Using cached 5-year ") + kind_facts.name + " occupancy ending " + year_text + ".");
      progress(1, 1);
      return OccupancySeriesData{cached->data, cached->valid_years};
    }
  }

  OccupancySeriesPlan plan = kind_facts.plan(end_year);
  const std::size_t count = plan.targets.size();
  // The bundle made without rates is cached like a full one, and progress is reported as one step
  // of one so that the run still ends complete.
  if (count == 0 || plan.valid_years.empty()) {
    OccupancyBundle empty = make_occupancy_bundle(kind, end_year, plan, {});
    caches_.store_bundle(kind, end_year, empty);
    progress(1, 1);
    return OccupancySeriesData{empty.data, empty.valid_years};
  }

  status(std::string("Fetching ") + std::to_string(count) + kind_facts.snapshots +
         " across " + std::to_string(plan.valid_years.front()) + kEnDash + std::to_string(plan.valid_years.back()) +
         kEllipsis);
  progress(0, static_cast<double>(count));
  // Counted before the loop, which fills the cache as it goes. With 259 targets of which 200 are
  // held, 59 requests are announced, while progress still runs over all 259.
  std::size_t not_held = 0;
  for (const OccupancyTarget& t : plan.targets) not_held += !caches_.daily_rate(t.date).has_value();
  announce_report_requests(static_cast<int>(not_held));  // one request per date not held yet

  std::vector<double> rates;
  rates.reserve(count);
  for (std::size_t n = 1; n <= count; ++n) {
    const OccupancyTarget& t = plan.targets[n - 1];
    if (hooks_.cancelled(cancel)) return std::nullopt;
    status("[" + std::to_string(n) + "/" + std::to_string(count) + "] " + t.date +
           (kind_facts.step_names_year ? " (" + std::to_string(t.year) + ")" : std::string()));
    std::optional<double> rate = _occupancy_rate_for_date(t.date, credentials, cancel);
    // One missing rate ends the whole series, so a bundle is never built from part of its dates.
    // The rates already fetched stay in the per-date cache.
    if (!rate) return std::nullopt;
    rates.push_back(*rate);
    progress(static_cast<double>(n));
  }

  OccupancyBundle bundle = make_occupancy_bundle(kind, end_year, plan, rates);
  // Taken before the next line moves the bundle into the cache; swapping the two would read from a
  // moved-from object.
  OccupancySeriesData out{bundle.data, bundle.valid_years};
  caches_.store_bundle(kind, end_year, std::move(bundle));
  progress(static_cast<double>(count));
  return out;
}

std::optional<CachedOccupancyBundle> OccupancySeries::cached_for_year(OccupancyKind kind, int year) const {
  std::optional<std::pair<int, OccupancyBundle>> covering = caches_.covering_bundle(kind, year);
  if (!covering) return std::nullopt;
  CachedOccupancyBundle out{covering->first, std::move(covering->second), std::nullopt};
  // Worked out from the bundle now inside the result, since the one in the lookup pair has been
  // moved from. When set, the bundle is out of date and callers fetch again instead of showing it.
  out.rebuild_year = occupancy_bundle_rebuild_year(kind, out.bundle, out.end_year);
  return out;
}

std::optional<CachedOccupancyBundle> OccupancySeries::_get_cached_weekly5_bundle_for_year(int year) const {
  return cached_for_year(OccupancyKind::Weekly, year);
}

std::optional<CachedOccupancyBundle> OccupancySeries::_get_cached_monthly5_bundle_for_year(int year) const {
  return cached_for_year(OccupancyKind::Monthly, year);
}

// ---------------------------------------------------------------- runs

std::optional<OccupancyRunData> load_single_year_occupancy(OccupancySeries& series, OccupancyKind kind, int year,
                                                          const ReportCredentials& credentials,
                                                          const CancelFlag* cancel) {
  const KindFacts& kind_facts = facts(kind);
  std::optional<CachedOccupancyBundle> cached = series.cached_for_year(kind, year);
  std::optional<OccupancySeriesData> data;
  // The year the five-year series ends in, which can differ from the year asked for. If a bundle
  // ending in 2025 covers 2023, the single view shows 2023 while the five-year view and its end
  // year stay at 2025.
  int source_end = year;
  if (cached && !cached->rebuild_year) {
    data = OccupancySeriesData{cached->bundle.data, cached->bundle.valid_years};
    source_end = cached->end_year;
    series.hooks().status(std::string("Using cached 5-year ") + kind_facts.name + " occupancy ending " +
                          std::to_string(source_end) + " for " + kind_facts.name + " view.");
  } else {
    // Nothing cached covers the year, or the bundle that does is out of
    // date: assemble it (again) from the per-date cache.
    if (cached) source_end = *cached->rebuild_year;
    data = series.fetch_series(kind, source_end, credentials, cancel);
    if (!data) return std::nullopt;
  }

  OccupancyRunData out;
  out.single = single_year_of(data->data, year, kind);
  // A view can exist and still have no rows for the year, so both are checked before the status
  // says the run is done.
  const bool found = out.single && out.single->has_rows;
  std::vector<int> render_years = data->valid_years.empty() ? years_around(source_end) : data->valid_years;
  out.single_years = OccupancyRunData::YearChoices{render_years, year};
  out.five = five_years_of(data->data, render_years, kind);
  out.five_end_year = source_end;
  out.status = found ? kind_facts.single_done : kind_facts.single_none;
  return out;
}

// Loads the series ending in the given year and reports the end year really used, which can be
// later than the one asked for.
std::optional<OccupancyRunData> load_five_year_occupancy(OccupancySeries& series, OccupancyKind kind, int end_year,
                                                        const std::function<int()>& single_year,
                                                        const ReportCredentials& credentials,
                                                        const CancelFlag* cancel) {
  const KindFacts& kind_facts = facts(kind);
  // A bundle that has gone stale is assembled again for the year it moves
  // on to (after New Year, the five years ending this year).
  std::optional<CachedOccupancyBundle> cached = series.cached_for_year(kind, end_year);
  // Applies only to a bundle that ends exactly in the asked year; one that merely covers it must
  // not move the run to another end year. If the bundle for 2025 gives 2026 as its rebuild year,
  // the fetch, the views and the reported end year below all use 2026.
  if (cached && cached->end_year == end_year && cached->rebuild_year) end_year = *cached->rebuild_year;
  std::optional<OccupancySeriesData> data = series.fetch_series(kind, end_year, credentials, cancel);
  if (!data) return std::nullopt;
  std::vector<int> years = data->valid_years.empty() ? years_around(end_year) : data->valid_years;

  OccupancyRunData out;
  out.five = five_years_of(data->data, years, kind);
  out.five_end_year = end_year;
  // No year is selected here, unlike in the single-year run, which passes the year it was asked
  // for.
  out.single_years = OccupancyRunData::YearChoices{years, std::nullopt};
  const auto& valid = data->valid_years;
  // The shown year is asked for only after the fetch, and only for the kind that redraws. With
  // valid years 2021 to 2025 and 2019 on show, the single view is redrawn for 2025; with 2023 on
  // show it is left absent.
  if (kind_facts.five_redraws_single && std::find(valid.begin(), valid.end(), single_year()) == valid.end())
    out.single = single_year_of(data->data, end_year, kind);
  out.status = kind_facts.five_done;
  return out;
}

}  // namespace corvane
