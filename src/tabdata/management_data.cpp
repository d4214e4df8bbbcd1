/*
 * Loads the per-door management figures for a single-year and a five-year period, and the cash
 * flow, collections and delinquency reports. The store guards its per-period state, five-year
 * inputs and offered properties with one mutex and hands out copies or shared pointers. The
 * pipeline fetches units, directory and ledger, wraps the ledger in an engine, and process turns
 * that into an outcome with state, selectors and view. Period state and offered properties travel
 * back in that outcome; the pipeline itself does not write them to the store. Recompute therefore
 * works only from inputs already put there.
 */
#include "tabdata/management_data.hpp"

#include <unordered_set>

#include "analytics/report_shaping.hpp"
#include "services/report_memo.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {
// Slot 0 is the single year and slot 1 the five years; periods_, offered_ and the settings of the
// run inputs all share this order.
std::size_t index_of(MgmtPeriodKey key) { return key == MgmtPeriodKey::Single ? 0 : 1; }

// The selectors over the properties and owners of both periods: the
// properties each period's units allow, the first period's entry first.
void offer_both_periods(PropertySelectorModel& properties, OwnerSelectorModel& owners,
                        const std::array<std::optional<MgmtOfferedProperties>, 2>& periods) {
  std::vector<ReportFrame> with_units, all;
  for (const auto& p : periods) {
    // A period that has not offered anything yet, or offered an empty frame, adds nothing; if both
    // are skipped, the selectors get an absent frame and not an empty one.
    if (!p || p->properties.empty()) continue;
    with_units.push_back(properties_with_units(p->properties, p->units));
    all.push_back(p->properties);
  }
  auto joined = [](const std::vector<ReportFrame>& frames) -> std::optional<ReportFrame> {
    if (frames.empty()) return std::nullopt;
    return frames.size() == 1 ? frames.front() : ReportFrame::concat(frames);
  };
  // Properties are limited to those their own period's units allow, while owners come from the
  // unrestricted frames.
  properties.sync_from_data(joined(with_units), std::nullopt);
  owners.sync_from_data(joined(all));
}

// Stops at the first ledger row with a wanted property ID. A ledger without the ID column counts
// as no match, and cells that do not read as integers are passed over.
bool any_row_of(const ReportFrame& ledger, const std::vector<std::int64_t>& ids) {
  const Column* c = ledger.find("property_real_id");
  if (!c) return false;
  std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ledger.rows(); ++i)
    if (auto id = c->integer(i); id && wanted.count(*id)) return true;
  return false;
}
}  // namespace

// ---------------------------------------------------------------- store

MgmtPeriodState PerDoorMgmtStore::period(MgmtPeriodKey key) const {
  // Returns a copy, so the caller can go on reading it after the lock is released while another
  // thread replaces the period.
  std::lock_guard lock(mutex_);
  return periods_[index_of(key)];
}

void PerDoorMgmtStore::set_period(MgmtPeriodKey key, MgmtPeriodState state) {
  std::lock_guard lock(mutex_);
  periods_[index_of(key)] = std::move(state);
}

// Replaces the capture alone; raw inputs, processed data and GL summary of the period stay as they
// are.
void PerDoorMgmtStore::set_capture(MgmtPeriodKey key, MgmtCapture capture) {
  std::lock_guard lock(mutex_);
  periods_[index_of(key)].capture = std::move(capture);
}

// The raw inputs stay, so recompute can still start from them.
void PerDoorMgmtStore::drop_processed(MgmtPeriodKey key) {
  std::lock_guard lock(mutex_);
  periods_[index_of(key)].processed.reset();
}

// One pair of years can hold several inputs, made with different contexts; the first whose context
// matches is returned, or null.
std::shared_ptr<const MgmtRawInputs> PerDoorMgmtStore::cached_five_year(const YearsPair& years,
                                                                       const PerDoorMgmtContext& context) const {
  std::lock_guard lock(mutex_);
  auto it = five_cache_.find(years);
  if (it == five_cache_.end()) return nullptr;
  for (const auto& raw : it->second)
    if (_mgmt_context_matches(raw->context, context)) return raw;
  return nullptr;
}

