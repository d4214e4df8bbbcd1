#pragma once
// Reading back the PDF files the application writes.
#include <gtest/gtest.h>

#include <QProcess>
#include <string>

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
