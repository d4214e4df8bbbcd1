/*
 * Turns per-property income and expense figures into the rows of the property and owner tables.
 * Rows are first narrowed and ranked by an NOI figure; the rank travels in the column
 * `__sort_index`, so a later join with unit labels can restore the order. The owner path groups
 * the same kind of rows by owner, nests the properties as JSON in `properties_detail`, and ranks
 * the totals with the same filter before the table texts are made. No state is kept between calls:
 * the steps are linked only by column names, so a renamed column must change in producer and
 * reader together. Absent numbers travel as NaN in vectors and as null in JSON.
 */
#include "analytics/management/perdoor_results.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "analytics/management/perdoor_detail.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "analytics/quantile.hpp"
#include "analytics/table_values.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

using namespace mgmt_detail;

namespace {

std::string id_text(const Column* c, std::size_t i) {
  if (!c) return {};
  auto id = read_id(*c, i);
  return id ? std::to_string(*id) : std::string();
}

// The owner view stores an absent figure as null, which is not a number and so becomes empty text
// here.
std::string json_number_text(const Json& v) {
  return v.is_number() ? _fmt_currency(v.get<double>()) : std::string();
}

std::string doors_text(double v) {
  if (std::isnan(v)) return {};
  return format_whole_number(v);
}

}  // namespace

// Infinite values give empty text just as NaN does. The sign is set aside before grouping so that
// it is not counted as a digit, and -0.4 rounds to negative zero, which is not below 0 and so
// reads "0".
std::string format_whole_number(double value) {
  if (!std::isfinite(value)) return {};
  double r = std::nearbyint(value);  // default rounding: halves to even
  bool neg = r < 0;
  auto digits = std::to_string(static_cast<long long>(std::fabs(r)));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: for 1234567 that is before
    // index 1 (six left) and index 4 (three left), giving 1,234,567. The test on `i` prevents a
    // leading comma for 123456.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return neg ? "-" + out : out;
}

// Works on row indexes: the metric is read once into a vector, the choice becomes a bound and a
// direction, and the passing indexes are sorted and taken from the frame in one go.
std::optional<ReportFrame> _apply_noi_filter(const std::optional<ReportFrame>& rows, std::string_view choice,
                                             std::string_view field, std::optional<double> threshold) {
  if (!rows || rows->empty()) return std::nullopt;
  const std::size_t n = rows->rows();
  // Without the column every metric is NaN: a custom threshold then passes nothing, while the
  // other choices keep every row in its input order.
  std::vector<double> metric(n, kNaN);
  if (const Column* c = rows->find(field)) metric = c->to_numeric().number_data();
  // The choice is lowered here, so the literals it is compared with below must stay in lower case.
  std::string how = lower_trim(choice);
  if (how.empty()) how = "all";
  const double limit = threshold.value_or(0.0);

  // NaN is left out because it would break the sort, and the quantile needs sorted input.
  std::vector<double> known;
  for (double v : metric)
    if (!std::isnan(v)) known.push_back(v);
  std::sort(known.begin(), known.end());

  enum class Keep { All, AtLeast, AtMost } keep = Keep::All;
  double bound = 0;
  bool ascending = false;
  // With metrics 10, 20, 30 and 40 the 0.75 quantile lies at position 2.25, so the bound is 32.5
  // and only 40 stays; the 0.25 quantile is 17.5 and keeps only 10. When no metric is known there
  // is no quantile, and the choice falls through to keeping every row.
  if (how == "top 25% noi/door" && !known.empty()) {
    keep = Keep::AtLeast;
    bound = quantile_sorted(known, 0.75);
  } else if (how == "bottom 25% noi/door" && !known.empty()) {
    keep = Keep::AtMost;
    bound = quantile_sorted(known, 0.25);
    ascending = true;
  } else if (contains(how, "custom noi")) {
    // A custom choice naming neither direction leaves `keep` at All, so the threshold is then
    // ignored.
    if (contains(how, "below")) {
      keep = Keep::AtMost;
      bound = limit;
      ascending = true;
    } else if (contains(how, "above")) {
      keep = Keep::AtLeast;
      bound = limit;
    }
  }

  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = metric[i];
    bool pass = keep == Keep::All || (!std::isnan(v) && (keep == Keep::AtLeast ? v >= bound : v <= bound));
    if (pass) order.push_back(i);
  }
  if (order.empty()) return rows->head(0);
  // NaN is ranked last in both directions by its own test, since plain comparisons with NaN would
  // not give the consistent order the sort requires. Rows with equal metrics keep their input
  // order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = metric[a], y = metric[b];
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return ascending ? x < y : x > y;
  });
  ReportFrame out = rows->take(order);
  // The metric must be rearranged by the same `order` as the taken rows, or figures would land on
  // the wrong rows. Setting the column also creates it when the input had none.
  std::vector<double> sorted_metric(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) sorted_metric[k] = metric[order[k]];
  out.set(std::string(field), Column::numbers(std::move(sorted_metric)));
  // Positions run from 0 in the sorted order; perdoor_mgmt_property_rows sorts by them after
  // giving a property several rows.
  std::vector<std::int64_t> pos(order.size());
  std::iota(pos.begin(), pos.end(), 0);
  out.set("__sort_index", Column::ints(std::move(pos), std::vector<std::uint8_t>(order.size(), 1)));
  return out;
}

