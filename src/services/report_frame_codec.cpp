// Record layout (little-endian):
//   "CRF" 0x01, u64 rows, u64 columns, then per column:
//   u64 name length, name bytes, u8 storage type, and the type's cells:
//     Number  rows x f64 (bit patterns)
//     Int     rows x i64 values, rows x u8 present
//     Bool    rows x u8 (0 false, 1 true, 2 missing)
//     Text    rows x u8 present, u64 text bytes, rows+1 x u64 offsets, the bytes
//     Date    rows x i64 seconds, rows x u8 present
//     Mixed   per cell u8 kind and its value (f64, u8, text, i64, or a nested
//             value as CBOR text)
#include "services/report_frame_codec.hpp"

#include <set>

#include "services/byte_codec.hpp"
#include "services/errors.hpp"

namespace corvane {

namespace {

constexpr std::string_view kTag{"CRF\x01", 4};

constexpr std::uint8_t kBoolFalse = 0, kBoolTrue = 1, kBoolMissing = 2;

void put_cell(ByteWriter& w, const Cell& cell) {
  w.put(static_cast<std::uint8_t>(cell.kind()));
  switch (cell.kind()) {
    case CellKind::Missing: break;
    case CellKind::Bool: w.put<std::uint8_t>(cell.as_bool() ? 1 : 0); break;
    case CellKind::Number: w.put(cell.as_number()); break;
    case CellKind::Text: w.put_text(cell.as_text()); break;
    case CellKind::Date: w.put(cell.as_date().seconds); break;
    case CellKind::Json: {
      std::vector<std::uint8_t> cbor = Json::to_cbor(cell.as_json());
      w.put<std::uint64_t>(cbor.size());
      w.put_array(cbor);
      break;
    }
  }
}

Cell get_cell(ByteReader& r) {
  switch (static_cast<CellKind>(r.get<std::uint8_t>())) {
    case CellKind::Missing: return Cell();
    case CellKind::Bool: return Cell(r.get<std::uint8_t>() != 0);
    case CellKind::Number: return Cell(r.get<double>());
    case CellKind::Text: return Cell(r.get_text());
    case CellKind::Date: return Cell(Timestamp{r.get<std::int64_t>()});
    case CellKind::Json: {
      std::string_view cbor = r.get_text();
      Json value;
      try {
        value = Json::from_cbor(cbor.begin(), cbor.end());
      } catch (const Json::exception&) {
        r.fail();
      }
      return Cell(std::make_shared<const Json>(std::move(value)));
    }
  }
  r.fail();
}

void put_column(ByteWriter& w, const Column& c) {
  const std::size_t n = c.size();
  w.put(static_cast<std::uint8_t>(c.type()));
  switch (c.type()) {
    case ColumnType::Number: w.put_array(c.number_data()); break;
    case ColumnType::Int:
    case ColumnType::Date:
      w.put_array(c.int_data());
      w.put_array(c.valid_data());
      break;
    case ColumnType::Bool:
      for (std::size_t i = 0; i < n; ++i) {
        w.put(c.is_missing(i) ? kBoolMissing : (c.truthy(i) ? kBoolTrue : kBoolFalse));
      }
      break;
    case ColumnType::Text:
      w.put_array(c.valid_data());
      w.put<std::uint64_t>(c.char_data().size());
      w.put_array(c.offset_data());
      w.bytes().append(c.char_data());
      break;
    case ColumnType::Mixed:
      for (std::size_t i = 0; i < n; ++i) put_cell(w, c.cell(i));
      break;
  }
}

Column get_column(ByteReader& r, std::size_t n) {
  const auto type = static_cast<ColumnType>(r.get<std::uint8_t>());
  switch (type) {
    case ColumnType::Number: return Column::numbers(r.get_array<double>(n));
    case ColumnType::Int:
    case ColumnType::Date: {
      std::vector<std::int64_t> values = r.get_array<std::int64_t>(n);
      std::vector<std::uint8_t> valid = r.get_array<std::uint8_t>(n);
      if (type == ColumnType::Int) return Column::ints(std::move(values), std::move(valid));
      std::vector<std::optional<Timestamp>> dates(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (valid[i]) dates[i] = Timestamp{values[i]};
      }
      return Column::dates(dates);
    }
    case ColumnType::Bool: {
      std::vector<std::optional<bool>> values(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t v = r.get<std::uint8_t>();
        if (v > kBoolMissing) r.fail();
        if (v != kBoolMissing) values[i] = v == kBoolTrue;
      }
      return Column::bools(values);
    }
    case ColumnType::Text: {
      std::vector<std::uint8_t> valid = r.get_array<std::uint8_t>(n);
      const std::size_t chars = r.checked_count(r.get<std::uint64_t>(), 1);
      std::vector<std::uint64_t> offsets = r.get_array<std::uint64_t>(n + 1);
      std::string text(r.take(chars));
      try {
        return Column::text_parts(std::move(text), std::move(offsets), std::move(valid));
      } catch (const std::invalid_argument&) {
        r.fail();
      }
    }
    case ColumnType::Mixed: {
      std::vector<Cell> cells;
      cells.reserve(r.checked_count(n, 1));
      for (std::size_t i = 0; i < n; ++i) cells.push_back(get_cell(r));
      return Column::cells(std::move(cells));
    }
  }
  r.fail();
}

}  // namespace

std::string encode_report_frame(const ReportFrame& frame) {
  ByteWriter w;
  w.bytes().append(kTag);
  w.put<std::uint64_t>(frame.rows());
  w.put<std::uint64_t>(frame.cols());
  for (const std::string& name : frame.columns()) {
    w.put_text(name);
    put_column(w, frame.col(name));
  }
  return w.take();
}

ReportFrame decode_report_frame(std::string_view bytes) {
  ByteReader r(bytes);
  if (r.take(kTag.size()) != kTag) throw DecodeError("stored record is not a report frame of this version");
  const auto rows = r.get<std::uint64_t>();
  // Every column takes at least its name's length and a type byte.
  const std::size_t cols = r.checked_count(r.get<std::uint64_t>(), sizeof(std::uint64_t) + 1);
  // Every column of `rows` cells takes at least one byte per cell.
  if (cols != 0 && rows > r.left()) r.fail();
  if (cols == 0 && rows != 0) r.fail();
  ReportFrame frame;
  std::set<std::string, std::less<>> seen;
  for (std::size_t k = 0; k < cols; ++k) {
    std::string name(r.get_text());
    if (!seen.insert(name).second) throw DecodeError("stored report frame names a column twice");
    frame.set(name, get_column(r, static_cast<std::size_t>(rows)));
  }
  if (!r.at_end()) r.fail();
  return frame;
}

}  // namespace corvane
