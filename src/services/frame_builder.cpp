// Builds a frame row by row from JSON objects, the way report pages
// arrive.
#include "services/report_frame.hpp"

#include <nlohmann/json.hpp>

#include "services/errors.hpp"

namespace corvane {

using namespace std::chrono;

// ---------------------------------------------------------------- FrameBuilder

ColumnBuilder& FrameBuilder::column_for(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it != index_.end()) return builders_[it->second];
  // Taken before the name is appended, so the stored index is the slot the new name and builder
  // are about to fill.
  index_.emplace(std::string(name), names_.size());
  names_.emplace_back(name);
  builders_.emplace_back();
  // A column first seen in the third row starts with two missing cells, keeping it level with the
  // others.
  builders_.back().push_missing_n(rows_);
  return builders_.back();
}

void FrameBuilder::add_object(const Json& object) {
  if (object.is_object()) {
    for (auto& [key, value] : object.items()) {
      ColumnBuilder& b = column_for(key);
      // With rows_ at 2, a size of 3 means this object has already filled the column.
      if (b.size() > rows_) continue;  // duplicate member: the first one wins
      b.push_value(value);
    }
  } else {
    column_for("value").push_value(object);
  }
  // Counted before padding, so columns this row left untouched come up one short and get a missing
  // cell.
  ++rows_;
  for (auto& b : builders_)
    if (b.size() < rows_) b.push_missing();
}

void FrameBuilder::add_rows(const Json& rows) {
  // A null reply adds no row, whereas a null inside an array becomes a row under "value".
  if (rows.is_null()) return;
  if (!rows.is_array()) {
    add_object(rows);
    return;
  }
  for (auto& r : rows) add_object(r);
}

void FrameBuilder::add_rows_text(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    add_page_text(text);
    return;
  }
  // Parsing without exceptions yields a discarded value on bad or blank text, reported below as
  // DecodeError.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) throw DecodeError("reply is not valid JSON");
  add_rows(value);
}

ReportFrame FrameBuilder::finish() {
  ReportFrame out;
  for (std::size_t i = 0; i < names_.size(); ++i) out.set(names_[i], builders_[i].finish());
  *this = FrameBuilder();
  return out;
}

}  // namespace corvane
