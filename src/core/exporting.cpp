/*
 * Turns table data into CSV text and makes the small decisions that surround an export. csv_encode
 * writes the column names and then the rows through append_record, which passes each field to
 * csv_field, so quoting is decided in one place. The heading, width, choice and extension
 * functions are independent of that path, keep no state and can be called in any order.
 */
#include "core/exporting.hpp"

#include <QChar>
#include <QString>

namespace corvane {

std::string csv_field(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Doubling happens while copying: the field a"b,c becomes "a""b,c".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {
// Fields are written as they come: a row shorter or longer than the header is neither padded nor
// cut.
void append_record(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += csv_field(fields[i]);
  }
  out += "\r\n";
}
}  // namespace

std::string csv_encode(const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  append_record(out, columns);
  for (const auto& row : rows) append_record(out, row);
  return out;
}

namespace {
// Words a heading writes in capitals (a word: letters between non-letters).
bool capitalised_word(QStringView word) {
  // Compared after column_heading has cased the word, so a new entry must be spelled with one
  // capital followed by small letters.
  return word == u"Noi" || word == u"Gl" || word == u"Id";
}
}  // namespace

std::string column_heading(std::string_view name) {
  QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  text.replace(QChar('_'), QChar(' '));
  text = text.trimmed();
  qsizetype word_start = 0;
  // Runs one step past the last character so that a word ending the text also reaches the capitals
  // check: in "unit id" (size 7) "Id" is recognised at i == 7.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool letter = i < text.size() && text.at(i).isLetter();
    if (letter) {
      const bool first = i == 0 || !text.at(i - 1).isLetter();
      if (first) word_start = i;
      text[i] = first ? text.at(i).toUpper() : text.at(i).toLower();
    } else if (i > 0 && text.at(i - 1).isLetter()) {
      if (capitalised_word(QStringView(text).mid(word_start, i - word_start)))
        for (qsizetype k = word_start; k < i; ++k) text[k] = text.at(k).toUpper();
    }
  }
  return text.toStdString();
}

int column_width_for(std::size_t column_count) { return column_count > 2 ? 140 : 160; }

ExportChoice choose_export(const std::optional<std::string>& state, bool has_table,
                           bool has_figure) {
  // A state naming something the view lacks falls through: "chart" with only a table still gives
  // Csv.
  if (state && *state == "table" && has_table) return ExportChoice::Csv;
  if (state && *state == "chart" && has_figure) return ExportChoice::Chart;
  if (has_table) return ExportChoice::Csv;
  if (has_figure) return ExportChoice::Chart;
  return ExportChoice::Nothing;
}

std::string file_extension_lower(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name that merely starts with a dot has no extension: ".csv" gives "", "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace corvane