void PerDoorMgmtStore::store_five_year(std::shared_ptr<const MgmtRawInputs> raw) {
  // Single-year inputs carry no years and so have no key in this cache; they are ignored.
  if (!raw || !raw->years) return;
  std::lock_guard lock(mutex_);
  auto& list = five_cache_[*raw->years];
  for (auto& entry : list) {
    if (_mgmt_context_matches(entry->context, raw->context)) {
      // Newer inputs take the place of those with a matching context, so repeated runs of one plan
      // do not lengthen the list. Whoever still holds the old pointer keeps its data alive.
      entry = std::move(raw);
      return;
    }
  }
  list.push_back(std::move(raw));
}

void PerDoorMgmtStore::clear_five_year_cache() {
  std::lock_guard lock(mutex_);
  five_cache_.clear();
}

// Clearing the cache alone would not force a new fetch: the five-year run also falls back on the
// raw inputs of its last period state, so both go under one lock.
void PerDoorMgmtStore::forget_five_year_inputs() {
  std::lock_guard lock(mutex_);
  five_cache_.clear();
  periods_[index_of(MgmtPeriodKey::FiveYear)].raw.reset();
}

// Counts the stored inputs, not the pairs of years: two contexts under one pair count as 2.
std::size_t PerDoorMgmtStore::five_year_cache_size() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [years, list] : five_cache_) n += list.size();
  return n;
}

std::optional<ReportFrame> PerDoorMgmtStore::properties() const {
  std::lock_guard lock(mutex_);
  return properties_;
}

void PerDoorMgmtStore::set_properties(ReportFrame directory) {
  std::lock_guard lock(mutex_);
  properties_ = std::move(directory);
}

std::optional<MgmtOfferedProperties> PerDoorMgmtStore::offered(MgmtPeriodKey key) const {
  std::lock_guard lock(mutex_);
  return offered_[index_of(key)];
}

void PerDoorMgmtStore::set_offered(MgmtPeriodKey key, MgmtOfferedProperties offered) {
  std::lock_guard lock(mutex_);
  offered_[index_of(key)] = std::move(offered);
}

// Empties both periods, the five-year cache and the offered properties; the property directory is
// left in place.
void PerDoorMgmtStore::reset() {
  std::lock_guard lock(mutex_);
  periods_ = {};
  five_cache_.clear();
  offered_ = {};
}

// ---------------------------------------------------------------- pipeline

PerDoorMgmtContext PerDoorMgmtPipeline::context_for(const MgmtRunInputs& inputs, const MgmtPeriod& period) {
  // Tokens and IDs come from the selector state together with the typed ID text, the same parse
  // that recompute uses, so both read a selection alike.
  return _build_perdoor_mgmt_context(inputs.credentials, period, inputs.today, inputs.income_codes,
                                     inputs.expense_codes,
                                     _parse_property_tokens(inputs.properties.state(), inputs.property_ids_text));
}

std::optional<ReportFrame> PerDoorMgmtPipeline::fetch_units(const PerDoorMgmtContext& c, const CancelFlag* cancel) {
  status("Step 1/5: Fetching Unit Directory…");
  ReportFrame units = hooks_.fetch_units(credentials(c), cancel);
  // An absent result means cancelled; an empty frame is still a result and lets the run continue.
  if (hooks_.cancelled(cancel)) return std::nullopt;
  return units;
}

std::optional<ReportFrame> PerDoorMgmtPipeline::fetch_directory(const PerDoorMgmtContext& c,
                                                                const CancelFlag* cancel) {
  status("Step 2/5: Fetching Property Directory…");
  ReportFrame directory = hooks_.fetch_directory(credentials(c), cancel);
  if (hooks_.cancelled(cancel)) return std::nullopt;
  // Kept so that recompute can process again without asking for the directory.
  store_.set_properties(directory);
  return directory;
}

