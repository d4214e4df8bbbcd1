/*
 * Turns reply shapes into comma-separated words and back, and settles which shape an endpoint
 * answers with. ReplyShapes looks first at shapes set while running, then at those in the options,
 * then at a draw from the seed, and last falls back to the plain shape, possibly as a bare array.
 * Shapes given to the constructor or to set() pass check_shape, while drawn ones keep its rule by
 * construction. The mutex guards only the running map; the options are held by reference, so they
 * must outlive the object.
 */
#include "sim_shapes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sim_paging.hpp"
#include "sim_util.hpp"

namespace corvane::sim {
namespace {

// Names of each field's forms, indexed by the enum's value; the first
// (the plain form) is never written.
constexpr std::array<const char*, 6> kEnvelopeNames = {"results",        "results-without-link", "results-empty-link",
                                                       "bare-array",     "bare-last-page",       "columns"};
constexpr std::array<const char*, 3> kNumberNames = {"numbers-json", "numbers-text", "counts-decimal"};
constexpr std::array<const char*, 4> kMoneyNames = {"money-grouped", "money-dollar", "money-dollar-parens",
                                                    "money-ungrouped"};
constexpr std::array<const char*, 8> kMonthNames = {
    "months-mixed",    "months-id-value",  "months-month-count",      "months-key-label-units",
    "months-name-total", "months-label-val", "months-null-value-count", "months-all-forms"};
constexpr std::array<const char*, 3> kDateNames = {"dates-iso", "dates-month-name", "dates-omitted"};

// The index found is cast straight to the enum, so a table's order must match its enum's values.
// Without a match the field stays as it was, which lets the caller try one table after another.
template <class E, std::size_t N>
bool read_form(const std::array<const char*, N>& names, const std::string& word, E& field) {
  for (std::size_t i = 0; i < N; ++i) {
    if (word == names[i]) {
      field = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// Fields are written in a fixed order, so equal shapes give equal text: envelope value 3 with
// absolute links gives "bare-array,absolute-links".
std::string to_string(const ReplyShape& shape) {
  std::vector<const char*> parts;
  if (shape.envelope != ReplyShape::Envelope::Results) parts.push_back(kEnvelopeNames[static_cast<std::size_t>(shape.envelope)]);
  if (shape.absolute_links) parts.push_back("absolute-links");
  if (shape.numbers != ReplyShape::Numbers::Json) parts.push_back(kNumberNames[static_cast<std::size_t>(shape.numbers)]);
  if (shape.money != ReplyShape::Money::Grouped) parts.push_back(kMoneyNames[static_cast<std::size_t>(shape.money)]);
  if (shape.lease_months != ReplyShape::LeaseMonths::Mixed) {
    parts.push_back(kMonthNames[static_cast<std::size_t>(shape.lease_months)]);
  }
  if (shape.dates != ReplyShape::Dates::Iso) parts.push_back(kDateNames[static_cast<std::size_t>(shape.dates)]);
  if (parts.empty()) return "plain";
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

ReplyShape parse_reply_shape(const std::string& text) {
  ReplyShape shape;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // Without a further comma the word runs to the end of the text, and pos then lands one past
    // the size, which ends the loop.
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    std::string word = text.substr(pos, comma - pos);
    pos = comma + 1;
    // For a word of spaces only, npos erases it whole; npos + 1 on the next line then wraps to 0,
    // which is valid on an empty string.
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(' ') + 1);
    // "plain" resets nothing: "money-dollar,plain" keeps the dollar form.
    if (word.empty() || word == "plain") continue;
    if (word == "absolute-links") {
      shape.absolute_links = true;
      continue;
    }
    if (read_form(kEnvelopeNames, word, shape.envelope) || read_form(kNumberNames, word, shape.numbers) ||
        read_form(kMoneyNames, word, shape.money) || read_form(kMonthNames, word, shape.lease_months) ||
        read_form(kDateNames, word, shape.dates)) {
      continue;
    }
    throw std::invalid_argument("corvane-sim: unknown reply shape '" + word + "'");
  }
  return shape;
}

}  // namespace corvane::sim

namespace corvane::sim::detail {
namespace {

// The first endpoint name of the report `e` answers for.
const std::string& first_name(const EndpointInfo& e) {
  for (const auto& other : endpoint_catalogue()) {
    if (other.kind == e.kind && other.fallback_rank == 0) return other.name;
  }
  return e.name;
}

// The shape under the endpoint's name, else under its report's first name.
const ReplyShape* shape_under(const std::map<std::string, ReplyShape>& shapes, const EndpointInfo& e) {
  // The endpoint's own name goes first so that it can differ from the rest of its report. The
  // pointer returned leads into the map and is good only while that entry stays.
  for (const std::string* key : {&e.name, &first_name(e)}) {
    const auto it = shapes.find(*key);
    if (it != shapes.end()) return &it->second;
  }
  return nullptr;
}

// Throws std::invalid_argument for an unknown endpoint, and for a
// column-wise shape anywhere but the occupancy summary.
void check_shape(const std::string& endpoint, const ReplyShape& shape) {
  const EndpointInfo& e = known_endpoint(endpoint);
  if (shape.envelope == ReplyShape::Envelope::Columns && e.kind != ReportKind::OccupancySummary) {
    throw std::invalid_argument("corvane-sim: only the occupancy summary answers column-wise, not '" + endpoint + "'");
  }
}

// The shape a seed draws for an endpoint (the same for all its names).
ReplyShape drawn_shape(std::uint64_t seed, const EndpointInfo& e) {
  using S = ReplyShape;
  const std::uint64_t h = hash3(seed, 0x5E, fnv1a(first_name(e)));
  S shape;
  // The column form has the highest value, 5, so a modulus of 5 keeps it from other reports.
  const std::uint64_t envelopes = e.kind == ReportKind::OccupancySummary ? 6 : 5;
  shape.envelope = static_cast<S::Envelope>(h % envelopes);
  // Each field reads the hash from another bit on: h = 0x123456 gives links from bit 8 (0),
  // numbers 0x123 % 3 = 0, money 0x12 % 4 = 2 and months 1. Dates are not drawn and keep their
  // default.
  shape.absolute_links = ((h >> 8) & 1u) != 0;
  shape.numbers = static_cast<S::Numbers>((h >> 12) % 3);
  shape.money = static_cast<S::Money>((h >> 16) % 4);
  shape.lease_months = static_cast<S::LeaseMonths>((h >> 20) % 8);
  return shape;
}

}  // namespace

ReplyShapes::ReplyShapes(const SimOptions& options) : opt_(options) {
  for (const auto& [name, shape] : opt_.reply_shapes) check_shape(name, shape);
}

void ReplyShapes::set(const std::string& endpoint, const ReplyShape& shape) {
  // Checked before the lock, so a rejected shape leaves the map untouched.
  check_shape(endpoint, shape);
  std::lock_guard lock(mu_);
  set_[endpoint] = shape;
}

void ReplyShapes::clear() {
  std::lock_guard lock(mu_);
  set_.clear();
}

ReplyShape ReplyShapes::of(const EndpointInfo& e) const {
  {
    std::lock_guard lock(mu_);
    // The shape is copied while the lock is held; afterwards set() or clear() may change the
    // entry.
    if (const ReplyShape* s = shape_under(set_, e)) return *s;
  }
  if (const ReplyShape* s = shape_under(opt_.reply_shapes, e)) return *s;
  // Seed 0 means no draw.
  if (opt_.shape_seed != 0) return drawn_shape(opt_.shape_seed, e);
  ReplyShape plain;
  const auto& bare = opt_.bare_array_endpoints;
  // Matched by the endpoint's own name only, and a positive page size keeps the plain envelope.
  if (std::find(bare.begin(), bare.end(), e.name) != bare.end() && page_size_for(opt_, e) <= 0) {
    plain.envelope = ReplyShape::Envelope::BareArray;
  }
  return plain;
}

}  // namespace corvane::sim::detail
