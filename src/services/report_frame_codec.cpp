// Record layout (little-endian):
//   "CRF" 0x01, u64 rows, u64 columns, then per column:
//   u64 name length, name bytes, u8 storage type, and the type's cells:
//     Number  rows x f64 (bit patterns)
//     Int     rows x i64 values, rows x u8 present
//     Bool    rows x u8 (0 false, 1 true, 2 missing)
//     Text    u8 layout, then
//               plain: rows x u8 present, u64 text bytes, rows+1 x u64 offsets, the bytes
//               dictionary (repeated texts, as most report columns hold):
//                 rows x u8 present, u64 distinct texts, u64 their bytes,
//                 distinct+1 x u64 offsets, the bytes, rows x u32 text number
//     Date    rows x i64 seconds, rows x u8 present
//     Mixed   per cell u8 kind and its value (f64, u8, text, i64, or a nested
//             value as CBOR text)
#include "services/report_frame_codec.hpp"

#include <unordered_map>

#include "services/byte_codec.hpp"
#include "services/errors.hpp"

namespace corvane {

namespace {

constexpr std::string_view kTag{"CRF\x01", 4};

constexpr std::uint8_t kBoolFalse = 0, kBoolTrue = 1, kBoolMissing = 2;
constexpr std::uint8_t kTextPlain = 0, kTextDictionary = 1;

// The distinct texts of a column's rows (missing rows included: their bytes,
// normally none, are kept as they are), or absent when a dictionary would not
// make the record smaller.
struct TextDictionary {
  std::vector<std::uint64_t> offsets{0};
  std::string chars;
  std::vector<std::uint32_t> index;
};

std::optional<TextDictionary> text_dictionary(const Column& c) {
  const std::size_t n = c.size();
  const std::vector<std::uint64_t>& off = c.offset_data();
  const std::string& chars = c.char_data();
  // Plain: 8 bytes of offset a row. Dictionary: 4 bytes of number a row,
  // and each distinct text once with its offset.
  const std::size_t plain_bytes = 8 * n + chars.size();
  if (n >= UINT32_MAX) return std::nullopt;
  TextDictionary d;
  d.index.resize(n);
  std::unordered_map<std::string_view, std::uint32_t> seen;
  seen.reserve(std::min<std::size_t>(n, 1 << 16));
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view text(chars.data() + off[i], static_cast<std::size_t>(off[i + 1] - off[i]));
    auto [it, fresh] = seen.emplace(text, static_cast<std::uint32_t>(seen.size()));
    if (fresh) {
      d.chars.append(text);
      d.offsets.push_back(d.chars.size());
      if (8 * d.offsets.size() + d.chars.size() + 4 * n >= plain_bytes) return std::nullopt;
    }
    d.index[i] = it->second;
  }
  return d;
}

void put_cell(ByteWriter& w, const Cell& cell) {
  w.put(static_cast<std::uint8_t>(cell.kind()));
  switch (cell.kind()) {
    case CellKind::Missing: break;
    case CellKind::Bool: w.put<std::uint8_t>(cell.as_bool() ? 1 : 0); break;
    case CellKind::Number: w.put(cell.as_number()); break;
    case CellKind::Text: w.put_text(cell.as_text()); break;
    case CellKind::Date: w.put(cell.as_date().seconds); break;
    case CellKind::Json: {
      std::string cbor;
      Json::to_cbor(cell.as_json(), cbor);
      w.put_text(cbor);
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
      if (std::optional<TextDictionary> d = text_dictionary(c)) {
        w.put(kTextDictionary);
        w.put_array(c.valid_data());
        w.put<std::uint64_t>(d->offsets.size() - 1);
        w.put<std::uint64_t>(d->chars.size());
        w.put_array(d->offsets);
        w.bytes().append(d->chars);
        w.put_array(d->index);
      } else {
        w.put(kTextPlain);
        w.put_array(c.valid_data());
        w.put<std::uint64_t>(c.char_data().size());
        w.put_array(c.offset_data());
        w.bytes().append(c.char_data());
      }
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
      const auto layout = r.get<std::uint8_t>();
      if (layout != kTextPlain && layout != kTextDictionary) r.fail();
      std::vector<std::uint8_t> valid = r.get_array<std::uint8_t>(n);
      std::string text;
      std::vector<std::uint64_t> offsets;
      if (layout == kTextPlain) {
        const std::size_t chars = r.checked_count(r.get<std::uint64_t>(), 1);
        offsets = r.get_array<std::uint64_t>(n + 1);
        text = std::string(r.take(chars));
      } else {
        const std::size_t distinct = r.checked_count(r.get<std::uint64_t>(), sizeof(std::uint64_t));
        const std::size_t chars = r.checked_count(r.get<std::uint64_t>(), 1);
        const std::vector<std::uint64_t> dict_offsets = r.get_array<std::uint64_t>(distinct + 1);
        const std::string_view dict = r.take(chars);
        if (dict_offsets.front() != 0 || dict_offsets.back() != chars) r.fail();
        for (std::size_t k = 0; k < distinct; ++k) {
          if (dict_offsets[k + 1] < dict_offsets[k]) r.fail();
        }
        const std::vector<std::uint32_t> index = r.get_array<std::uint32_t>(n);
        std::uint64_t total = 0;
        for (std::uint32_t k : index) {
          if (k >= distinct) r.fail();
          total += dict_offsets[k + 1] - dict_offsets[k];
        }
        if (total > (std::uint64_t{1} << 40)) r.fail();
        text.reserve(static_cast<std::size_t>(total));
        offsets.reserve(n + 1);
        offsets.push_back(0);
        for (std::uint32_t k : index) {
          text.append(dict.substr(dict_offsets[k], dict_offsets[k + 1] - dict_offsets[k]));
          offsets.push_back(text.size());
        }
      }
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
  for (std::size_t k = 0; k < cols; ++k) {
    std::string name(r.get_text());
    if (frame.has(name)) throw DecodeError("stored report frame names a column twice");
    frame.set(name, get_column(r, static_cast<std::size_t>(rows)));
  }
  if (!r.at_end()) r.fail();
  return frame;
}

}  // namespace corvane
