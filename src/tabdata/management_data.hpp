#pragma once
// The Management Office tab's data. The per-door management data behind the
// Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses panels: the two runs
// (current year, and the current year with the four before it), the inputs
// kept for recomputing after a GL selection change, and the five-year inputs
// kept across runs. Then the runs of the Cash Flow, Collections and
// Delinquency pages. No widgets: runs compute a whole outcome on the worker
// thread, the tab applies it on the interface thread in one go.
//
// Kept inputs are never narrowed by the property filter: the reports are
// always requested for all properties, and the filter is applied when
// processing. So a later, wider selection is served from the same inputs,
// and the selectors are always rebuilt from the complete data of a run.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/management/cash_flow.hpp"
#include "analytics/management/collections.hpp"
#include "analytics/management/delinquency.hpp"
#include "analytics/management/perdoor_engine.hpp"
#include "analytics/management/perdoor_plan.hpp"
#include "analytics/management/perdoor_view.hpp"
#include "analytics/management/selectors.hpp"
#include "services/cancel.hpp"
#include "services/reports.hpp"
#include "tabdata/run_hooks.hpp"

namespace corvane {

// One period's inputs as fetched (the ledger prepared and indexed) and the
// context of their last processing.
struct MgmtRawInputs {
  PerDoorMgmtContext context;
  std::optional<ReportFrame> units;
  PerDoorMgmtEngine engine;
  std::optional<YearsPair> years;
};

// The properties a period's data offers to the selectors: its property
// table as if no property were filtered out, and its unit directory.
struct MgmtOfferedProperties {
  ReportFrame properties;
  std::optional<ReportFrame> units;
};

// What one period keeps and shows.
struct MgmtPeriodState {
  std::shared_ptr<const PerDoorMgmtProcessed> processed;  // the processed cache
  std::optional<MgmtGlSummaryEntry> gl_summary;            // all-property GL summaries
  std::shared_ptr<const MgmtRawInputs> raw;                // inputs of the last processing
  MgmtCapture capture;                                     // what the NOI view shows
};

// The kept data of both periods. One lock around every use: runs read it on
// the worker thread, the interface thread replaces it.
class PerDoorMgmtStore {
 public:
  MgmtPeriodState period(MgmtPeriodKey key) const;
  void set_period(MgmtPeriodKey key, MgmtPeriodState state);
  void set_capture(MgmtPeriodKey key, MgmtCapture capture);
  // Drops the processed data of a period, keeping its GL summaries.
  void drop_processed(MgmtPeriodKey key);

  // The five-year inputs kept per years pair, one per matching context.
  std::shared_ptr<const MgmtRawInputs> cached_five_year(const YearsPair& years, const PerDoorMgmtContext& context) const;
  void store_five_year(std::shared_ptr<const MgmtRawInputs> raw);
  void clear_five_year_cache();
  // The five-year inputs kept for later runs (the cache, and the last
  // five-year period's inputs), so that the next five-year run fetches;
  // what the five-year panels show stays.
  void forget_five_year_inputs();
  std::size_t five_year_cache_size() const;

  std::optional<ReportFrame> properties() const;
  void set_properties(ReportFrame directory);

  // What each period's last run offered to the selectors.
  std::optional<MgmtOfferedProperties> offered(MgmtPeriodKey key) const;
  void set_offered(MgmtPeriodKey key, MgmtOfferedProperties offered);

  // Sign-in and sign-out: everything but the last property directory.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::array<MgmtPeriodState, 2> periods_;
  std::map<YearsPair, std::vector<std::shared_ptr<const MgmtRawInputs>>> five_cache_;
  std::optional<ReportFrame> properties_;
  std::array<std::optional<MgmtOfferedProperties>, 2> offered_;
};

// What a run reads of the tab's controls, taken on the interface thread.
struct MgmtRunInputs {
  MgmtCredentials credentials;
  std::chrono::year_month_day today{};
  std::vector<std::string> income_codes;
  std::vector<std::string> expense_codes;
  std::string property_ids_text;
  PropertySelectorModel properties;
  OwnerSelectorModel owners;
  std::array<MgmtViewSettings, 2> settings;  // single, five-year (selections filled in by the run)
  std::uint64_t selection_version = 0;
};

// The result of one processing, to apply on the interface thread.
struct MgmtRunOutcome {
  MgmtPeriodKey key = MgmtPeriodKey::Single;
  bool processed = false;           // results were produced
  MgmtPeriodState state;            // the period's new kept data
  std::optional<MgmtPeriodView> view;
  MgmtViewSettings drawn_with;        // the settings the view was drawn with
  NoiDraw draw = NoiDraw::Refresh;    // and how
  std::vector<std::string> statuses;  // after the view's own
  int year = 0;                       // the year (end year) of the data
  // The kept inputs the processing started from.
  std::shared_ptr<const MgmtRawInputs> source;
  // Runs: the selectors rebuilt from the properties of both periods, this
  // run's and the other period's last.
  std::optional<PropertySelectorModel> properties;
  std::optional<OwnerSelectorModel> owners;
  std::optional<MgmtOfferedProperties> offered;  // this run's
  std::uint64_t selection_version = 0;
  bool fetched = false;
};

// How a run reports to the window, and its requests (tests may count or
// fake them).
struct MgmtRunHooks : RunHooks {
  MgmtRunHooks() = default;
  explicit MgmtRunHooks(RunHooks reports) : RunHooks(std::move(reports)) {}
  // Called (worker thread) as the fetched data starts being processed; the
  // caller shows its loading overlay until the outcome is applied.
  std::function<void()> processing_started;
  std::function<ReportFrame(const ReportCredentials&, const CancelFlag*)> fetch_units =
      [](const ReportCredentials& c, const CancelFlag* cancel) { return fetch_unit_directory(c, cancel); };
  std::function<ReportFrame(const ReportCredentials&, const CancelFlag*)> fetch_directory =
      [](const ReportCredentials& c, const CancelFlag* cancel) { return fetch_property_directory(c, cancel); };
  std::function<ReportFrame(const ReportCredentials&, const std::string&, const std::string&, const CancelFlag*)>
      fetch_ledger = [](const ReportCredentials& c, const std::string& from, const std::string& to,
                        const CancelFlag* cancel) {
        GeneralLedgerOptions o;
        o.property_corporate_entity_combination = "corporate_entities_only";
        return fetch_general_ledger(c, from, to, cancel, o);
      };
};

class PerDoorMgmtPipeline {
 public:
  PerDoorMgmtPipeline(PerDoorMgmtStore& store, MgmtRunHooks hooks) : store_(store), hooks_(std::move(hooks)) {}

