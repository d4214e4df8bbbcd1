// What a desktop user expects of the window: plain-text boxes, a window
// icon in every build, save dialogs that open in a sensible folder, Ctrl+C
// in tables, a status line that never widens the window and a footer notice
// that stays true.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/dialogs.hpp"
#include "app/elided_label.hpp"
#include "app/export_manager.hpp"
#include "app/geometry.hpp"
#include "support/app_fixture.hpp"
#include "config/tunables.hpp"

namespace corvane {
namespace {

using testing::AppHarness;
using testing::drain_events;

// A table with rows in the Occupancy tab of a signed-in window.
struct TableHarness : AppHarness {
  TableHarness() {
    app->pages()._open_main_page();
    view = new QWidget(app->pages().tab_frame("Occupancy"));
    app->pages().tab_frame("Occupancy")->layout()->addWidget(view);
    new QVBoxLayout(view);
    tree = app->exporter().make_tree(view, {"date", "occupancy_pct"}, "top");
    figure = ChartFigure::create(view);
    app->runner()._fill_tree(tree, {{{"date", "2026-01-31"}, {"occupancy_pct", "97.5%"}},
                           {{"date", "2026-02-28"}, {"occupancy_pct", "98.0%"}},
                           {{"date", "2026-03-31"}, {"occupancy_pct", "96.2%"}}});
    drain_events();
  }
  QWidget* view = nullptr;
  TreeTable* tree = nullptr;
  ChartFigure* figure = nullptr;
};

TEST(Desktop, BoxesShowTheirTextAsPlainText) {
  testing::qt_app();
  auto dialogs = make_qt_dialogs(nullptr);
  const std::string html = "<html><body><h1>403 Forbidden</h1></body></html>";
  Qt::TextFormat format = Qt::AutoText;
  QString shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      format = box->textFormat();
      shown = box->text();
      box->accept();
    }
  });
  closer.start(5);
  dialogs->error("Error (Monthly)", html);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown.toStdString(), html);
}

// The toolkit's own save dialog opens in the folder asked for and answers
// with the file there.
TEST(Desktop, TheSaveDialogOpensInTheFolderItIsGiven) {
  testing::qt_app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto dialogs = make_qt_dialogs(nullptr);
  SaveFileRequest request;
  request.title = "Export";
  request.default_extension = ".csv";
  request.initial_file = "monthly_2026.csv";
  request.initial_dir = dir.path().toStdString();
  request.file_types = {{"CSV", "*.csv"}};
  QString opened_in;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      opened_in = dialog->directory().absolutePath();
      static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    }
  });
  closer.start(5);
  const std::optional<std::string> path = dialogs->save_file(request);
  const QString folder = QFileInfo(dir.path()).canonicalFilePath();
  EXPECT_EQ(QFileInfo(opened_in).canonicalFilePath(), folder);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(QFileInfo(QFileInfo(QString::fromStdString(*path)).absolutePath()).canonicalFilePath(), folder);
  EXPECT_EQ(QFileInfo(QString::fromStdString(*path)).fileName().toStdString(), "monthly_2026.csv");
}

TEST(Desktop, EveryBuildHasTheWindowIcon) {
  AppHarness h;
  EXPECT_FALSE(h.app->windowIcon().isNull());
  EXPECT_FALSE(h.app->windowIcon().availableSizes().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral(":/assets/images/Corvane.png")));
}

TEST(Desktop, SaveDialogsOpenInTheLastExportFolderElseDocuments) {
  TableHarness h;
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty() || !QFileInfo(documents).isDir()) documents = QDir::homePath();

  h.app->exporter().export_tree_to_csv(h.tree, "monthly_2026.csv");  // cancelled
  ASSERT_EQ(h.dialogs->save_requests.size(), 1u);
  EXPECT_EQ(h.dialogs->save_requests[0].initial_dir, documents.toStdString());
  EXPECT_NE(h.dialogs->save_requests[0].initial_dir, QDir::currentPath().toStdString());

  QTemporaryDir dir;
  h.dialogs->save_answers.push_back(dir.filePath(QStringLiteral("monthly_2026.csv")).toStdString());
  h.app->exporter().export_tree_to_csv(h.tree, "monthly_2026.csv");
  h.app->exporter().export_chart(h.figure, "monthly_2026.png");  // cancelled
  ASSERT_EQ(h.dialogs->save_requests.size(), 3u);
  EXPECT_EQ(h.dialogs->save_requests[2].initial_dir, QDir(dir.path()).absolutePath().toStdString());
}