// Fetches the ledger in one request when the period starts within the context's year, otherwise in
// two. With year 2025 and a start of 2021-01-01, it asks for 2025-01-01 to the end date, then for
// 2021-01-01 to 2024-12-31. The ranges do not overlap, so no line is counted twice.
ReportFrame PerDoorMgmtPipeline::ledger_lines(const PerDoorMgmtContext& c, const CancelFlag* cancel) {
  const std::string year_start = std::to_string(c.year) + "-01-01";
  // Comparing the texts is enough because ISO dates sort in calendar order.
  if (c.start_iso >= year_start) return hooks_.fetch_ledger(credentials(c), c.start_iso, c.end_iso, cancel);
  // No stage after this one asks for ledger lines: the run need not keep them.
  ReportLastAsked last;
  ReportFrame current = hooks_.fetch_ledger(credentials(c), year_start, c.end_iso, cancel);
  // What is returned here is incomplete; fetch_ledger checks for cancellation before it uses any
  // of it.
  if (cancel && cancel->is_set()) return current;
  ReportFrame earlier = hooks_.fetch_ledger(credentials(c), c.start_iso, std::to_string(c.year - 1) + "-12-31", cancel);
  if (earlier.empty()) return current;
  if (current.empty()) return earlier;
  // Requested last but placed first, so the earlier years come before the current one.
  return ReportFrame::concat({earlier, current});
}

// An absent result has three causes: cancellation, no ledger activity, or no line for the wanted
// properties. The last two post their own status, so callers just stop.
std::optional<ReportFrame> PerDoorMgmtPipeline::fetch_ledger(const PerDoorMgmtContext& c, const CancelFlag* cancel) {
  status("Step 3/5: Fetching General Ledger…");
  ReportFrame raw = ledger_lines(c, cancel);
  if (hooks_.cancelled(cancel)) return std::nullopt;
  status("Step 4/5: Preparing ledger data…");
  ReportFrame prepared = prepare_gl_dataframe(raw);
  if (prepared.empty()) {
    status(std::string(kNoLedgerActivity));
    return std::nullopt;
  }
  ReportFrame ledger = perdoor_mgmt_ledger_with_property(prepared);
  // The ID check applies only when IDs were given, and one matching row is enough; wanted
  // properties without any lines do not stop the run.
  if (ledger.empty() || (!c.property_ids.empty() && !any_row_of(ledger, c.property_ids))) {
    status(std::string(kNoMatchingLedgerProperties));
    return std::nullopt;
  }
  return ledger;
}

