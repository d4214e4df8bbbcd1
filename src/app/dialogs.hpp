#pragma once
// Modal boxes and the file-save dialog, behind an interface so that tests can
// answer them. The window holds one instance (App::dialogs(), which the tabs
// and the sign-in page reach through their contexts); everything that shows a
// box goes through it, on the interface thread.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace corvane {

struct SaveFileRequest {
  std::string title;
  std::string default_extension;  // e.g. ".csv"
  std::string initial_file;       // suggested file name
  std::string initial_dir;        // folder the dialog opens in (empty: the toolkit's choice)
  // (label, pattern) pairs in the order offered, e.g. {"CSV", "*.csv"}.
  std::vector<std::pair<std::string, std::string>> file_types;
};

// Message boxes show their text as plain text: a server's HTML error page
// reads as the markup it is, never as rich text.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void error(const std::string& title, const std::string& message) = 0;
  virtual void warning(const std::string& title, const std::string& message) = 0;
  virtual void info(const std::string& title, const std::string& message) = 0;
  // The chosen path, or nothing when the user cancelled. May throw.
  virtual std::optional<std::string> save_file(const SaveFileRequest& request) = 0;
  // A yes/no question box; true for Yes. The default (for boxes that are
  // never shown) answers No.
  virtual bool question(const std::string& title, const std::string& message, bool default_yes) {
    (void)title;
    (void)message;
    (void)default_yes;
    return false;
  }
  // Opens the page in the system's default web browser. Throws
  // std::runtime_error when no browser could be started (the default).
  virtual void open_url(const std::string& url);
};

// Real message boxes and the system's file-save dialog, parented to `parent`.
std::unique_ptr<Dialogs> make_qt_dialogs(QWidget* parent);

}  // namespace corvane