// Unreadable text must not reach the filter as NaN: every comparison with a NaN bound is false, so
// no row would pass.
double _get_threshold_value(std::string_view entry_text) {
  double v = parse_number_text(entry_text);
  return std::isnan(v) ? 0.0 : v;
}

// Collects row indexes per owner, then walks the groups once to fill parallel vectors, one entry
// per owner, that become the columns of the result. Each pass of that loop must push exactly one
// entry to every vector, or the columns would differ in length.
std::optional<ReportFrame> _perdoor_mgmt_build_owner_view(const std::optional<ReportFrame>& rows,
                                                          std::string_view choice,
                                                          std::optional<double> threshold) {
  if (!rows || rows->empty()) return std::nullopt;
  const ReportFrame& f = *rows;
  const std::size_t n = f.rows();
  const Column* key_col = f.find("owner_key");
  const Column* id_col = f.find("owner_id");
  const Column* name_col = f.find("owner_name");
  const Column* label_col = f.find("owner_label");
  const Column* pid_col = f.find("property_id");
  const Column* plabel_col = f.find("property_label");
  // A missing column becomes a vector of NaN with one entry per row, so the loops below can index
  // it without a check.
  auto num = [&](const char* name) {
    const Column* c = f.find(name);
    return c ? c->to_numeric().number_data() : std::vector<double>(n, kNaN);
  };
  const auto units = num("property_units"), income = num("income"), expenses = num("expenses"), noi = num("noi"),
             ipd = num("income_per_door"), epd = num("expenses_per_door"), npd = num("noi_per_door");

  // Group rows by key; the missing key forms a group of its own, last.
  std::string scratch;
  // The map's key order is what sorts the owners in ascending order; a missing key is kept apart
  // so that it is not mixed with an owner whose key is empty text.
  std::map<std::string, std::vector<std::size_t>> groups;
  std::vector<std::size_t> missing_key;
  for (std::size_t i = 0; i < n; ++i) {
    if (!key_col || key_col->is_missing(i))
      missing_key.push_back(i);
    else
      groups[std::string(cell_text(*key_col, i, scratch))].push_back(i);
  }
  std::vector<std::pair<std::optional<std::string>, std::vector<std::size_t>>> ordered;
  for (auto& [k, idx] : groups) ordered.emplace_back(k, std::move(idx));
  if (!missing_key.empty()) ordered.emplace_back(std::nullopt, std::move(missing_key));
  if (ordered.empty()) return f.head(0);

  std::vector<std::string> okey, oname, olabel;
  std::vector<std::optional<std::string>> oid;
  std::vector<double> count, sum_units, sum_income, sum_expenses, sum_noi, pd_income, pd_expenses, pd_noi;
  std::vector<Cell> details, addresses;
  for (auto& [key, idx] : ordered) {
    // The first row in input order speaks for the whole group: ID, name and label come from it,
    // even if later rows differ.
    const std::size_t first = idx.front();
    std::string label = label_col ? trim(cell_text(*label_col, first, scratch)) : std::string();
    if (label.empty()) label = std::string(kUnassignedOwner);
    // A group without a key takes its label as key, which is the unassigned label when that is
    // blank too.
    okey.push_back(key ? *key : label);
    oid.push_back(id_col && !id_col->is_missing(first) ? std::optional<std::string>(id_col->text_of(first))
                                                       : std::nullopt);
    oname.push_back(name_col ? std::string(cell_text(*name_col, first, scratch)) : std::string());
    olabel.push_back(label);
    double u = 0, in = 0, ex = 0;
    // An absent figure adds nothing, so a property with income but no expenses still counts, and a
    // group with no figures at all totals 0 instead of NaN.
    for (auto i : idx) {
      if (!std::isnan(units[i])) u += units[i];
      if (!std::isnan(income[i])) in += income[i];
      if (!std::isnan(expenses[i])) ex += expenses[i];
    }
    // NOI comes from the totals, not from the rows' own `noi`. Example: incomes 1000 and 500,
    // expenses 400 and absent, 4 and 1 units give a NOI of 1100 over 5 units, so 300 income, 80
    // expenses and 220 NOI per door.
    const double net = in - ex;
    count.push_back(static_cast<double>(idx.size()));
    sum_units.push_back(u);
    sum_income.push_back(in);
    sum_expenses.push_back(ex);
    sum_noi.push_back(net);
    // Dividing by zero units would give an infinity or NaN depending on the amount; NaN marks the
    // figure as absent in either case.
    pd_income.push_back(u == 0 ? kNaN : in / u);
    pd_expenses.push_back(u == 0 ? kNaN : ex / u);
    pd_noi.push_back(u == 0 ? kNaN : net / u);

    // The owner's properties by label, then ID, missing values last.
    std::vector<std::size_t> props = idx;
    // Labels compare as exact text, so upper and lower case differ. The ID decides only between
    // equal or missing labels, and rows tied on both keep their input order.
    std::stable_sort(props.begin(), props.end(), [&](std::size_t a, std::size_t b) {
      bool am = !plabel_col || plabel_col->is_missing(a), bm = !plabel_col || plabel_col->is_missing(b);
      if (am != bm) return bm;
      if (!am) {
        std::string sa = plabel_col->text_of(a), sb = plabel_col->text_of(b);
        if (sa != sb) return sa < sb;
      }
      auto ia = pid_col ? read_id(*pid_col, a) : std::nullopt;
      auto ib = pid_col ? read_id(*pid_col, b) : std::nullopt;
      if (ia.has_value() != ib.has_value()) return ia.has_value();
      return ia && *ia < *ib;
    });
    auto detail = std::make_shared<Json>(Json::array());
    auto addr = std::make_shared<Json>(Json::array());
    // JSON has no NaN, so an absent figure is stored as null; perdoor_mgmt_owner_rows checks for a
    // number before reading it.
    auto jnum = [](double v) { return std::isnan(v) ? Json(nullptr) : Json(v); };
    for (auto i : props) {
      Json rec = Json::object();
      auto pid = pid_col ? read_id(*pid_col, i) : std::nullopt;
      rec["property_id"] = pid ? Json(*pid) : Json(nullptr);
      std::string plabel = plabel_col && !plabel_col->is_missing(i) ? plabel_col->text_of(i) : std::string();
      rec["property_label"] = plabel;
      rec["property_units"] = jnum(units[i]);
      rec["income"] = jnum(income[i]);
      rec["expenses"] = jnum(expenses[i]);
      rec["noi"] = jnum(noi[i]);
      rec["income_per_door"] = jnum(ipd[i]);
      rec["expenses_per_door"] = jnum(epd[i]);
      rec["noi_per_door"] = jnum(npd[i]);
      detail->push_back(std::move(rec));
      std::string t = trim(plabel);
      // Blank labels are skipped, so this list can be shorter than the detail list and must not be
      // matched to it by position.
      if (!t.empty()) addr->push_back(t);
    }
    details.emplace_back(std::shared_ptr<const Json>(std::move(detail)));
    addresses.emplace_back(std::shared_ptr<const Json>(std::move(addr)));
  }
  ReportFrame out;
  out.set("owner_key", Column::texts(okey));
  out.set("owner_id", Column::texts(oid));
  out.set("owner_name", Column::texts(oname));
  out.set("owner_label", Column::texts(olabel));
  out.set("property_count", Column::numbers(std::move(count)));
  out.set("property_units", Column::numbers(std::move(sum_units)));
  out.set("income", Column::numbers(std::move(sum_income)));
  out.set("expenses", Column::numbers(std::move(sum_expenses)));
  out.set("noi", Column::numbers(std::move(sum_noi)));
  out.set("income_per_door", Column::numbers(std::move(pd_income)));
  out.set("expenses_per_door", Column::numbers(std::move(pd_expenses)));
  out.set("noi_per_door", Column::numbers(std::move(pd_noi)));
  out.set("properties_detail", Column::cells(std::move(details)));
  out.set("property_addresses", Column::cells(std::move(addresses)));
  // The metric here is the owner's total `noi`, so a quarter or threshold choice is measured
  // against totals even where its text speaks of NOI per door.
  auto filtered = _apply_noi_filter(out, choice, "noi", threshold);
  if (!filtered) return out.head(0);
  return filtered;
}