// Runs the engine over the raw inputs and gathers all that the page needs in one outcome. The
// store is only read here, for the other period's offered properties, so an outcome that is thrown
// away changes nothing. raw must not be null.
MgmtRunOutcome PerDoorMgmtPipeline::process(MgmtPeriodKey key, const PerDoorMgmtContext& context,
                                            std::shared_ptr<const MgmtRawInputs> raw,
                                            const std::optional<ReportFrame>& directory, const MgmtRunInputs& inputs,
                                            NoiDraw draw, bool sync_selectors) {
  MgmtRunOutcome out;
  out.key = key;
  out.year = raw->years ? raw->years->second : context.year;
  out.selection_version = inputs.selection_version;
  out.source = raw;
  out.draw = draw;
  // Works on a copy because raw is shared and const, perhaps with the five-year cache. The copy
  // records the context really processed, such as one with other GL codes, while out.source still
  // points to the inputs handed in.
  auto kept = std::make_shared<MgmtRawInputs>(*raw);
  kept->context = context;
  out.state.raw = kept;

  if (hooks_.processing_started) hooks_.processing_started();
  std::string no_match;
  auto result = raw->engine.process(context, raw->units, directory, &no_match);
  // Without a match the outcome carries the raw inputs and the message but no view, and processed
  // keeps its default.
  if (!result) {
    out.statuses.push_back(no_match);
    return out;  // the period's processed data and GL summaries are dropped
  }
  out.processed = true;
  auto processed = std::make_shared<PerDoorMgmtProcessed>(PerDoorMgmtProcessed{*result, raw->years});
  out.state.processed = processed;
  out.state.gl_summary = MgmtGlSummaryEntry{processed->label(), result->gl_income, result->gl_expense};

  PropertySelectorModel properties = inputs.properties;
  OwnerSelectorModel owners = inputs.owners;
  if (sync_selectors) {
    // The selectors offer every property of the run, also after a run with
    // a partial selection, and those of the other period's last run.
    ReportFrame complete = result->property_data.combined;
    // A filtered result would shrink the selectors to the current selection, so a second pass
    // without the property filter collects the full list. If that pass gives nothing, the filtered
    // list stands.
    if (!context.property_ids.empty()) {
      PerDoorMgmtContext all = context;
      all.property_ids.clear();
      all.property_tokens.clear();
      if (auto whole = raw->engine.process(all, raw->units, directory)) complete = whole->property_data.combined;
    }
    out.offered = MgmtOfferedProperties{std::move(complete), raw->units};
    std::array<std::optional<MgmtOfferedProperties>, 2> both;
    // The store does not have this run's offer yet, so it is put in directly and only the other
    // period's offer is read from there.
    both[index_of(key)] = out.offered;
    const MgmtPeriodKey other = key == MgmtPeriodKey::Single ? MgmtPeriodKey::FiveYear : MgmtPeriodKey::Single;
    both[index_of(other)] = store_.offered(other);
    // The five years add the properties of earlier years: a complete
    // selection stays complete.
    const bool keep_complete = key == MgmtPeriodKey::FiveYear;
    // Has to be read before the selectors are synced, since the sync brings in entries that may
    // not be selected. An empty selector does not count as complete.
    const bool all_properties = !properties.empty() && properties.all_selected();
    const bool all_owners = !owners.empty() && owners.all_selected();
    offer_both_periods(properties, owners, both);
    if (keep_complete && all_properties) properties.set_all(true);
    if (keep_complete && all_owners) owners.set_all(true);
    out.properties = properties;
    out.owners = owners;
  }
  out.drawn_with = inputs.settings[index_of(key)];
  // Taken after the sync, so the view is drawn with the same selection that the outcome hands to
  // the selectors.
  out.drawn_with.properties = properties.state();
  out.drawn_with.owners = owners.state();
  out.view = build_mgmt_period_view(key, processed.get(), &*out.state.gl_summary, out.drawn_with,
                                    _capture_filtered_properties(result->property_data.combined), draw);
  // Stores the capture that the view was built with, so state and view agree.
  out.state.capture = out.view->capture;
  return out;
}

// Fetches in a fixed order and gives up at the first absent result. Progress reaches 1 after both
// directories and 2 after the ledger, matching the two stages each run announces. Absent years
// mark single-year inputs.
auto PerDoorMgmtPipeline::fetch_inputs(const PerDoorMgmtContext& c, std::optional<YearsPair> years,
                                       const CancelFlag* cancel) -> std::optional<FetchedInputs> {
  auto units = fetch_units(c, cancel);
  if (!units) return std::nullopt;
  auto directory = fetch_directory(c, cancel);
  if (!directory) return std::nullopt;
  progress(1);
  auto ledger = fetch_ledger(c, cancel);
  if (!ledger) return std::nullopt;
  progress(2);
  auto raw = std::make_shared<MgmtRawInputs>(
      MgmtRawInputs{c, std::move(units), PerDoorMgmtEngine(std::move(*ledger)), years});
  return FetchedInputs{std::move(raw), std::move(directory)};
}

std::optional<MgmtRunOutcome> PerDoorMgmtPipeline::run_perdoor_mgmt(const MgmtRunInputs& inputs,
                                                                   const CancelFlag* cancel) {
  progress(0, 2);
  // Dropped before any request, so a run that is cancelled or finds no data leaves no processed
  // data from before; the raw inputs remain.
  store_.drop_processed(MgmtPeriodKey::Single);
  const PerDoorMgmtContext context = context_for(inputs, perdoor_mgmt_single_period(inputs.today));
  status(perdoor_mgmt_filter_status(context.property_tokens));
  auto fresh = fetch_inputs(context, std::nullopt, cancel);
  if (!fresh) return std::nullopt;
  MgmtRunOutcome out =
      process(MgmtPeriodKey::Single, context, fresh->raw, fresh->directory, inputs, NoiDraw::Processing, true);
  out.fetched = true;
  return out;
}