  // The runs (worker thread). Absent when the run stopped (cancelled, no
  // data); a stop that must drop the period's data says so in the outcome.
  // Throws MgmtUserError when no GL code is selected, and the reporting
  // client's errors.
  std::optional<MgmtRunOutcome> run_perdoor_mgmt(const MgmtRunInputs& inputs, const CancelFlag* cancel);
  std::optional<MgmtRunOutcome> run_perdoor_mgmt5(const MgmtRunInputs& inputs, const CancelFlag* cancel);

  // Recomputes a period from its kept inputs with the current GL codes and
  // property filter (after a GL selection change); absent when it could not
  // run. `shown_year` is the year (end year) the panels show now.
  std::optional<MgmtRunOutcome> recompute(MgmtPeriodKey key, const MgmtRunInputs& inputs, int shown_year);

  // The request context of a period for the current selections.
  static PerDoorMgmtContext context_for(const MgmtRunInputs& inputs, const MgmtPeriod& period);

 private:
  std::optional<ReportFrame> fetch_units(const PerDoorMgmtContext& c, const CancelFlag* cancel);
  std::optional<ReportFrame> fetch_directory(const PerDoorMgmtContext& c, const CancelFlag* cancel);
  // The ledger lines of the context's period as they came. A period that
  // starts before its year (the five years) takes two requests: the years
  // before this one, and this year exactly as the single-year run asks for
  // it, so that inside an automatic run this year's lines are the ones the
  // single-year stage fetched (the run's memo answers that request). These
  // are the run's last requests for ledger lines (ReportLastAsked).
  ReportFrame ledger_lines(const PerDoorMgmtContext& c, const CancelFlag* cancel);
  // The prepared ledger's rows with a property; absent (with its status)
  // when there is none, or none of the filtered properties.
  std::optional<ReportFrame> fetch_ledger(const PerDoorMgmtContext& c, const CancelFlag* cancel);
  // A period's inputs fetched afresh: the unit directory, the property
  // directory and the ledger in that order, reporting the run's steps after
  // the directory and after the ledger; absent when the run stopped.
  struct FetchedInputs {
    std::shared_ptr<MgmtRawInputs> raw;
    std::optional<ReportFrame> directory;
  };
  std::optional<FetchedInputs> fetch_inputs(const PerDoorMgmtContext& c, std::optional<YearsPair> years,
                                            const CancelFlag* cancel);
  MgmtRunOutcome process(MgmtPeriodKey key, const PerDoorMgmtContext& context,
                         std::shared_ptr<const MgmtRawInputs> raw, const std::optional<ReportFrame>& directory,
                         const MgmtRunInputs& inputs, NoiDraw draw, bool sync_selectors);
  void status(const std::string& s) const { hooks_.status(s); }
  void progress(double done, std::optional<double> total = std::nullopt) const { hooks_.progress(done, total); }
  static ReportCredentials credentials(const PerDoorMgmtContext& c) {
    return {c.client_id, c.client_secret, c.database};
  }

  PerDoorMgmtStore& store_;
  MgmtRunHooks hooks_;
};

// ---- Cash Flow, Collections, Delinquency ------------------------------------
// Each run reports the steps of its stage after the first (the page reports
// 0 of them as the run opens) and ends with the status its outcome carries.
// Report failures propagate.

struct CashFlowOutcome {
  bool cancelled = true;
  CashFlowRange range;  // the run's own window: its rows belong to these months
  std::string visibility;
  std::vector<CashFlowRow> rows;
  CashFlowView view;
  std::string status;  // "Cash flow loaded." or "No data."
};

// The twelve-month cash flow of the window `range_choice` resolves to now
// (one step). An empty visibility means "active".
CashFlowOutcome load_cash_flow(const std::string& range_choice, const std::string& visibility,
                               const ReportCredentials& credentials, const CancelFlag* cancel, const RunHooks& hooks);

struct CollectionsOutcome {
  bool cancelled = true;
  ReportFrame prepared;  // the rows, amounts read as money; empty when the report had none
  std::string status;    // "Collections summary ready." or "No data."
};

// What tenants still owe as of a date (one step). An empty visibility means
// "active".
CollectionsOutcome load_collections(std::chrono::year_month_day as_of, const std::string& visibility,
                                    const ReportCredentials& credentials, const CancelFlag* cancel,
                                    const RunHooks& hooks);

struct DelinquencyOutcome {
  bool cancelled = true;
  bool empty = true;  // the report had no rows
  DelinquencyView view;
  std::string status;  // "Delinquency summary ready." or "No data."
};

// The delinquency report of a range over the properties of the directory
// (two steps). An empty visibility means "all".
DelinquencyOutcome load_delinquency(const DelinquencyRange& range, const std::string& visibility,
                                    const ReportCredentials& credentials, const CancelFlag* cancel,
                                    const RunHooks& hooks);

}  // namespace corvane
