/*
 * Reads an xlsx workbook from its zip archive into plain Book, Sheet, Cell and Chart values that
 * tests can query. read() loads the shared strings and styles first, then walks the workbook part
 * and follows relationship ids from sheet to drawing to chart. Parsing goes through walk(), which
 * streams one XML part and hands callbacks the stack of open elements, so that the same element
 * name can be told apart by where it sits. Shared strings, styles and relationship parts may be
 * absent; a missing sheet, drawing or chart part, or malformed XML, throws std::runtime_error.
 */
#include "xlsx/xlsx_reader.hpp"

#include <zip.h>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <memory>
#include <stdexcept>

namespace corvane::xlsx {
namespace {

using Zip = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// Keeps two cases apart: a part that is not in the archive gives nullopt, while one that is listed
// but can't be opened or read in full throws.
std::optional<QByteArray> read_part(zip_t* archive, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive, name.c_str(), 0, &st) != 0) return std::nullopt;
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive, name.c_str(), 0), &zip_fclose);
  if (!file) throw std::runtime_error("cannot open part " + name);
  QByteArray bytes(static_cast<qsizetype>(st.size), '\0');
  // zip_fread returns the byte count, or -1 on failure, so this one comparison catches both a
  // short read and an error.
  if (zip_fread(file.get(), bytes.data(), st.size) != static_cast<zip_int64_t>(st.size))
    throw std::runtime_error("cannot read part " + name);
  return bytes;
}

QByteArray need_part(zip_t* archive, const std::string& name) {
  auto bytes = read_part(archive, name);
  if (!bytes) throw std::runtime_error("the workbook has no part " + name);
  return *bytes;
}

// Compares local names, without the namespace prefix, so "id" also finds r:id. An absent attribute
// and an empty one both come back as "", which callers use to apply defaults.
std::string attr(const QXmlStreamReader& xml, const char* local_name) {
  for (const QXmlStreamAttribute& a : xml.attributes())
    if (a.name() == QLatin1String(local_name)) return a.value().toString().toStdString();
  return "";
}

// XML booleans may be spelled either way; an absent attribute counts as false.
bool flag(const QXmlStreamReader& xml, const char* local_name) {
  const std::string v = attr(xml, local_name);
  return v == "1" || v == "true";
}

void check(const QXmlStreamReader& xml, const std::string& part) {
  if (xml.hasError()) throw std::runtime_error(part + ": " + xml.errorString().toStdString());
}