// Looks for usable inputs in the cache, then in the last five-year state, and fetches only if
// neither matches. Reused inputs have their current year refreshed from the single-year run when
// that one fits.
std::optional<MgmtRunOutcome> PerDoorMgmtPipeline::run_perdoor_mgmt5(const MgmtRunInputs& inputs,
                                                                    const CancelFlag* cancel) {
  progress(0, 2);
  const MgmtPeriod period = perdoor_mgmt_five_period(inputs.today);
  const PerDoorMgmtContext reference = context_for(inputs, period);
  status(perdoor_mgmt_filter_status(reference.property_tokens));
  const YearsPair years = *period.years;

  std::shared_ptr<const MgmtRawInputs> raw = store_.cached_five_year(years, reference);
  if (!raw) {
    auto last = store_.period(MgmtPeriodKey::FiveYear).raw;
    // Years and context must both match; inputs from a run in an earlier calendar year would cover
    // the wrong range.
    if (last && last->years == years && _mgmt_context_matches(last->context, reference)) raw = last;
  }
  // Decided before raw is filled by a fetch, because afterwards both cases look alike.
  const bool fetched = !raw;
  if (raw) {
    // No ledger is requested on this path, so the stages count as done at once.
    progress(2);
  } else {
    auto fresh = fetch_inputs(reference, years, cancel);
    if (!fresh) return std::nullopt;
    raw = std::move(fresh->raw);
  }
  // The property directory is fetched again for every five-year run.
  auto directory = fetch_directory(raw->context, cancel);
  if (!directory) return std::nullopt;

  PerDoorMgmtContext context = raw->context;
  // Freshly fetched inputs already hold the current year, so only reused ones are spliced.
  if (!fetched) {
    // Kept inputs: this year's rows come from the single-year run of the
    // same plan, so the five-year view is as current as the single-year one.
    auto single = store_.period(MgmtPeriodKey::Single).raw;
    // For years 2021 to 2025 the single-year inputs must be those of 2025 and have a matching
    // context; otherwise the kept inputs are used as they are.
    if (single && single->context.year == years.second && _mgmt_context_matches(single->context, reference)) {
      context = reference;
      // Builds new inputs and leaves the kept ones untouched, as they are shared. The units come
      // from the single-year run too, so they fit the replaced rows.
      raw = std::make_shared<MgmtRawInputs>(
          MgmtRawInputs{reference, single->units,
                        PerDoorMgmtEngine(splice_current_year(raw->engine.ledger(), single->engine.ledger(), years.second)),
                        years});
    }
  }
  MgmtRunOutcome out = process(MgmtPeriodKey::FiveYear, context, raw, directory, inputs,
                               fetched ? NoiDraw::Processing : NoiDraw::ProcessingQuiet, true);
  out.fetched = fetched;
  return out;
}

// Processes stored inputs again with the current codes and property filter, without any request.
// Gives no outcome when the period has no inputs, no GL code is chosen, or the shown year is not
// the year the inputs end in.
std::optional<MgmtRunOutcome> PerDoorMgmtPipeline::recompute(MgmtPeriodKey key, const MgmtRunInputs& inputs,
                                                             int shown_year) {
  auto raw = store_.period(key).raw;
  if (!raw) return std::nullopt;
  const int base_year = raw->years ? raw->years->second : raw->context.year;
  // For five years a different shown year ends quietly before the code check; for the single year
  // the missing-code message comes first.
  if (key == MgmtPeriodKey::FiveYear && shown_year != base_year) return std::nullopt;
  if (inputs.income_codes.empty() && inputs.expense_codes.empty()) {
    status(std::string(kSelectGlCode));
    return std::nullopt;
  }
  if (shown_year != base_year) return std::nullopt;
  // Period and credentials stay those of the original fetch; only the GL patterns and the property
  // filter are replaced.
  PerDoorMgmtContext context = raw->context;
  context.income_patterns = inputs.income_codes;
  context.expense_patterns = inputs.expense_codes;
  PropertyTokens filter = _parse_property_tokens(inputs.properties.state(), inputs.property_ids_text);
  context.property_tokens = std::move(filter.tokens);
  context.property_ids = std::move(filter.ids);
  // Selectors are not synced, so the outcome carries no new offer and the user's current selection
  // is left alone.
  return process(key, context, raw, store_.properties(), inputs, NoiDraw::ProcessingQuiet, false);
}

