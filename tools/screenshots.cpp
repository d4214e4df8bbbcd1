// corvane-screenshots [OPTIONS] DIR: loads the demo portfolio the way the
// automatic run does, then saves one PNG of the window per tab and per inner
// page into DIR (docs/screenshots/ in the repository; scripts/screenshots
// runs it).
//
// Options for the desktops a user may have:
//   --scale N        a device pixel ratio of N (QT_SCALE_FACTOR): the image
//                    holds N times the pixels of the window's size
//   --dark           the dark desktop palette
//   --size WxH       the window's size (default 1366x768)
//   --only TAB[/PAGE] only that tab (and inner page), e.g. "Occupancy/Weekly"
//   --prefix TEXT    file names begin with TEXT instead of the tab's number
//   --loading        one image of the page during the automatic run, at the
//                    production pacing, once the Weekly Occupancy stage has
//                    begun and the status line says how long is left (the
//                    first page unless --only names another)
//   --table          each page in its table view ("Table View" pressed)
//   --choose TEXT    on each page, the choice TEXT picked in the first shown
//                    box that offers it (e.g. "By Property Owner"); repeatable
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "app/page_flow.hpp"
#include "app/status_line.hpp"
#include "app/theme_colors.hpp"
#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "core/update_check.hpp"
#include "services/http_transport.hpp"
#include "views/login/demo_mode.hpp"
#include "views/tabs.hpp"

namespace {

// Keeps the event loop turning for at least ms milliseconds, so timers, layout and repaints still
// run while waiting; a plain sleep would leave the window unpainted. The short sleep keeps the
// loop from spinning a core.
void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
}

