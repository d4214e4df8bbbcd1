#pragma once
// Reading back the PDF files the application writes.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace corvane::testing {

// The document's text as a reader's PDF tool extracts it.
inline std::string pdf_text(const std::string& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(path), QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << "pdftotext failed (scripts/install-deps installs poppler-utils): "
                  << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput().toStdString();
}

// The text of each page, in page order (the tool ends every page with a
// form feed).
inline std::vector<std::string> pdf_page_texts(const std::string& path) {
  std::vector<std::string> pages;
  const std::string text = pdf_text(path);
  size_t start = 0;
  for (size_t end = text.find('\f'); end != std::string::npos; end = text.find('\f', start)) {
    pages.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pages;
}

// One page (counted from 1) as a reader's PDF tool rasterises it, at `dpi`
// (72: one pixel per point). A null image when the tool fails.
inline QImage pdf_page_image(const std::string& path, int page, int dpi = 72) {
  QTemporaryDir dir;
  const QString prefix = dir.filePath(QStringLiteral("page"));
  QProcess p;
  p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-r"),
                                       QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                       QStringLiteral("-l"), QString::number(page), QString::fromStdString(path),
                                       prefix});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << "pdftoppm failed (scripts/install-deps installs poppler-utils): "
                  << p.readAllStandardError().toStdString();
    return {};
  }
  return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// Page objects in the file's bytes ("/Type /Page", not "/Type /Pages").
inline int pdf_page_count(const std::string& bytes) {
  int pages = 0;
  for (size_t at = bytes.find("/Type"); at != std::string::npos; at = bytes.find("/Type", at + 1)) {
    size_t k = at + 5;
    while (k < bytes.size() && (bytes[k] == ' ' || bytes[k] == '\n' || bytes[k] == '\r')) ++k;
    if (bytes.compare(k, 5, "/Page") == 0 && (k + 5 >= bytes.size() || bytes[k + 5] != 's')) ++pages;
  }
  return pages;
}

}  // namespace corvane::testing
