/*
 * Puts a string on the system clipboard and reports success only after reading the same text back,
 * since setText itself returns nothing.
 */
#include "app/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "app/ignore_failure.hpp"

namespace corvane {

bool copy_to_clipboard(const std::string& text) {
  bool ok = false;
  ignore_failure([&] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      const QString value = QString::fromStdString(text);
      clipboard->setText(value);
      ok = clipboard->text() == value;
    }
  });
  return ok;
}

}  // namespace corvane
