// corvane-screenshots DIR: loads the demo portfolio the way the automatic run
// does, then saves one PNG of the window per tab and per inner page into DIR
// (docs/screenshots/ in the repository; scripts/screenshots runs it).
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "app/page_flow.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-screenshots DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  corvane::http_global_init();
  QApplication qapp(argc, argv);
  std::unique_ptr<corvane::DemoSession> demo = corvane::DemoSession::start({});
  corvane::ExportAllRun run(demo->credentials(), corvane::make_tabs);
  if (!run.run_plan()) {
    for (const std::string& f : run.failures()) std::fprintf(stderr, "corvane-screenshots: %s\n", f.c_str());
  }
  corvane::App& window = run.app();
  window.resize(1400, 900);
  window.show();
  settle(1500);
  QTabWidget* top = window.pages().nb_top();
  if (top == nullptr) {
    std::fprintf(stderr, "corvane-screenshots: the main page did not open\n");
    return 1;
  }
  bool ok = true;
  for (int i = 0; i < top->count(); ++i) {
    top->setCurrentIndex(i);
    settle(800);
    const std::string tab = slug(top->tabText(i));
    // The first inner notebook of the tab, if it has one.
    QTabWidget* inner = top->widget(i)->findChild<QTabWidget*>();
    if (inner == nullptr || inner->count() == 0) {
      ok = save(window, dir / (std::to_string(i + 1) + "-" + tab + ".png")) && ok;
      continue;
    }
    for (int k = 0; k < inner->count(); ++k) {
      inner->setCurrentIndex(k);
      settle(800);
      ok = save(window, dir / (std::to_string(i + 1) + "-" + tab + "-" + std::to_string(k + 1) + "-" +
                               slug(inner->tabText(k)) + ".png")) &&
           ok;
    }
  }
  std::fflush(nullptr);
  std::quick_exit(ok ? 0 : 1);
}
