// corvane-screenshots [OPTIONS] DIR: loads the demo portfolio the way the
// automatic run does, then saves one PNG of the window per tab and per inner
// page into DIR (docs/screenshots/ in the repository; scripts/screenshots
// runs it).
//
// Options for the desktops a user may have:
//   --scale N        a device pixel ratio of N (QT_SCALE_FACTOR): the image
//                    holds N times the pixels of the window's size
//   --dark           the dark desktop palette
//   --size WxH       the window's size (default 1400x900)
//   --only TAB[/PAGE] only that tab (and inner page), e.g. "Occupancy/Weekly"
//   --prefix TEXT    file names begin with TEXT instead of the tab's number
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "app/page_flow.hpp"
#include "app/theme_colors.hpp"
#include "services/http_transport.hpp"
#include "views/login/demo_mode.hpp"
#include "views/tabs.hpp"

namespace {

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
}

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
  int width = 1400;
  int height = 900;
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

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: corvane-screenshots [--scale N] [--dark] [--size WxH] [--only TAB[/PAGE]] [--prefix TEXT] DIR\n");
    return 2;
  }
  const Options& o = *options;
  std::filesystem::create_directories(o.dir);
  // Read when the application starts.
  if (!o.scale.empty()) qputenv("QT_SCALE_FACTOR", QByteArray::fromStdString(o.scale));
  corvane::http_global_init();
  QApplication qapp(argc, argv);
  if (o.dark) QApplication::setPalette(corvane::dark_desktop_palette());
  std::unique_ptr<corvane::DemoSession> demo = corvane::DemoSession::start({});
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
  bool ok = true;
  int saved = 0;
  for (int i = 0; i < top->count(); ++i) {
    if (!o.only_tab.empty() && top->tabText(i).toStdString() != o.only_tab) continue;
    top->setCurrentIndex(i);
    settle(800);
    const std::string tab = slug(top->tabText(i));
    const std::string stem = o.prefix ? *o.prefix + tab : std::to_string(i + 1) + "-" + tab;
    // The first inner notebook of the tab, if it has one.
    QTabWidget* inner = top->widget(i)->findChild<QTabWidget*>();
    if (inner == nullptr || inner->count() == 0) {
      ok = save(window, o.dir / (stem + ".png")) && ok;
      ++saved;
      continue;
    }
    for (int k = 0; k < inner->count(); ++k) {
      if (!o.only_page.empty() && inner->tabText(k).toStdString() != o.only_page) continue;
      inner->setCurrentIndex(k);
      settle(800);
      const std::string page = o.prefix && !o.only_page.empty() ? "" : "-" + std::to_string(k + 1);
      ok = save(window, o.dir / (stem + page + "-" + slug(inner->tabText(k)) + ".png")) && ok;
      ++saved;
    }
  }
  if (saved == 0) {
    std::fprintf(stderr, "corvane-screenshots: no page matches --only %s/%s\n", o.only_tab.c_str(), o.only_page.c_str());
    ok = false;
  }
  std::fflush(nullptr);
  std::quick_exit(ok ? 0 : 1);
}
