#pragma once
// The Occupancy tab's data: the per-date occupancy cache, the five-year
// weekly and monthly snapshot series assembled from it, and the single-year
// and five-year runs of both kinds. No widgets: the run operations call this
// on the worker thread and post what it returns.
#include <functional>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/occupancy.hpp"
#include "services/cancel.hpp"
#include "services/reports.hpp"
#include "tabdata/run_hooks.hpp"

namespace corvane {

// Everything the tab remembers between runs; emptied at sign-in and sign-out.
// One lock around every use: runs read and write on the worker thread while
// reset() comes from the interface thread.
class OccupancyCaches {
 public:
  void reset();
  std::size_t daily_size() const;
  std::optional<double> daily_rate(const std::string& date) const;
  void store_daily(const std::string& date, double rate);
  std::optional<OccupancyBundle> bundle(OccupancyKind kind, int end_year) const;
  void store_bundle(OccupancyKind kind, int end_year, OccupancyBundle bundle);
  // The end year and a copy of the kind's bundle that covers `year`
  // (closest_bundle_end_year); none when no bundle does.
  std::optional<std::pair<int, OccupancyBundle>> covering_bundle(OccupancyKind kind, int year) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, double> daily_;  // as-of date -> rate (NaN counts as known)
  // Per kind (weekly, monthly): end year -> bundle.
  std::array<std::map<int, OccupancyBundle>, 2> five_year_;
};

// How a series reports to the window, and its request.
struct OccupancyRunHooks : RunHooks {
  OccupancyRunHooks() = default;
  explicit OccupancyRunHooks(RunHooks reports) : RunHooks(std::move(reports)) {}
  // The occupancy summary request (tests may count or fake it).
  std::function<std::optional<ReportFrame>(const std::string&, const ReportCredentials&, const CancelFlag*)> fetch =
      [](const std::string& as_of, const ReportCredentials& c, const CancelFlag* cancel) {
        return fetch_occupancy_summary(as_of, c, cancel);
      };
};

struct OccupancySeriesData {
  ReportFrame data;
  std::vector<int> valid_years;
};

// A cached bundle that covers a year, and whether it must be assembled again.
struct CachedOccupancyBundle {
  int end_year = 0;
  OccupancyBundle bundle;
  std::optional<int> rebuild_year;  // set when stale: the end year to assemble for
};

class OccupancySeries {
 public:
  OccupancySeries(OccupancyCaches& caches, OccupancyRunHooks hooks) : caches_(caches), hooks_(std::move(hooks)) {}

  // Rate of one as-of date, from the cache or one request; nullopt when the
  // run was cancelled.
  std::optional<double> _occupancy_rate_for_date(const std::string& date, const ReportCredentials& credentials,
                                                 const CancelFlag* cancel);
  // The five-year series ending with end_year; nullopt when abandoned.
  std::optional<OccupancySeriesData> _fetch_weekly5_data(int end_year, const ReportCredentials& credentials,
                                                         const CancelFlag* cancel, bool allow_cached = true);
  std::optional<OccupancySeriesData> _fetch_monthly5_data(int end_year, const ReportCredentials& credentials,
                                                          const CancelFlag* cancel, bool allow_cached = true);
  std::optional<CachedOccupancyBundle> _get_cached_weekly5_bundle_for_year(int year) const;
  std::optional<CachedOccupancyBundle> _get_cached_monthly5_bundle_for_year(int year) const;
  // The same, for either kind.
  std::optional<OccupancySeriesData> fetch_series(OccupancyKind kind, int end_year,
                                                  const ReportCredentials& credentials, const CancelFlag* cancel,
                                                  bool allow_cached = true);
  std::optional<CachedOccupancyBundle> cached_for_year(OccupancyKind kind, int year) const;
  // How the series reports to the window.
  const OccupancyRunHooks& hooks() const { return hooks_; }

 private:
  void status(const std::string& s) const { hooks_.status(s); }
  void progress(double done, std::optional<double> total = std::nullopt) const { hooks_.progress(done, total); }

  OccupancyCaches& caches_;
  OccupancyRunHooks hooks_;
};

// What one run shows, without widgets: the views it computed (absent: left
// as shown), the year choices of the kind's single-year view, the end year
// of its five-year view, and the status it ends with.
struct OccupancyRunData {
  struct YearChoices {
    std::vector<int> years;
    std::optional<int> preferred;
  };
  std::optional<SingleYearOccupancyView> single;
  std::optional<FiveYearOccupancyView> five;
  std::optional<YearChoices> single_years;
  std::optional<int> five_end_year;
  std::string status;
};

// The single-year run of a kind for `year`: drawn from the cached bundle
// that covers the year, else from the five years ending with it (assembled
// again when the covering bundle is out of date); both views follow.
// Absent when abandoned (cancelled).
std::optional<OccupancyRunData> load_single_year_occupancy(OccupancySeries& series, OccupancyKind kind, int year,
                                                          const ReportCredentials& credentials,
                                                          const CancelFlag* cancel);

// The five-year run of a kind ending with end_year; a bundle that has gone
// stale is assembled again for the year it moves on to. The monthly
// single-year view follows when the year it shows (`single_year`, read once
// the series is in) is not among the five. Absent when abandoned.
std::optional<OccupancyRunData> load_five_year_occupancy(OccupancySeries& series, OccupancyKind kind, int end_year,
                                                        const std::function<int()>& single_year,
                                                        const ReportCredentials& credentials,
                                                        const CancelFlag* cancel);

}  // namespace corvane