// Keeps the trailing slash, so a file name can be appended directly: "xl/workbook.xml" gives
// "xl/", and a part at the root gives "".
std::string folder_of(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// `target` of a relationship of a part in `folder`, as a path in the zip.
std::string resolve(const std::string& folder, const std::string& target) {
  // A leading slash means the path starts at the zip root and folder is ignored. Otherwise
  // "../drawings/drawing1.xml" in "xl/worksheets/" becomes "xl/drawings/drawing1.xml" once the
  // ".." below has removed "worksheets".
  std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // At the last piece end equals the size, so start becomes size + 1 and the loop stops. For "a/b"
  // the starts are 0, 2 and then 4, past the size of 3.
  while (start <= joined.size()) {
    const auto end = std::min(joined.find('/', start), joined.size());
    const std::string piece = joined.substr(start, end - start);
    if (piece == "..") {
      // A ".." above the root is dropped, as there is nothing left to remove.
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Walks every element: `on_start` gets the reader at each element's start
// and the stack of open element names (innermost last), `on_text` each text
// with that stack.
template <class Start, class Text>
void walk(const QByteArray& bytes, const std::string& part, Start on_start, Text on_text) {
  QXmlStreamReader xml(bytes);
  std::vector<QString> stack;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      // Pushed before the callback, so on_start sees its own element as stack.back() and the
      // parent just below it.
      stack.push_back(xml.name().toString());
      on_start(xml, stack);
    } else if (xml.isEndElement()) {
      stack.pop_back();
    } else if (xml.isCharacters()) {
      // The text of one element can arrive in several calls, for instance around a CDATA section,
      // so cell values and shared strings are appended, not assigned.
      on_text(xml.text().toString(), stack);
    }
  }
  // The loop also ends on a parse error, so this tells a finished part from a broken one. By then
  // the callbacks have already run for what came before the error.
  check(xml, part);
}

const auto kNoText = [](const QString&, const std::vector<QString>&) {};

// Relationship id -> part path, for the part's relationships.
std::map<std::string, std::string> relationships(zip_t* archive, const std::string& part) {
  const std::string folder = folder_of(part);
  // The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels".
  const std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
  std::map<std::string, std::string> out;
  const auto bytes = read_part(archive, rels);
  if (!bytes) return out;
  walk(
      *bytes, rels,
      [&](const QXmlStreamReader& xml, const std::vector<QString>& stack) {
        if (stack.back() != QLatin1String("Relationship")) return;
        const std::string target = attr(xml, "Target");
        // An external target is not a path in the zip and is kept as written.
        out[attr(xml, "Id")] = attr(xml, "TargetMode") == "External" ? target : resolve(folder, target);
      },
      kNoText);
  return out;
}

bool inside(const std::vector<QString>& stack, const char* name) {
  for (const auto& s : stack)
    if (s == QLatin1String(name)) return true;
  return false;
}

std::vector<std::string> shared_strings(zip_t* archive) {
  std::vector<std::string> out;
  const auto bytes = read_part(archive, "xl/sharedStrings.xml");
  if (!bytes) return out;
  walk(
      *bytes, "xl/sharedStrings.xml",
      [&](const QXmlStreamReader& xml, const std::vector<QString>&) {
        // One entry per si element, even when it holds no text: cells refer to these strings by
        // position, so skipping one would shift the rest.
        if (xml.name() == QLatin1String("si")) out.emplace_back();
      },
      [&](const QString& text, const std::vector<QString>& stack) {
        // Rich text splits a string into runs with a t each, joined here: "Net " and "rent" give
        // "Net rent". The t inside rPh is a phonetic guide, not part of the text.
        if (!out.empty() && stack.back() == QLatin1String("t") && !inside(stack, "rPh"))
          out.back() += text.toStdString();
      });
  return out;
}

struct Style {
  std::string number_format;
  bool bold = false;
};

std::string builtin_format(int id) {
  static const std::map<int, std::string> formats = {
      {0, "General"},   {1, "0"},          {2, "0.00"},       {3, "#,##0"},     {4, "#,##0.00"},
      {9, "0%"},        {10, "0.00%"},     {11, "0.00E+00"},  {14, "mm-dd-yy"}, {15, "d-mmm-yy"},
      {16, "d-mmm"},    {17, "mmm-yy"},    {22, "m/d/yy h:mm"}, {49, "@"}};
  auto it = formats.find(id);
  // An id outside the table stays recognisable instead of failing: 37 gives "builtin 37".
  return it == formats.end() ? "builtin " + std::to_string(id) : it->second;
}

// Collects formats, fonts and cell formats separately and joins them after the walk. The position
// in the result is the index that a cell's s attribute refers to, so entries must keep the file's
// order. Without a styles part the list is empty and read_sheet uses its defaults.
std::vector<Style> styles(zip_t* archive) {
  std::map<int, std::string> formats;
  std::vector<bool> bold_fonts;
  std::vector<std::pair<int, int>> xfs;  // number format id, font id
  const auto bytes = read_part(archive, "xl/styles.xml");
  if (!bytes) return {};
  walk(
      *bytes, "xl/styles.xml",
      [&](const QXmlStreamReader& xml, const std::vector<QString>& stack) {
        const QString& name = stack.back();
        if (name == QLatin1String("numFmt")) {
          formats[std::stoi(attr(xml, "numFmtId"))] = attr(xml, "formatCode");
        } else if (name == QLatin1String("font") && inside(stack, "fonts")) {
          bold_fonts.push_back(false);
        } else if (name == QLatin1String("b") && inside(stack, "fonts") && !bold_fonts.empty()) {
          // A b element without val means bold: attr gives "", which differs from "0".
          bold_fonts.back() = attr(xml, "val") != "0";
        } else if (name == QLatin1String("xf") && inside(stack, "cellXfs")) {
          const std::string fmt = attr(xml, "numFmtId"), font = attr(xml, "fontId");
          xfs.push_back({fmt.empty() ? 0 : std::stoi(fmt), font.empty() ? 0 : std::stoi(font)});
        }
      },
      kNoText);
  std::vector<Style> out;
  for (const auto& [fmt, font] : xfs) {
    // A format defined in the workbook takes precedence over the built-in table.
    auto it = formats.find(fmt);
    out.push_back({it != formats.end() ? it->second : builtin_format(fmt),
                   font >= 0 && static_cast<std::size_t>(font) < bold_fonts.size() && bold_fonts[font]});
  }
  return out;
}

Chart read_chart(zip_t* archive, const std::string& part) {
  Chart chart;
  // Index of the latest axis started within plotArea, -1 before the first. Title text arrives
  // after its axis has opened, so the index tells which axis the title belongs to.
  int axis = -1;
  walk(
      need_part(archive, part), part,
      [&](const QXmlStreamReader& xml, const std::vector<QString>& stack) {
        const QString& name = stack.back();
        const QString parent = stack.size() > 1 ? stack[stack.size() - 2] : QString();
        // The first chart element in the plot area names the kind, so a bar chart combined with a
        // line chart is reported as "barChart".
        if (parent == QLatin1String("plotArea") && name.endsWith(QLatin1String("Chart")) && chart.kind.empty())
          chart.kind = name.toStdString();
        if (parent == QLatin1String("plotArea") && name.endsWith(QLatin1String("Ax"))) ++axis;
        if (name == QLatin1String("barDir")) chart.bar_dir = attr(xml, "val");
        if (name == QLatin1String("grouping") && chart.grouping.empty()) chart.grouping = attr(xml, "val");
        if (name == QLatin1String("ser")) chart.series.emplace_back();
        if (name == QLatin1String("symbol") && parent == QLatin1String("marker") && inside(stack, "ser") &&
            !chart.series.empty())
          chart.series.back().marker = attr(xml, "val");
      },
      [&](const QString& text, const std::vector<QString>& stack) {
        const std::string t = text.toStdString();
        // An f element holds a cell range, and the element around it tells its role. Scatter
        // charts use xVal and yVal where other kinds use cat and val, so both pairs fill the same
        // two fields.
        if (stack.back() == QLatin1String("f") && inside(stack, "ser") && !chart.series.empty()) {
          ChartSeries& s = chart.series.back();
          if (inside(stack, "tx")) s.name_ref = t;
          if (inside(stack, "cat") || inside(stack, "xVal")) s.category_ref = t;
          if (inside(stack, "val") || inside(stack, "yVal")) s.value_ref = t;
        }
        if (stack.back() == QLatin1String("t") && inside(stack, "title")) {
          // Axis titles lie inside plotArea and the chart's own title outside it. The first axis
          // in the file supplies x_title and later ones add to y_title.
          if (inside(stack, "plotArea")) {
            (axis == 0 ? chart.x_title : chart.y_title) += t;
          } else {
            chart.title += t;
          }
        }
      });
  return chart;
}

// Follows each chart reference in the drawing to its own part, so the result has the charts in the
// order the drawing lists them.
std::vector<Chart> read_drawing(zip_t* archive, const std::string& part) {
  const auto rels = relationships(archive, part);
  std::vector<Chart> out;
  walk(
      need_part(archive, part), part,
      [&](const QXmlStreamReader& xml, const std::vector<QString>& stack) {
        if (stack.back() != QLatin1String("chart")) return;
        auto it = rels.find(attr(xml, "id"));
        if (it == rels.end()) throw std::runtime_error(part + ": a chart without its part");
        out.push_back(read_chart(archive, it->second));
      },
      kNoText);
  return out;
}

Sheet read_sheet(zip_t* archive, const std::string& part, const std::vector<std::string>& strings,
                 const std::vector<Style>& style_list) {
  Sheet sheet;
  const auto rels = relationships(archive, part);
  std::string cell_ref;
  walk(
      need_part(archive, part), part,
      [&](const QXmlStreamReader& xml, const std::vector<QString>& stack) {
        const QString& name = stack.back();
        if (name == QLatin1String("outlinePr")) {
          // Absent means true: summary rows lie below their group unless the file says "0".
          sheet.summary_below = attr(xml, "summaryBelow") != "0";
        } else if (name == QLatin1String("pane")) {
          if (attr(xml, "state") == "frozen") sheet.frozen_top_left = attr(xml, "topLeftCell");
        } else if (name == QLatin1String("col")) {
          // One col element covers an inclusive range of columns: min 2 and max 4 give columns 2,
          // 3 and 4 the same width.
          for (int c = std::stoi(attr(xml, "min")); c <= std::stoi(attr(xml, "max")); ++c)
            sheet.column_widths[c] = std::stod(attr(xml, "width"));
        } else if (name == QLatin1String("row")) {
          Row row{attr(xml, "outlineLevel").empty() ? 0 : std::stoi(attr(xml, "outlineLevel")), flag(xml, "hidden"),
                  flag(xml, "collapsed")};
          // Only rows that differ from the defaults are stored, so a row missing from the map is
          // at outline level 0, visible and not collapsed.
          if (row.outline_level || row.hidden || row.collapsed) sheet.rows[std::stoi(attr(xml, "r"))] = row;
        } else if (name == QLatin1String("c")) {
          // Remembered beyond this callback, because the cell's text arrives in later on_text
          // calls.
          cell_ref = attr(xml, "r");
          Cell& cell = sheet.cells[cell_ref];
          cell.type = attr(xml, "t");
          const std::string s = attr(xml, "s");
          // A cell without s uses style 0, the first entry of cellXfs.
          const std::size_t index = s.empty() ? 0 : std::stoul(s);
          cell.number_format = index < style_list.size() ? style_list[index].number_format : "General";
          cell.bold = index < style_list.size() && style_list[index].bold;
        } else if (name == QLatin1String("autoFilter")) {
          sheet.autofilter = attr(xml, "ref");
        } else if (name == QLatin1String("hyperlink")) {
          // Links to places in the workbook carry a location; those without one are left out.
          if (!attr(xml, "location").empty()) sheet.internal_links[attr(xml, "ref")] = attr(xml, "location");
        } else if (name == QLatin1String("drawing")) {
          auto it = rels.find(attr(xml, "id"));
          if (it == rels.end()) throw std::runtime_error(part + ": a drawing without its part");
          sheet.charts = read_drawing(archive, it->second);
        }
      },
      [&](const QString& text, const std::vector<QString>& stack) {
        // cell_ref still names the last cell after that cell has closed, so the stack check keeps
        // later text, such as headers and footers, out of it.
        if (!inside(stack, "c") || cell_ref.empty()) return;
        Cell& cell = sheet.cells[cell_ref];
        // For a formula cell this takes the stored result; the formula itself, in f, is not read.
        if (stack.back() == QLatin1String("v")) cell.value += text.toStdString();
        if (stack.back() == QLatin1String("t") && inside(stack, "is")) cell.value += text.toStdString();
      });
  // Done after the walk, when the values are complete. A cell of type "s" holds an index as text:
  // "3" is replaced by strings[3], while its type stays "s".
  for (auto& [ref, cell] : sheet.cells) {
    if (cell.type != "s") continue;
    const std::size_t index = std::stoul(cell.value);
    if (index >= strings.size()) throw std::runtime_error(part + ": cell " + ref + " names no shared text");
    cell.value = strings[index];
  }
  return sheet;
}

}  // namespace

double Cell::number() const {
  if (!is_number()) throw std::runtime_error("not a number cell: " + value);
  return std::stod(value);
}

// Returns null for a cell the file doesn't store; at() is the variant that throws. The pointer
// refers into this sheet's map and is valid only while the sheet is.
const Cell* Sheet::cell(const std::string& ref) const {
  auto it = cells.find(ref);
  return it == cells.end() ? nullptr : &it->second;
}

const Cell& Sheet::at(const std::string& ref) const {
  const Cell* c = cell(ref);
  if (!c) throw std::out_of_range("sheet " + name + " has no cell " + ref);
  return *c;
}

std::vector<std::string> Book::sheet_names() const {
  std::vector<std::string> out;
  for (const auto& s : sheets) out.push_back(s.name);
  return out;
}

// Matches the exact name, including case. The pointer refers into the book and must not outlive
// it.
const Sheet* Book::sheet(const std::string& name) const {
  for (const auto& s : sheets)
    if (s.name == name) return &s;
  return nullptr;
}

Book read(const std::string& path) {
  int error = 0;
  // ZIP_CHECKCONS adds consistency checks, so a damaged archive is refused on opening. The
  // deleter, zip_discard, closes without writing anything back, also when a later step throws.
  Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
  if (!archive) throw std::runtime_error("not a zip file: " + path + " (libzip error " + std::to_string(error) + ")");
  // Both tables must be loaded before the walk below, since read_sheet resolves text and style
  // indexes against them.
  const auto strings = shared_strings(archive.get());
  const auto style_list = styles(archive.get());
  const auto rels = relationships(archive.get(), "xl/workbook.xml");
  Book book;
  walk(
      need_part(archive.get(), "xl/workbook.xml"), "xl/workbook.xml",
      [&](const QXmlStreamReader& xml, const std::vector<QString>& stack) {
        if (stack.back() != QLatin1String("sheet")) return;
        auto it = rels.find(attr(xml, "id"));
        if (it == rels.end()) throw std::runtime_error("a sheet without its part");
        Sheet sheet = read_sheet(archive.get(), it->second, strings, style_list);
        // The sheet's name is in the workbook part, not in the sheet's own, so read_sheet can't
        // set it and its errors name the part path instead.
        sheet.name = attr(xml, "name");
        book.sheets.push_back(std::move(sheet));
      },
      kNoText);
  return book;
}

}  // namespace corvane::xlsx
