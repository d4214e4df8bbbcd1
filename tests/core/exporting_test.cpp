// Export rules without widgets: CSV bytes, headings, export choice.
#include <gtest/gtest.h>

#include "core/exporting.hpp"

namespace corvane {
namespace {

// Checks the rules of an export as input and expected output: the CSV text, column headings and
// widths, the choice between CSV and chart, and the extension of the chosen file. The tests call
// free functions directly and share no state, so their order does not matter.
TEST(CsvEncode, QuotesOnlyWhatNeedsItAndEndsRecordsWithCrLf) {
  const std::vector<std::string> columns = {"property_name", "amount", "note"};
  // A comma, a quote, a CR or an LF puts a field in quotes, and quotes inside are doubled, so a
  // lone quote becomes four. A line break within a field stays as it is. "Café" goes out as UTF-8.
  const std::vector<std::vector<std::string>> rows = {
      {"Oak Court", "1,234", "He said \"hi\""},
      {"Elm", "", "line one\nline two"},
      {"cr\ronly", "\"", "plain"},
      {"Café", "-5", "x"}};
  EXPECT_EQ(csv_encode(columns, rows),
            "property_name,amount,note\r\n"
            "Oak Court,\"1,234\",\"He said \"\"hi\"\"\"\r\n"
            "Elm,,\"line one\nline two\"\r\n"
            "\"cr\ronly\",\"\"\"\",plain\r\n"
            "Caf\xC3\xA9,-5,x\r\n");
}

TEST(CsvEncode, HeaderOnlyWhenThereAreNoRows) {
  EXPECT_EQ(csv_encode({"a"}, {}), "a\r\n");
  // Blanks at the ends neither cause quoting nor get trimmed.
  EXPECT_EQ(csv_field(" spaced "), " spaced ");
}

TEST(ColumnHeading, TitleCasesAfterEveryNonLetter) {
  // Outer underscores vanish. A digit or an apostrophe starts a new word, as in "5Yr" and
  // "O'Neil", but "ß" counts as a letter, or the "e" after it would be a capital.
  const std::pair<const char*, const char*> cases[] = {
      {"occupancy_pct", "Occupancy Pct"}, {"days_to_move_in", "Days To Move In"},
      {"5yr_total", "5Yr Total"},         {"_leading_", "Leading"},
      {"NOI_per_DOOR", "NOI Per Door"},   {"o'neil", "O'Neil"},
      {"straße_nr", "Straße Nr"},         {"", ""}};
  for (const auto& [name, heading] : cases) EXPECT_EQ(column_heading(name), heading) << name;
}

// NOI, GL and ID are written as people write them, as whole words only.
TEST(ColumnHeading, KeepsTheCapitalsOfNoiGlAndId) {
  // A digit ends the word, so "id2" gives "ID2". A further letter does not, so "ids" gives "Ids"
  // and "idle" gives "Idle".
  const std::pair<const char*, const char*> cases[] = {
      {"noi_per_door", "NOI Per Door"}, {"noi", "NOI"},
      {"property_id", "Property ID"},   {"owner_id", "Owner ID"},
      {"gl_account", "GL Account"},     {"GL_code", "GL Code"},
      {"5yr_noi", "5Yr NOI"},           {"id", "ID"},
      {"idle_units", "Idle Units"},     {"noise_level", "Noise Level"},
      {"glass_id2", "Glass ID2"},       {"owner_ids", "Owner Ids"}};
  for (const auto& [name, heading] : cases) EXPECT_EQ(column_heading(name), heading) << name;
}

TEST(ColumnWidth, TwoColumnsAreWider) {
  // One column is as wide as two; the narrower width starts at three.
  EXPECT_EQ(column_width_for(1), 160);
  EXPECT_EQ(column_width_for(2), 160);
  EXPECT_EQ(column_width_for(3), 140);
}

TEST(ExportChoice, ModeFirstThenWhatExists) {
  struct Case {
    std::optional<std::string> state;
    bool table, figure;
    ExportChoice expected;
  };
  // The mode wins only if its content exists: "chart" without a figure gives CSV, and "table"
  // without a table gives the chart. No mode behaves like "table".
  const Case cases[] = {
      {"table", true, true, ExportChoice::Csv},      {"chart", true, true, ExportChoice::Chart},
      {"chart", true, false, ExportChoice::Csv},     {"table", false, true, ExportChoice::Chart},
      {std::nullopt, true, true, ExportChoice::Csv}, {std::nullopt, false, true, ExportChoice::Chart},
      {"chart", false, false, ExportChoice::Nothing}};
  for (const auto& c : cases) {
    EXPECT_EQ(choose_export(c.state, c.table, c.figure), c.expected)
        << c.state.value_or("none") << c.table << c.figure;
  }
}

TEST(FileExtension, LowerCaseWithoutTheDot) {
  EXPECT_EQ(file_extension_lower("/tmp/CHART.PNG"), "png");
  // The dot belongs to a folder, not to the file name.
  EXPECT_EQ(file_extension_lower("/tmp/a.b/chart"), "");
  EXPECT_EQ(file_extension_lower("report.Pdf"), "pdf");
  // A leading dot marks a hidden file and does not start an extension.
  EXPECT_EQ(file_extension_lower("/tmp/.hidden"), "");
}

}  // namespace
}  // namespace corvane