// Joins properties to unit labels by ID, sorts the resulting doors, and only then formats. Each
// door refers back to its property's row by index, so the figures repeat on every door of a
// property.
std::vector<MgmtTreeRow> perdoor_mgmt_property_rows(const ReportFrame& filtered, const ReportFrame& unit_labels,
                                                    ReportFrame* values) {
  std::vector<MgmtTreeRow> out;
  const std::size_t n = filtered.rows();
  if (n == 0) return out;
  const Column* pid = filtered.find("property_id");
  const Column* plabel = filtered.find("property_label");
  const Column* sort_index = filtered.find("__sort_index");

  // An ID holds a list because a property has one label row per unit; label rows without a
  // readable ID are skipped.
  std::unordered_map<std::int64_t, std::vector<std::string>> labels_by_id;
  if (!unit_labels.empty() && unit_labels.has("property_id") && unit_labels.has("unit_label")) {
    const Column& uid = unit_labels.col("property_id");
    const Column& ul = unit_labels.col("unit_label");
    for (std::size_t i = 0; i < unit_labels.rows(); ++i)
      if (auto id = read_id(uid, i)) labels_by_id[*id].push_back(ul.text_of(i));
  }

  struct DoorRow {
    std::size_t row;
    std::string unit;
  };
  std::vector<DoorRow> doors;
  // An inner join: a property without a readable ID or without labels adds no door here.
  for (std::size_t i = 0; i < n; ++i) {
    auto id = pid ? read_id(*pid, i) : std::nullopt;
    if (!id) continue;
    auto it = labels_by_id.find(*id);
    if (it == labels_by_id.end()) continue;
    for (const auto& u : it->second) doors.push_back({i, u});
  }
  if (doors.empty())
    for (std::size_t i = 0; i < n; ++i) doors.push_back({i, std::string(kUnitDataUnavailable)});

  // The rank column, when present, replaces the label order entirely, and missing ranks go last.
  // With distinct ranks the doors of one property stay adjacent, which perdoor_mgmt_paper_rows
  // relies on. Units compare as text, so "10" comes before "2".
  std::stable_sort(doors.begin(), doors.end(), [&](const DoorRow& a, const DoorRow& b) {
    if (sort_index) {
      double x = sort_index->number(a.row), y = sort_index->number(b.row);
      bool xm = std::isnan(x), ym = std::isnan(y);
      if (xm != ym) return ym;
      if (!xm && x != y) return x < y;
    } else if (plabel) {
      std::string x = plabel->text_of(a.row), y = plabel->text_of(b.row);
      if (x != y) return x < y;
    }
    return a.unit < b.unit;
  });

  auto money = [&](const char* name, std::size_t i) {
    const Column* c = filtered.find(name);
    return c ? _fmt_currency(c->number(i)) : std::string();
  };
  auto amount = [&](const char* name, std::size_t i) {
    const Column* c = filtered.find(name);
    return c ? number_value(c->number(i)) : Cell();
  };
  const Column* units = filtered.find("property_units");
  out.reserve(doors.size());
  TableValues cells({"property_id", "property", "unit", "property_units", "income_per_door", "expenses_per_door",
                     "noi_per_door"});
  for (const auto& d : doors) {
    MgmtTreeRow row;
    row["property_id"] = id_text(pid, d.row);
    row["property"] = plabel && !plabel->is_missing(d.row) ? plabel->text_of(d.row) : std::string();
    row["unit"] = d.unit;
    double u = units ? units->number(d.row) : kNaN;
    // Zero and absent unit counts are both shown as blank, in the text and in the value alike.
    const bool no_doors = std::isnan(u) || u == 0;
    row["property_units"] = no_doors ? std::string() : std::to_string(static_cast<long long>(u));
    row["income_per_door"] = money("income_per_door", d.row);
    row["expenses_per_door"] = money("expenses_per_door", d.row);
    row["noi_per_door"] = money("noi_per_door", d.row);
    if (values) {
      const std::optional<std::int64_t> id = pid ? read_id(*pid, d.row) : std::nullopt;
      // The unit count is cut to a whole number here exactly as in the text, so 3.7 gives 3 in
      // both. The ID goes in as a number, not as its text.
      cells.add_row({id ? Cell(static_cast<double>(*id)) : Cell(), text_value(row["property"]), text_value(d.unit),
                     no_doors ? Cell() : Cell(static_cast<double>(static_cast<long long>(u))),
                     amount("income_per_door", d.row), amount("expenses_per_door", d.row),
                     amount("noi_per_door", d.row)});
    }
    out.push_back(std::move(row));
  }
  if (values) *values = cells.finish();
  return out;
}

