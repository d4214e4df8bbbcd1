#include "tabdata/occupancy_data.hpp"

#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {
constexpr const char* kEllipsis = "\xE2\x80\xA6";
}  // namespace

// ---------------------------------------------------------------- caches

void OccupancyCaches::reset() {
  std::lock_guard lock(mutex_);
  daily_.clear();
  weekly5_.clear();
  monthly5_.clear();
}

std::size_t OccupancyCaches::daily_size() const {
  std::lock_guard lock(mutex_);
  return daily_.size();
}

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
  auto& map = kind == OccupancyKind::Weekly ? weekly5_ : monthly5_;
  auto it = map.find(end_year);
  if (it == map.end()) return std::nullopt;
  return it->second;  // a copy: readers never change the cached bundle
}

void OccupancyCaches::store_bundle(OccupancyKind kind, int end_year, OccupancyBundle bundle) {
  std::lock_guard lock(mutex_);
  (kind == OccupancyKind::Weekly ? weekly5_ : monthly5_)[end_year] = std::move(bundle);
}

std::map<int, OccupancyBundle> OccupancyCaches::bundles(OccupancyKind kind) const {
  std::lock_guard lock(mutex_);
  return kind == OccupancyKind::Weekly ? weekly5_ : monthly5_;
}

// ---------------------------------------------------------------- series

std::optional<double> OccupancySeries::_occupancy_rate_for_date(const std::string& date,
                                                                const ReportCredentials& credentials,
                                                                const CancelFlag* cancel) {
  if (cancel && cancel->is_set()) return std::nullopt;
  if (auto known = caches_.daily_rate(date)) return known;
  std::optional<ReportFrame> frame = hooks_.fetch(date, credentials, cancel);
  if (!frame || (cancel && cancel->is_set())) return std::nullopt;
  double rate = occupancy_rate_weighted(*frame);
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

std::optional<OccupancySeriesData> OccupancySeries::fetch_series(OccupancyKind kind, int end_year,
                                                                const ReportCredentials& credentials,
                                                                const CancelFlag* cancel, bool allow_cached) {
  const bool weekly = kind == OccupancyKind::Weekly;
  const std::string year_text = std::to_string(end_year);
  if (allow_cached) {
    if (auto cached = caches_.bundle(kind, end_year);
        cached && !occupancy_bundle_rebuild_year(kind, *cached, end_year)) {
      status(std::string("Using cached 5-year ") + (weekly ? "weekly" : "monthly") + " occupancy ending " + year_text +
             ".");
      progress(1, 1);
      return OccupancySeriesData{cached->data, cached->valid_years};
    }
  }

  OccupancySeriesPlan plan = weekly ? weekly5_plan(end_year) : monthly5_plan(end_year);
  const std::size_t count = plan.targets.size();
  if (count == 0 || plan.valid_years.empty()) {
    OccupancyBundle empty = make_occupancy_bundle(kind, end_year, plan, {});
    caches_.store_bundle(kind, end_year, empty);
    progress(1, 1);
    return OccupancySeriesData{empty.data, empty.valid_years};
  }

  status(std::string("Fetching ") + std::to_string(count) + (weekly ? " weekly snapshots" : " month-end snapshots") +
         " across " + std::to_string(plan.valid_years.front()) + kEnDash + std::to_string(plan.valid_years.back()) +
         kEllipsis);
  progress(0, static_cast<double>(count));

  std::vector<double> rates;
  rates.reserve(count);
  for (std::size_t n = 1; n <= count; ++n) {
    const OccupancyTarget& t = plan.targets[n - 1];
    if (hooks_.cancelled(cancel)) return std::nullopt;
    status("[" + std::to_string(n) + "/" + std::to_string(count) + "] " + t.date +
           (weekly ? " (" + std::to_string(t.year) + ")" : std::string()));
    std::optional<double> rate = _occupancy_rate_for_date(t.date, credentials, cancel);
    if (!rate) return std::nullopt;
    rates.push_back(*rate);
    progress(static_cast<double>(n));
  }

  OccupancyBundle bundle = make_occupancy_bundle(kind, end_year, plan, rates);
  OccupancySeriesData out{bundle.data, bundle.valid_years};
  caches_.store_bundle(kind, end_year, std::move(bundle));
  progress(static_cast<double>(count));
  return out;
}

std::optional<CachedOccupancyBundle> OccupancySeries::cached_for_year(OccupancyKind kind, int year) const {
  std::map<int, OccupancyBundle> bundles = caches_.bundles(kind);
  std::optional<int> end_year = closest_bundle_end_year(bundles, year);
  if (!end_year) return std::nullopt;
  CachedOccupancyBundle out{*end_year, bundles.at(*end_year), std::nullopt};
  out.rebuild_year = occupancy_bundle_rebuild_year(kind, out.bundle, *end_year);
  return out;
}

std::optional<CachedOccupancyBundle> OccupancySeries::_get_cached_weekly5_bundle_for_year(int year) const {
  return cached_for_year(OccupancyKind::Weekly, year);
}

std::optional<CachedOccupancyBundle> OccupancySeries::_get_cached_monthly5_bundle_for_year(int year) const {
  return cached_for_year(OccupancyKind::Monthly, year);
}

}  // namespace corvane
