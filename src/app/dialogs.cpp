/*
 * Shows message boxes, a save dialog and web pages through Qt, behind the Dialogs interface that
 * make_qt_dialogs returns. The three message kinds share show(), which blocks until the box is
 * closed. save_file turns the request into a QFileDialog and uses filter_extension to keep the
 * file name in step with the chosen type; cancelling gives no path.
 */
#include "app/dialogs.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <stdexcept>

namespace corvane {

void Dialogs::open_url(const std::string& url) {
  (void)url;
  throw std::runtime_error("no web browser is available");
}

namespace {

// "xlsx" of "Excel Workbook (*.xlsx)"; empty for a filter of any other
// shape ("All Files (*.*)", several patterns).
QString filter_extension(const QString& filter) {
  const qsizetype open = filter.lastIndexOf(QLatin1String("(*."));
  if (open < 0 || !filter.endsWith(QLatin1Char(')'))) return {};
  // The 4 counts "(*." and ")": in "Excel Workbook (*.xlsx)" open is 15 and the size 23, so 4
  // characters from 18 on give "xlsx".
  const QString ext = filter.mid(open + 3, filter.size() - open - 4);
  for (const QChar ch : ext)
    if (!ch.isLetterOrNumber()) return {};
  return ext;
}

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}

  void error(const std::string& title, const std::string& message) override {
    show(QMessageBox::Critical, title, message);
  }
  void warning(const std::string& title, const std::string& message) override {
    show(QMessageBox::Warning, title, message);
  }
  void info(const std::string& title, const std::string& message) override {
    show(QMessageBox::Information, title, message);
  }

  bool question(const std::string& title, const std::string& message, bool default_yes) override {
    return QMessageBox::question(parent_, QString::fromStdString(title), QString::fromStdString(message),
                                 QMessageBox::Yes | QMessageBox::No,
                                 default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
  }

  void open_url(const std::string& url) override {
    // Strict mode makes a malformed address invalid; the default mode would try to correct it.
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid()) throw std::runtime_error("the address is not a valid URL");
    if (!QDesktopServices::openUrl(target)) throw std::runtime_error("the system's web browser could not be started");
  }

  std::optional<std::string> save_file(const SaveFileRequest& request) override {
    QStringList filters;
    for (const auto& [label, pattern] : request.file_types) {
      filters << QString::fromStdString(label + " (" + pattern + ")");
    }
    QFileDialog dialog(parent_, QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    QString suffix = QString::fromStdString(request.default_extension);
    // ".csv" and "csv" both end as the suffix "csv".
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (!request.initial_dir.empty()) dialog.setDirectory(QString::fromStdString(request.initial_dir));
    dialog.selectFile(QString::fromStdString(request.initial_file));
    // Picking a file type puts its extension on the suggested name.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &request](const QString& filter) {
      // The captured references stay valid because the slot can run only while dialog exists
      // within this call.
      const QString ext = filter_extension(filter);
      if (ext.isEmpty()) return;
      // The default suffix follows too, so a name typed without an extension gets that of the
      // chosen type.
      dialog.setDefaultSuffix(ext);
      // completeBaseName drops the last extension only: "a.b.csv" becomes "a.b.xlsx".
      dialog.selectFile(QFileInfo(QString::fromStdString(request.initial_file)).completeBaseName() + '.' + ext);
    });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return QFileInfo(files.front()).absoluteFilePath().toStdString();
  }

 private:
  void show(QMessageBox::Icon icon, const std::string& title, const std::string& message) {
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(message), QMessageBox::Ok,
                    parent_.data());
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

  // Becomes null if the parent is destroyed first; boxes then open without a parent instead of
  // using a dangling pointer.
  QPointer<QWidget> parent_;
};

}  // namespace

std::unique_ptr<Dialogs> make_qt_dialogs(QWidget* parent) {
  return std::make_unique<QtDialogs>(parent);
}

}  // namespace corvane
