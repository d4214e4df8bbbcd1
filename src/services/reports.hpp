#pragma once
// The AppFolio Reporting API v2 client: one free function per report, each
// with its pacing wait, paging and endpoint fallbacks, plus the subdomain
// check used at sign-in and the start-up repair of the CA-bundle variables.
//
// Fetches block (pacing alone waits PACE_SECONDS before every request) and
// must never run on the interface thread. They keep no state of their own;
// inside an automatic run's stage they answer a request the run already had
// answered from the run's memo (services/report_memo.hpp), without pacing.
// The cancel flag is only looked at during pacing waits.
//
// Safety rules kept by every fetch:
// - the account host is built from a validated one-label subdomain and the
//   configured AppFolio service domain, never by pasting raw input;
// - a next_page_url is followed only when it resolves to https on the account
//   host and port; anything else raises UnsafeRequestError and sends nothing;
// - credentials travel only in the Authorization header; no URL, error text
//   or log line contains them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/cancel.hpp"
#include "services/http_transport.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// What every report request authenticates with. `database` is the
// normalised AppFolio subdomain (lower case, one DNS label).
struct ReportCredentials {
  std::string client_id;
  std::string client_secret;
  std::string database;
};

using IdList = std::vector<std::string>;

// ---------------------------------------------------------------- helpers

// The account a run's memo files a reply under (services/report_memo.hpp):
// the subdomain and the client ID.
std::string report_memo_account(const ReportCredentials& credentials);

// Waits `seconds`; returns true as soon as the cancel flag is seen set (also
// on entry), false when the time ran out. Without a flag it sleeps the whole
// time. The flag is polled every tunables().cancel_poll_seconds.
bool _paced_sleep(double seconds, const CancelFlag* cancel);

// The subdomain as one DNS label (trimmed, lower-cased, scheme and service
// domain removed), or absent when it is empty or not a valid label.
std::optional<std::string> normalized_subdomain_label(std::string_view database);

// "https://" + label + "." + tunables().settings.appfolio_domain. Throws
// UnsafeRequestError("Invalid AppFolio subdomain.") for anything that is not
// one DNS label after normalisation.
std::string account_host(std::string_view database);

// The account host + "/api/v2/reports/" + endpoint (e.g. "rent_roll.json").
std::string report_url(std::string_view database, std::string_view endpoint);

// Sends one report request without pacing: POST to report_url with the JSON
// headers, Basic authentication and `payload` (absent: no body), returning
// any HTTP answer. The sign-in check sends its occupancy request with it.
HttpResponse _post_report_request(const ReportCredentials& credentials, std::string_view endpoint,
                                  const std::optional<Json>& payload, double timeout_seconds);

// One occupancy summary reply, read as fetch_occupancy_summary reads each
// page: the rows of a bare array or of "results"; "results" as an object,
// or without "results" the object itself, read column-wise (each member an
// array of one column's values); "results" null: no rows. `next` gets the
// reply's next_page_url (absent when null or empty). Throws DecodeError.
ReportFrame _read_occupancy_reply(const std::string& body, std::optional<std::string>& next);

struct SubdomainCheck {
  bool ok = false;
  std::optional<std::string> message{};    // error text when !ok
  std::optional<std::string> subdomain{};  // the normalised subdomain
};

// Normalises the subdomain and sends HEAD to the account host's root
// (tunables().subdomain_check_timeout, redirects followed, no credentials).
// Never throws for network reasons.
SubdomainCheck validate_appfolio_subdomain(std::string_view database);

// For each of REQUESTS_CA_BUNDLE, CURL_CA_BUNDLE, SSL_CERT_FILE that names a
// file that does not exist, points it at the shipped bundle; when any was
// changed and SSL_CERT_FILE is unset, sets it too. Does nothing when the
// shipped bundle is missing. Runs once at program load, before any thread;
// call again only while no other thread runs.
void _ensure_requests_cert_bundle();

// ---------------------------------------------------------------- options
// Optional arguments of each report with their defaults. "Absent" and
// "empty" differ where the payload rules say so.

struct UnitDirectoryOptions {
  std::string unit_visibility = "active";
  std::optional<std::string> tags{};  // sent only when non-empty
};

struct RegisterOptions {
  // Sent as given; "properties_only" when absent or empty.
  std::optional<std::string> property_corporate_entity_combination{};
  std::string property_visibility = "active";
};
using IncomeRegisterOptions = RegisterOptions;
using ExpenseRegisterOptions = RegisterOptions;

struct GeneralLedgerOptions {
  std::optional<IdList> gl_account_ids{};  // sent only when non-empty
  std::optional<IdList> properties_ids{};
  std::string property_corporate_entity_combination = "properties_only";
  std::string property_visibility = "active";
  std::optional<IdList> columns{};  // sent only when non-empty
};

struct UnpaidChargesOptions {
  std::string property_visibility = "all";
  std::optional<IdList> tenant_statuses{};  // absent: ["0", "4"]; given: as is, even empty
};