TEST(Desktop, CtrlCCopiesTheSelectedRowsWithHeadings) {
  TableHarness h;
  QApplication::clipboard()->clear();
  h.tree->select_row(0);
  h.tree->select_row(2);
  QTest::keyClick(h.tree, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Date\tOccupancy Pct\n2026-01-31\t97.5%\n2026-03-31\t96.2%\n");

  // A tab or line break inside a cell does not split the row.
  h.tree->set_rows({{{"date", "2026-01-31"}, {"occupancy_pct", "97.5%"}},
                    {{"date", "2026-02-28\tnote\nmore"}, {"occupancy_pct", "98.0%"}}});
  h.tree->select_row(1);
  QTest::keyClick(h.tree, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Date\tOccupancy Pct\n2026-02-28 note more\t98.0%\n");

  h.tree->clearSelection();
  QApplication::clipboard()->setText(QStringLiteral("unchanged"));
  QTest::keyClick(h.tree, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "unchanged");
}

// On the main page, where the status line shows (the sign-in page keeps
// the window at its own fixed width).
TEST(Desktop, LongStatusTextsAreCutNotWideningTheWindow) {
  AppHarness h;
  App& app = *h.app;
  app.show();
  app.pages()._open_main_page();
  drain_events();
  app.resize(app.minimumWidth(), app.height());
  drain_events();
  const int min_width = app.minimumSizeHint().width();
  const std::string text = "Weekly temporarily unavailable (HTTP 503). Retrying in 60 seconds" + std::string(400, '.');
  app.status_line()._set_status_now(text);
  drain_events();
  EXPECT_EQ(app.minimumSizeHint().width(), min_width);
  EXPECT_EQ(app.width(), app.minimumWidth());
  EXPECT_EQ(app.status_line().var_status(), text);
  auto* label = dynamic_cast<ElidedLabel*>(app.status_line().lbl_status());
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->shown_text().endsWith(QChar(0x2026))) << label->shown_text().toStdString();
  EXPECT_EQ(label->tooltip_text().toStdString(), text);

  // A short text on a window of ordinary width shows whole, without a tooltip.
  app.resize(std::max(1200, app.minimumWidth() + 400), app.height());
  app.status_line()._set_status_now("Ready.");
  drain_events();
  EXPECT_EQ(label->shown_text().toStdString(), "Ready.");
  EXPECT_TRUE(label->tooltip_text().isEmpty());
}

// Widgets side by side in a row of the page that overlap one another:
// "A | B" for each pair, empty when none do.
std::vector<std::string> overlaps_in_rows(QWidget* page) {
  std::vector<std::string> out;
  for (QHBoxLayout* row : page->findChildren<QHBoxLayout*>()) {
    QWidget* host = row->parentWidget();
    if (host == nullptr || !host->isVisible()) continue;
    std::vector<QWidget*> shown;
    for (int i = 0; i < row->count(); ++i) {
      QWidget* w = row->itemAt(i)->widget();
      if (w != nullptr && w->isVisible()) shown.push_back(w);
    }
    for (std::size_t i = 1; i < shown.size(); ++i) {
      if (shown[i - 1]->geometry().right() >= shown[i]->geometry().left()) {
        const auto name = [](QWidget* w) {
          const QString text = w->property("text").toString();
          return (text.isEmpty() ? w->objectName() : text).toStdString();
        };
        out.push_back(name(shown[i - 1]) + " | " + name(shown[i]));
      }
    }
  }
  return out;
}

// At the window's narrowest, every page's control rows still fit: buttons,
// boxes and labels sit side by side, none drawn over another.
TEST(Desktop, ControlRowsFitTheNarrowestWindow) {
  AppHarness h;
  App& app = *h.app;
  app.show();
  app.pages()._open_main_page();
  app.pages()._ensure_tabs_built();
  drain_events();
  app.setWindowState(Qt::WindowNoState);
  app.resize(app.minimumWidth(), app.minimumHeight());
  drain_events();
  ASSERT_EQ(app.width(), kMainMinWidth);
  QTabWidget* top = app.pages().nb_top();
  ASSERT_NE(top, nullptr);
  // The report buttons sit in the tab bar, beside the last tab, the PDF one
  // first.
  QTabBar* bar = top->tabBar();
  int left_of = bar->tabRect(bar->count() - 1).right();
  for (QPushButton* report : {app.pages().btn_export_report(), app.pages().btn_export_report_xlsx()}) {
    ASSERT_NE(report, nullptr);
    const QRect button = report->geometry();
    EXPECT_EQ(report->parentWidget(), bar);
    EXPECT_TRUE(bar->rect().contains(button)) << bar->width() << " " << button.right();
    EXPECT_GT(button.left(), left_of) << report->text().toStdString();
    left_of = button.right();
  }
  for (int t = 0; t < top->count(); ++t) {
    top->setCurrentIndex(t);
    drain_events();
    const QList<QTabWidget*> inner = top->widget(t)->findChildren<QTabWidget*>();
    const int pages = inner.empty() ? 1 : inner.front()->count();
    for (int p = 0; p < pages; ++p) {
      if (!inner.empty()) inner.front()->setCurrentIndex(p);
      drain_events();
      const std::string where = top->tabText(t).toStdString() +
                                (inner.empty() ? "" : " / " + inner.front()->tabText(p).toStdString());
      EXPECT_EQ(overlaps_in_rows(top->widget(t)), std::vector<std::string>{}) << where;
    }
  }
}

// "Remember me" keeps credentials in the keychain: the notice says so.
TEST(Desktop, TheFooterNoticeMentionsTheKeychain) {
  AppHarness h;
  const std::string notice = h.app->status_line().lbl_footer()->text().toStdString();
  EXPECT_EQ(notice, tunables().settings.product_notice);
  EXPECT_NE(notice.find("keychain"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("nothing is stored"), std::string::npos) << notice;
}

}  // namespace
}  // namespace corvane
