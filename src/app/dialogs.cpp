#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

namespace corvane {

namespace {

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}

  void error(const std::string& title, const std::string& message) override {
    QMessageBox::critical(parent_, QString::fromStdString(title), QString::fromStdString(message));
  }
  void warning(const std::string& title, const std::string& message) override {
    QMessageBox::warning(parent_, QString::fromStdString(title), QString::fromStdString(message));
  }
  void info(const std::string& title, const std::string& message) override {
    QMessageBox::information(parent_, QString::fromStdString(title),
                             QString::fromStdString(message));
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
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(QString::fromStdString(request.initial_file));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return QFileInfo(files.front()).absoluteFilePath().toStdString();
  }

 private:
  QPointer<QWidget> parent_;
};

}  // namespace

std::unique_ptr<Dialogs> make_qt_dialogs(QWidget* parent) {
  return std::make_unique<QtDialogs>(parent);
}

}  // namespace corvane
