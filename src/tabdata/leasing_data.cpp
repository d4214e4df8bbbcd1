/*
 * Runs the lease-expiration and leasing-timeline loads as straight sequences of blocking report
 * requests, each ending in one outcome object. An outcome starts as Cancelled and gets another
 * kind only after the last cancellation check on its path, so an early return needs no further
 * marking. Progress and status go out through the hooks between requests.
 */
#include "tabdata/leasing_data.hpp"

#include "analytics/report_shaping.hpp"
#include "services/text.hpp"

namespace corvane {

LeaseSummaryOutcome load_lease_summary(const ReportCredentials& credentials, const CancelFlag* cancel,
                                       const RunHooks& hooks, const std::string& visibility_value) {
  LeaseSummaryOutcome out;
  out.window = current_lease_window();
  const LeaseWindow& w = out.window;
  const std::string visibility = visibility_or(visibility_value, "active");
  hooks.progress(0, 3);

  hooks.status("Loading properties\xE2\x80\xA6");
  ReportFrame directory =
      fetch_property_directory(credentials, cancel, PropertyDirectoryOptions{.property_visibility = visibility});
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(1);
  // The same property IDs narrow the summary request and, if it is needed, the detail request, so
  // both cover the same properties.
  std::vector<std::string> ids = directory_property_ids(directory);

  hooks.status("Fetching Lease Expiration Summary\xE2\x80\xA6");
  ReportFrame summary = fetch_lease_exp_summary_by_month(
      w.first_month, credentials, cancel,
      LeaseExpSummaryOptions{.property_visibility = visibility, .properties_ids = ids});
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(2);

  std::optional<ReportFrame> rows = lease_rows_from_summary(summary, w);
  // An absent value, not an empty frame, is what sends the run on to the detail report.
  if (!rows) {
    hooks.status("No summary data; fetching detail\xE2\x80\xA6");
    ReportFrame detail = fetch_lease_exp_detail_by_month(
        w.first_month, credentials, cancel,
        LeaseExpDetailOptions{.unit_visibility = visibility, .properties_ids = ids, .ends_on_to = w.last_month});
    if (hooks.cancelled(cancel)) return out;
    hooks.progress(3, 3);
    // Only an empty detail report ends as NoData; once it has rows, the run ends as Shown.
    if (detail.empty()) {
      out.kind = LeaseSummaryOutcome::Kind::NoData;
      out.status = "No data.";
      return out;
    }
    rows = lease_rows_from_detail(detail, w);
  }
  out.kind = LeaseSummaryOutcome::Kind::Shown;
  out.view = lease_expiration_view(*rows);
  // The headline is made from the finished table, so the view has to be built first.
  out.view.headline = lease_expiration_headline(out.view.table, w);
  out.status = "Lease expirations loaded.";
  return out;
}

TimelineOutcome load_timeline(int year, const std::string& move_sort, const std::string& conversion_sort,
                              const ReportCredentials& credentials, const CancelFlag* cancel,
                              const RunHooks& hooks, const std::string& visibility_value) {
  TimelineOutcome out;
  const std::string y = std::to_string(year);
  hooks.progress(0, 1);
  hooks.status("Fetching rental applications\xE2\x80\xA6");
  // The range covers the whole calendar year: 2025 asks for 2025-01-01 to 2025-12-31, filtered by
  // decision date and not by move-in date.
  ReportFrame apps = fetch_rental_applications(
      y + "-01-01", y + "-12-31", credentials, cancel,
      RentalApplicationOptions{.property_visibility = visibility_or(visibility_value, "active"),
                               .rental_application_statuses = IdList{"Approved", "Converted"},
                               .filter_by = "Decision Made Date"});
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(1);
  if (apps.empty()) {
    out.kind = TimelineOutcome::Kind::NoApplications;
    out.status = "No rental applications in that range.";
    return out;
  }
  LeasingRecords records = _derive_records(apps);
  // Applications can exist without giving a single record, which gets its own kind and message,
  // apart from an empty report.
  if (records.empty()) {
    out.kind = TimelineOutcome::Kind::NoRecords;
    out.status = "No qualifying approved applications with move-in dates.";
    return out;
  }
  out.kind = TimelineOutcome::Kind::Shown;
  out.view = timeline_view(std::move(records), move_sort, conversion_sort, year);
  out.status = out.view.status;
  return out;
}

}  // namespace corvane