struct PropertyDirectoryOptions {
  std::string property_visibility = "all";
};

struct RentRollOptions {
  std::string property_visibility = "active";
  std::optional<IdList> properties_ids{};  // "properties" sent only when non-empty
  std::string unit_visibility = "active";
};

struct DelinquencyOptions {
  std::string property_visibility = "all";
  std::string delinquency_note_range = "this month";
  std::optional<IdList> tenant_statuses{};  // absent: ["0", "4"]
  std::string include_future_dated_charges = "0";
  std::optional<IdList> properties_ids{};
};

struct LeaseExpSummaryOptions {
  std::string property_visibility = "active";
  std::optional<IdList> properties_ids{};  // "properties" sent only when non-empty
};

struct WorkOrderOptions {
  std::string property_visibility = "active";
  std::optional<IdList> work_order_statuses{};  // absent: all twelve codes; given: as is
};

struct RentalApplicationOptions {
  std::string property_visibility = "active";
  std::optional<IdList> rental_application_statuses{};  // absent or empty: ["Approved"]
  std::string filter_by = "Decision Made Date";
};

struct LeaseExpDetailOptions {
  std::string unit_visibility = "active";
  std::optional<IdList> properties_ids{};  // "properties" sent only when non-empty
  std::optional<std::string> ends_on_to{};  // sent only when non-empty
  std::string filter_lease_date_range_by = "Lease Expiration Date";
  std::string exclude_occupancies_with_move_out = "1";
  std::string exclude_month_to_month = "0";
  std::optional<std::string> tags{};  // sent whenever given, even empty
  std::optional<IdList> columns{};    // sent only when non-empty
};

struct CashFlowOptions {
  std::string property_visibility = "active";
  std::string level_of_detail = "detail_view";
  std::string include_zero_balance_gl_accounts = "0";
  std::string exclude_suppressed_fees = "0";
  std::optional<IdList> properties_ids{};  // "properties" sent only when non-empty
};

// ---------------------------------------------------------------- fetches
// Failures: HttpStatusError (status 400-599, with status and body),
// TransportError (no answer), DecodeError (answer not JSON of the expected
// shape), UnsafeRequestError (refused before sending).

// Absent when cancelled.
std::optional<ReportFrame> fetch_occupancy_summary(const std::string& as_of_to, const ReportCredentials& credentials,
                                                   const CancelFlag* cancel = nullptr);

ReportFrame fetch_unit_directory(const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                                 const UnitDirectoryOptions& options = {});

ReportFrame fetch_income_register(const std::string& receipt_date_from, const std::string& receipt_date_to,
                                  const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                                  const IncomeRegisterOptions& options = {});

ReportFrame fetch_expense_register(const std::string& occurred_on_from, const std::string& occurred_on_to,
                                   const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                                   const ExpenseRegisterOptions& options = {});

ReportFrame fetch_general_ledger(const ReportCredentials& credentials, const std::string& posted_on_from,
                                 const std::string& posted_on_to, const CancelFlag* cancel = nullptr,
                                 const GeneralLedgerOptions& options = {});

ReportFrame fetch_unpaid_charges_summary(const std::string& occurred_on_to, const ReportCredentials& credentials,
                                         const CancelFlag* cancel = nullptr,
                                         const UnpaidChargesOptions& options = {});

ReportFrame fetch_property_directory(const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                                     const PropertyDirectoryOptions& options = {});

ReportFrame fetch_rent_roll(const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                            const RentRollOptions& options = {});

ReportFrame fetch_delinquency(const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                              const DelinquencyOptions& options = {});

ReportFrame fetch_lease_exp_summary_by_month(const std::string& ends_on_from, const ReportCredentials& credentials,
                                             const CancelFlag* cancel = nullptr,
                                             const LeaseExpSummaryOptions& options = {});

ReportFrame fetch_work_orders(const std::string& from_date, const std::string& to_date,
                              const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                              const WorkOrderOptions& options = {});

ReportFrame fetch_rental_applications(const std::string& received_on_from, const std::string& received_on_to,
                                      const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                                      const RentalApplicationOptions& options = {});

ReportFrame fetch_lease_exp_detail_by_month(const std::string& ends_on_from, const ReportCredentials& credentials,
                                            const CancelFlag* cancel = nullptr,
                                            const LeaseExpDetailOptions& options = {});

// The winning endpoint's row objects as they came.
std::vector<Json> fetch_cash_flow_12m(const std::string& posted_on_from, const std::string& posted_on_to,
                                      const ReportCredentials& credentials, const CancelFlag* cancel = nullptr,
                                      const CashFlowOptions& options = {});

// Endpoint names, in the order the fallback fetches try them.
const std::vector<std::string>& lease_exp_summary_endpoints();
const std::vector<std::string>& lease_exp_detail_endpoints();
const std::vector<std::string>& cash_flow_endpoints();

}  // namespace corvane