// ---------------------------------------------------------------- cash flow, collections, delinquency

CashFlowOutcome load_cash_flow(const std::string& range_choice, const std::string& visibility,
                               const ReportCredentials& credentials, const CancelFlag* cancel, const RunHooks& hooks) {
  CashFlowOutcome out;
  out.range = _resolve_cash_flow_range(range_choice);
  out.visibility = visibility_or(visibility, "active");
  hooks.status("Fetching Cash Flow\xE2\x80\xA6");
  CashFlowOptions options;
  options.property_visibility = out.visibility;
  const std::vector<Json> report =
      fetch_cash_flow_12m(out.range.from().iso(), out.range.to().iso(), credentials, cancel, options);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(1);
  // Cleared only past the last cancellation check; the early return leaves the outcome's initial
  // value.
  out.cancelled = false;
  out.rows = _normalize_cash_flow_rows(report, out.range.months);
  out.view = cash_flow_view(out.range.months, out.rows, out.range.selection);
  // Depends on whether the view has a chart, not on the number of rows, so rows that give no chart
  // also read as no data.
  out.status = out.view.has_chart ? "Cash flow loaded." : "No data.";
  return out;
}

CollectionsOutcome load_collections(std::chrono::year_month_day as_of, const std::string& visibility,
                                    const ReportCredentials& credentials, const CancelFlag* cancel,
                                    const RunHooks& hooks) {
  CollectionsOutcome out;
  const std::string date = format_iso_date(as_of);
  hooks.status("Fetching Tenant Collections Summary (" + date + ")\xE2\x80\xA6");
  UnpaidChargesOptions options;
  options.property_visibility = visibility_or(visibility, "active");
  options.tenant_statuses = IdList{"0", "4"};
  const ReportFrame report = fetch_unpaid_charges_summary(date, credentials, cancel, options);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(1);
  out.cancelled = false;
  out.status = "No data.";
  // With an empty report, prepared stays unset and the status stays "No data.".
  if (!report.empty()) {
    out.prepared = prepare_collections_frame(report);
    out.status = "Collections summary ready.";
  }
  return out;
}

DelinquencyOutcome load_delinquency(const DelinquencyRange& range, const std::string& visibility,
                                    const ReportCredentials& credentials, const CancelFlag* cancel,
                                    const RunHooks& hooks) {
  DelinquencyOutcome out;
  // Falls back to "all" here, where the cash flow and collections loads fall back to "active".
  const std::string shown = visibility_or(visibility, "all");
  hooks.status("Loading properties\xE2\x80\xA6 (" + range.label + ")");
  PropertyDirectoryOptions dir_options;
  dir_options.property_visibility = shown;
  const ReportFrame directory = fetch_property_directory(credentials, cancel, dir_options);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(1);

  hooks.status("Fetching Delinquency\xE2\x80\xA6 (" + range.label + ")");
  DelinquencyOptions options;
  options.property_visibility = shown;
  options.delinquency_note_range = range.value;
  // The directory is loaded first because its IDs limit the delinquency request; both requests use
  // the same visibility.
  options.properties_ids = directory_property_ids(directory);
  const ReportFrame report = fetch_delinquency(credentials, cancel, options);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(2);
  out.cancelled = false;
  out.empty = report.empty();
  // An empty report gets no view, so empty has to be checked before view is read.
  if (!out.empty) out.view = delinquency_view(report, range.label);
  out.status = out.empty ? "No data." : "Delinquency summary ready.";
  return out;
}

}  // namespace corvane