// Makes each owner's row from the summary columns and its children from the nested list in
// `properties_detail`. Texts and values are built side by side, in the same row order, so that
// `values` matches the returned entries by position.
std::vector<OwnerTreeEntry> perdoor_mgmt_owner_rows(const ReportFrame& owner_summary, ReportFrame* values,
                                                    std::vector<ReportFrame>* child_values) {
  std::vector<OwnerTreeEntry> out;
  const ReportFrame& f = owner_summary;
  const Column* id = f.find("owner_id");
  const Column* label = f.find("owner_label");
  const Column* count = f.find("property_count");
  const Column* units = f.find("property_units");
  const Column* details = f.find("properties_detail");
  auto money = [&](const char* name, std::size_t i) {
    const Column* c = f.find(name);
    return c ? _fmt_currency(c->number(i)) : std::string();
  };
  auto amount = [&](const char* name, std::size_t i) {
    const Column* c = f.find(name);
    return c ? number_value(c->number(i)) : Cell();
  };
  const std::vector<std::string> columns = {"owner_id", "owner",    "properties",   "units",
                                            "income",   "expenses", "noi_per_door", "noi"};
  TableValues owner_cells(columns);
  // Emptied first so that the frame at position i belongs to the owner at position i.
  if (child_values) child_values->clear();
  for (std::size_t i = 0; i < f.rows(); ++i) {
    OwnerTreeEntry e;
    std::string owner = label && !label->is_missing(i) ? label->text_of(i) : std::string();
    if (owner.empty()) owner = std::string(kUnassignedOwner);
    e.text = owner;
    e.values["owner_id"] = id && !id->is_missing(i) ? id->text_of(i) : std::string();
    e.values["owner"] = owner;
    e.values["properties"] = count ? format_whole_number(count->number(i)) : std::string();
    e.values["units"] = units ? doors_text(units->number(i)) : std::string();
    e.values["income"] = money("income", i);
    e.values["expenses"] = money("expenses", i);
    e.values["noi_per_door"] = money("noi_per_door", i);
    e.values["noi"] = money("noi", i);
    owner_cells.add_row({text_value(e.values["owner_id"]), text_value(owner),
                         count ? number_value(count->number(i)) : Cell(), units ? number_value(units->number(i)) : Cell(),
                         amount("income", i), amount("expenses", i), amount("noi_per_door", i), amount("noi", i)});
    // Children share the owner's columns with other meanings: `owner_id` holds the property ID,
    // `owner` the property label, and `properties` a fixed word instead of a count.
    TableValues child_cells(columns);
    if (details && !details->is_missing(i)) {
      Cell cell = details->cell(i);
      if (cell.is_json() && cell.as_json().is_array()) {
        for (const auto& p : cell.as_json()) {
          if (!p.is_object()) continue;
          MgmtTreeRow child;
          auto pid = p.find("property_id");
          // The type test matters as well as the lookup: the owner view writes null for an
          // unreadable ID, and reading null as an integer would throw.
          child["owner_id"] = pid != p.end() && pid->is_number() ? std::to_string(pid->get<long long>()) : "";
          auto pl = p.find("property_label");
          child["owner"] = pl != p.end() && pl->is_string() ? pl->get<std::string>() : "";
          child["properties"] = "Property";
          auto pu = p.find("property_units");
          child["units"] = pu != p.end() && pu->is_number() ? doors_text(pu->get<double>()) : "";
          for (const char* k : {"income", "expenses", "noi_per_door", "noi"}) {
            auto v = p.find(k);
            child[k] = v != p.end() ? json_number_text(*v) : "";
          }
          const auto number = [&p](const char* k) {
            auto v = p.find(k);
            return v != p.end() && v->is_number() ? number_value(v->get<double>()) : Cell();
          };
          child_cells.add_row({text_value(child["owner_id"]), text_value(child["owner"]), Cell(child["properties"]),
                               number("property_units"), number("income"), number("expenses"), number("noi_per_door"),
                               number("noi")});
          // Moved only after add_row has read its texts, since the move leaves `child` without
          // dependable contents.
          e.children.push_back(std::move(child));
        }
      }
    }
    // Added even for an owner without children, or the later frames would shift to the wrong
    // owners.
    if (child_values) child_values->push_back(child_cells.finish());
    out.push_back(std::move(e));
  }
  if (values) *values = owner_cells.finish();
  return out;
}

