// Light and dark desktops: under either palette every text of the loaded
// window reads against what is behind it, as the window draws it: labels,
// buttons, boxes, the tab bars, the tables' headings and cells, and the
// charts' titles, ticks, legends and notes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/export_all.hpp"
#include "app/page_flow.hpp"
#include "app/theme_colors.hpp"
#include "support/app_fixture.hpp"
#include "support/sim_session.hpp"
#include "views/tabs.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

// One text as drawn: where it is in the window and what it is.
struct TextSpot {
  // In the window's coordinates, the same space in which text_contrast reads the grabbed picture.
  QRect rect;
  std::string what;
};

// The contrast of a text with what is behind it: the most common colour of
// its box is the background, the pixel that differs from it most is the
// text's own colour.
double text_contrast(const QImage& img, QRect r) {
  // Pixels outside the picture cannot be read, so the box is clipped first. A box wholly outside
  // has nothing to judge and gets 21, the highest ratio there is, so it passes.
  r = r.intersected(img.rect());
  if (r.isEmpty()) return 21.0;
  QHash<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[img.pixel(x, y)];
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  // 1.0 is the ratio of a colour with itself, so a box of a single colour, such as text painted in
  // its background's colour, scores 1.0 and fails. Taking the maximum ignores the softened edges
  // of glyphs: with 1700 white, 200 grey and 100 black pixels, white is the background and black
  // gives 21.
  double best = 1.0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    best = std::max(best, contrast_ratio(QColor(it.key()), QColor(background)));
  return best;
}

// Only the corner is translated, as the size is the same in both systems. mapTo requires window to
// be an ancestor of w.
QRect in_window(QWidget* w, const QRect& r, QWidget* window) {
  return QRect(w->mapTo(window, r.topLeft()), r.size());
}

// Falls back to the class name for widgets without an object name, and cuts the text at 40
// characters to keep failure messages short.
std::string name_of(QWidget* w, const QString& text) {
  return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
         " \"" + text.left(40).toStdString() + "\"";
}

// Every text the window shows now.
std::vector<TextSpot> texts_shown(QWidget* window) {
  std::vector<TextSpot> out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Widgets on a tab that is not current are not visible, so the caller has to select each page
    // before collecting its texts. Disabled widgets are left out and are not held to the contrast
    // limit.
    if (!w->isVisible() || !w->isEnabled()) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (!label->text().trimmed().isEmpty()) out.push_back({in_window(w, w->contentsRect(), window), name_of(w, label->text())});
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (!button->text().isEmpty()) out.push_back({in_window(w, w->rect(), window), name_of(w, button->text())});
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      out.push_back({in_window(w, w->rect(), window), name_of(w, combo->currentText())});
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (!edit->text().isEmpty()) out.push_back({in_window(w, w->rect(), window), name_of(w, edit->text())});
    } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < bar->count(); ++i)
        out.push_back({in_window(w, bar->tabRect(i), window), name_of(w, bar->tabText(i))});
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        // Section positions already include the horizontal scroll offset. Intersecting with the
        // viewport trims a heading that is partly scrolled away, so pixels of a neighbouring
        // widget are not counted as its own.
        const QRect section = QRect(header->sectionViewportPosition(i), 0, header->sectionSize(i), header->height())
                                  .intersected(header->viewport()->rect());
        if (section.isEmpty()) continue;
        out.push_back({in_window(header->viewport(), section, window), name_of(w, "heading " + QString::number(i))});
      }
    } else if (auto* tree = qobject_cast<QTreeView*>(w)) {
      QAbstractItemModel* model = tree->model();
      // At most the first three top-level rows are sampled. The null check comes first in the
      // condition, so a tree without a model is skipped.
      for (int row = 0; model != nullptr && row < std::min(model->rowCount(), 3); ++row)
        for (int col = 0; col < model->columnCount(); ++col) {
          const QModelIndex index = model->index(row, col);
          // An empty cell shows only its background, which would score 1.0 and be reported as
          // unreadable.
          if (model->data(index).toString().isEmpty()) continue;
          const QRect cell = tree->visualRect(index).intersected(tree->viewport()->rect());
          if (cell.isEmpty()) continue;  // scrolled out of sight
          out.push_back({in_window(tree->viewport(), cell, window), name_of(w, model->data(index).toString())});
        }
    } else if (auto* view = qobject_cast<QGraphicsView*>(w)) {
      // A chart: its title, tick labels, axis titles, legend and notes.
      for (QGraphicsItem* item : view->scene()->items()) {
        if (!item->isVisible()) continue;
        QString text;
        // Graphics items are not QObjects in general, so qobject_cast cannot be used here. The two
        // text classes are unrelated, so at most one of the casts succeeds.
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item)) text = t->toPlainText();
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item)) text = t->text();
        if (text.trimmed().isEmpty()) continue;
        // The scene rectangle becomes a polygon in the view, whose bounding box also holds for
        // rotated texts and a scaled view.
        const QRect r = view->mapFromScene(item->sceneBoundingRect()).boundingRect();
        out.push_back({in_window(view->viewport(), r, window), name_of(w, text)});
      }
    }
  }
  return out;
}