// Lowercases letters and digits and folds each run of other characters into one dash, with none at
// either end: "Risk & Return" becomes "risk-return". Text with no letters or digits gives an empty
// string.
std::string slug(const QString& text) {
  std::string out;
  for (QChar c : text) {
    if (c.isLetterOrNumber()) {
      out.push_back(static_cast<char>(c.toLower().toLatin1()));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

bool save(QWidget& window, const std::filesystem::path& path) {
  const bool ok = window.grab().save(QString::fromStdString(path.string()), "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.string().c_str());
  return ok;
}

struct Options {
  std::filesystem::path dir;
  std::string scale;
  bool dark = false;
  int width = 1366;
  int height = 768;
  bool loading = false;
  bool table = false;
  std::vector<std::string> choices;
  std::string only_tab;
  std::string only_page;
  std::optional<std::string> prefix;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--dark") {
      o.dark = true;
    } else if (a == "--loading") {
      o.loading = true;
    } else if (a == "--table") {
      o.table = true;
    } else if (a == "--choose" && has_value) {
      o.choices.emplace_back(argv[++i]);
    } else if (a == "--scale" && has_value) {
      o.scale = argv[++i];
    } else if (a == "--size" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) return std::nullopt;
    } else if (a == "--only" && has_value) {
      const std::string v = argv[++i];
      const auto slash = v.find('/');
      o.only_tab = v.substr(0, slash);
      if (slash != std::string::npos) o.only_page = v.substr(slash + 1);
    } else if (a == "--prefix" && has_value) {
      o.prefix = argv[++i];
    } else if (!a.starts_with("--") && o.dir.empty()) {
      o.dir = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.dir.empty()) return std::nullopt;
  return o;
}

// The update manifests' key the demo has set, read as the program reads it.
void use_update_key() {
  corvane::Tunables t = corvane::tunables();
  t.settings.update_public_key = corvane::load_update_public_key_text({});
  corvane::set_tunables(std::move(t));
}

// One image to save: a top tab, its inner page (-1: a tab without one) and
// the file's name.
struct Shot {
  int tab = 0;
  int page = -1;
  std::string file;
};

// The pages --only selects (all without it), in the window's order.
std::vector<Shot> shots(QTabWidget& top, const Options& o) {
  std::vector<Shot> out;
  for (int i = 0; i < top.count(); ++i) {
    if (!o.only_tab.empty() && top.tabText(i).toStdString() != o.only_tab) continue;
    const std::string tab = slug(top.tabText(i));
    const std::string stem = o.prefix ? *o.prefix + tab : std::to_string(i + 1) + "-" + tab;
    // The first inner notebook of the tab, if it has one.
    QTabWidget* inner = top.widget(i)->findChild<QTabWidget*>();
    if (inner == nullptr || inner->count() == 0) {
      out.push_back({i, -1, stem + ".png"});
      continue;
    }
    for (int k = 0; k < inner->count(); ++k) {
      if (!o.only_page.empty() && inner->tabText(k).toStdString() != o.only_page) continue;
      const std::string page = o.prefix && !o.only_page.empty() ? "" : "-" + std::to_string(k + 1);
      out.push_back({i, k, stem + page + "-" + slug(inner->tabText(k)) + ".png"});
    }
  }
  return out;
}

void show_inner_page(QTabWidget& top, const Shot& shot) {
  if (shot.page < 0) return;
  if (auto* inner = top.widget(shot.tab)->findChild<QTabWidget*>()) inner->setCurrentIndex(shot.page);
}

// The page as --table and --choose ask: its table shown, then each choice
// picked as a user picks it. False when a choice is offered nowhere shown.
bool set_up_page(QWidget& window, const Options& o) {
  if (o.table) {
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
      if (b->isVisible() && b->text() == QStringLiteral("Table View")) {
        b->click();
        break;
      }
    }
    settle(800);
  }
  for (const std::string& choice : o.choices) {
    const QString text = QString::fromStdString(choice);
    QComboBox* box = nullptr;
    for (QComboBox* c : window.findChildren<QComboBox*>()) {
      if (c->isVisible() && c->findText(text) >= 0) {
        box = c;
        break;
      }
    }
    if (box == nullptr) {
      std::fprintf(stderr, "corvane-screenshots: no box on the page offers \"%s\"\n", choice.c_str());
      return false;
    }
    const int index = box->findText(text);
    box->setCurrentIndex(index);
    emit box->activated(index);
    emit box->textActivated(text);
    settle(1500);
  }
  return true;
}

int no_page_matches(const Options& o) {
  std::fprintf(stderr, "corvane-screenshots: no page matches --only %s/%s\n", o.only_tab.c_str(), o.only_page.c_str());
  return 1;
}

// The window while the automatic run loads, at the production pacing: saved
// a few requests into the Weekly Occupancy stage (the earlier views drawn),
// once the status line gives the time left. The process ends there.
int save_while_loading(const Options& o) {
  corvane::DemoOptions production;
  production.pace_seconds = corvane::PACE_SECONDS;
  std::unique_ptr<corvane::DemoSession> demo = corvane::DemoSession::start(production);
  use_update_key();
  corvane::ExportAllRun run(demo->credentials(), corvane::make_tabs);
  corvane::App& window = run.app();
  QElapsedTimer since_weekly;
  run.set_progress([&since_weekly](const std::string& line) {
    if (!since_weekly.isValid() && line.find(": Weekly Occupancy (") != std::string::npos) since_weekly.start();
  });
  QElapsedTimer since_shown;
  std::optional<Shot> shot;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QTabWidget* top = window.pages().nb_top();
    if (!shot) {
      const QString status = window.status_line().lbl_status()->text();
      if (top == nullptr || !since_weekly.isValid() || since_weekly.elapsed() < 5000 ||
          !status.contains(QStringLiteral("min left")))
        return;
      const std::vector<Shot> found = shots(*top, o);
      if (found.empty()) std::quick_exit(no_page_matches(o));
      shot = found.front();
      window.resize(o.width, o.height);
      top->setCurrentIndex(shot->tab);
      show_inner_page(*top, *shot);
      since_shown.start();
      return;
    }
    if (since_shown.elapsed() < 1500) return;
    const bool ok = save(window, o.dir / shot->file);
    std::fflush(nullptr);
    std::quick_exit(ok ? 0 : 1);
  });
  poll.start(100);
  run.run_plan();
  std::fprintf(stderr, "corvane-screenshots: the automatic run ended before the Weekly Occupancy stage showed its time left\n");
  std::fflush(nullptr);
  std::quick_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: corvane-screenshots [--scale N] [--dark] [--size WxH] [--only TAB[/PAGE]] [--prefix TEXT] "
                 "[--loading] [--table] [--choose TEXT]... DIR\n");
    return 2;
  }
  const Options& o = *options;
  std::filesystem::create_directories(o.dir);
  // Read when the application starts.
  if (!o.scale.empty()) qputenv("QT_SCALE_FACTOR", QByteArray::fromStdString(o.scale));
  corvane::http_global_init();
  QApplication qapp(argc, argv);
  if (o.dark) QApplication::setPalette(corvane::dark_desktop_palette());
  if (o.loading) return save_while_loading(o);
  std::unique_ptr<corvane::DemoSession> demo = corvane::DemoSession::start({});
  use_update_key();
  corvane::ExportAllRun run(demo->credentials(), corvane::make_tabs);
  if (!run.run_plan()) {
    for (const std::string& f : run.failures()) std::fprintf(stderr, "corvane-screenshots: %s\n", f.c_str());
  }
  corvane::App& window = run.app();
  window.resize(o.width, o.height);
  window.show();
  settle(1500);
  QTabWidget* top = window.pages().nb_top();
  if (top == nullptr) {
    std::fprintf(stderr, "corvane-screenshots: the main page did not open\n");
    return 1;
  }
  const std::vector<Shot> all = shots(*top, o);
  if (all.empty()) return no_page_matches(o);
  bool ok = true;
  int shown_tab = -1;
  for (const Shot& shot : all) {
    if (shot.tab != shown_tab) {
      top->setCurrentIndex(shot.tab);
      shown_tab = shot.tab;
      settle(800);
    }
    if (shot.page >= 0) {
      show_inner_page(*top, shot);
      settle(800);
    }
    if (!set_up_page(window, o)) {
      ok = false;
      continue;
    }
    ok = save(window, o.dir / shot.file) && ok;
  }
  std::fflush(nullptr);
  std::quick_exit(ok ? 0 : 1);
}