std::string perdoor_mgmt_done_status(std::string_view prefix, const std::vector<std::string>& unmapped_accounts) {
  std::string status(prefix);
  status += " done.";
  if (unmapped_accounts.empty()) return status;
  std::vector<std::string> codes = unmapped_accounts;
  // Sorting comes first because std::unique removes only neighbouring duplicates: 500, 400, 500
  // becomes 400, 500. The order is that of text, so "1000" precedes "400".
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  status += " Unmapped GL accounts: ";
  for (std::size_t i = 0; i < codes.size() && i < 10; ++i) {
    if (i) status += ", ";
    status += codes[i];
  }
  // The limit counts distinct codes: ten are listed in full without the mark, while eleven show
  // ten and the mark.
  if (codes.size() > 10) status += " …";
  return status;
}

// Compares each row with the last one kept, so three doors of one property become one row whose
// `property_units` still reads "3". Only neighbours merge, so the input must keep a property's
// doors together; properties with equal figures stay apart as long as their ID or label differs.
std::vector<MgmtTreeRow> perdoor_mgmt_paper_rows(const std::vector<MgmtTreeRow>& door_rows) {
  std::vector<MgmtTreeRow> out;
  // Taken by value because `unit` is erased from it, while the caller's rows must keep theirs.
  for (MgmtTreeRow row : door_rows) {
    row.erase("unit");
    if (!out.empty() && out.back() == row) continue;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace corvane