// The palette is given as a function and called in SetUp once the application exists, so no style
// is created while the cases are being registered.
struct PaletteCase {
  const char* name;
  QPalette (*palette)();
};

QPalette light_palette() {
  // The factory hands over ownership of the style; the palette is returned by value and outlives
  // it.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return fusion->standardPalette();
}

// Both palettes run against the one simulator started for the suite. The palette belongs to the
// whole application, so each test saves the current one, sets its own before any window is built,
// and puts the old one back for the tests that follow.
class DesktopPalette : public SimTest, public ::testing::WithParamInterface<PaletteCase> {
 public:
  static void SetUpTestSuite() { start_sim_on("2026-12-15", 4); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    saved_ = QApplication::palette();
    QApplication::setPalette(GetParam().palette());
    use_window_plan_tunables({2026, 12, 15, 9, 0, 0, 0});
  }
  void TearDown() override {
    QApplication::setPalette(saved_);
    SimTest::TearDown();
  }

  QPalette saved_;
};

// Loads the data once, then visits every top tab and its inner tabs, checking each page as it
// opens and again after each visible "Table View" button is pressed.
TEST_P(DesktopPalette, EveryTextOfTheLoadedWindowReads) {
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  App& window = run.app();
  // A fixed size decides which headings and cells are in view, and so what is checked.
  window.resize(1366, 768);
  window.show();
  testing::drain_events();
  QTabWidget* top = window.pages().nb_top();
  ASSERT_NE(top, nullptr);

  std::size_t checked = 0;
  auto check_page = [&](const std::string& page) {
    // Changing a tab or view leaves layout work in the event queue; it must run first, or the
    // boxes and the picture would not belong to the same state.
    testing::drain_events();
    // RGB32 has no varying alpha, so pixels of equal colour fall under one key when text_contrast
    // counts them.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const TextSpot& spot : texts_shown(&window)) {
      ++checked;
      // Expects rather than asserts, so one run reports every unreadable text and not just the
      // first.
      EXPECT_GE(text_contrast(shot, spot.rect), kReadableContrast) << page << ": " << spot.what;
    }
  };
  for (int i = 0; i < top->count(); ++i) {
    top->setCurrentIndex(i);
    QTabWidget* inner = top->widget(i)->findChild<QTabWidget*>();
    // A top tab without inner tabs counts as one page, and the loop then leaves the tab selection
    // alone.
    const int pages = inner != nullptr ? inner->count() : 1;
    for (int k = 0; k < pages; ++k) {
      if (inner != nullptr) inner->setCurrentIndex(k);
      const std::string page = top->tabText(i).toStdString() + (inner ? " / " + inner->tabText(k).toStdString() : "");
      check_page(page);
      // The same page as a table.
      QWidget* shown = inner != nullptr ? inner->currentWidget() : top->currentWidget();
      for (QPushButton* toggle : shown->findChildren<QPushButton*>()) {
        if (!toggle->isVisible() || toggle->text() != QStringLiteral("Table View")) continue;
        toggle->click();
        check_page(page + " (table)");
        // The second click returns to the chart, so the next button on the page is checked from
        // the same starting state.
        toggle->click();
      }
    }
  }
  // Guards against a walk that finds almost nothing and passes. The count includes repeats: the
  // top tab bar's labels are counted again at every check.
  EXPECT_GT(checked, 200u) << "the window shows fewer texts than expected";
}

// The accent colours of texts (FAQ questions, notes, hints) are shaded only
// where their background would swallow them.
TEST(ReadableColours, AreShadedOnlyWhereNeeded) {
  // The two ends of the scale: black on white gives (1 + 0.05) / (0 + 0.05) = 21, and a colour on
  // itself gives 1.
  EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(QColor("#777777"), QColor("#777777")), 1.0, 1e-9);
  const QPalette dark = dark_desktop_palette();
  EXPECT_TRUE(is_dark_palette(dark));
  EXPECT_FALSE(is_dark_palette(light_palette()));
  // kept says whether readable_on must return the colour untouched. The blue #375a7f has about
  // 7.2:1 on white and stays, but is changed on the dark base; #787878 on #efefef has only about
  // 3.8:1 and is changed on a light background too.
  const struct {
    const char* colour;
    QColor background;
    bool kept;
  } cases[] = {
      {"#375a7f", Qt::white, true},  {"#375a7f", dark.color(QPalette::Base), false},
      {"#8a1c1c", Qt::white, true},  {"#8a1c1c", dark.color(QPalette::Window), false},
      {"#787878", QColor("#efefef"), false}, {"#dddddd", dark.color(QPalette::Window), true},
  };
  for (const auto& c : cases) {
    const QColor got = readable_on(QColor(c.colour), c.background);
    // The limit must hold for kept and shaded colours alike; the next check then rules out shading
    // a colour that was already readable.
    EXPECT_GE(contrast_ratio(got, c.background), kReadableContrast) << c.colour;
    EXPECT_EQ(got == QColor(c.colour), c.kept) << c.colour << " on " << c.background.name().toStdString();
  }
}

// The last argument names the runs "light" and "dark" instead of numbering them; such names must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Palettes, DesktopPalette,
                         ::testing::Values(PaletteCase{"light", light_palette},
                                           PaletteCase{"dark", dark_desktop_palette}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
