#pragma once
// Reading back the PDF files the application writes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <array>
#include <cctype>
#include <cmath>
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

// The output of one of the reader's PDF tools (poppler-utils), or a failure.
inline QByteArray poppler_output(const QString& tool, const QStringList& arguments) {
  QProcess p;
  p.start(tool, arguments);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << tool.toStdString() << " failed (scripts/install-deps installs poppler-utils): "
                  << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput();
}

// The text of each page as the tool reads it in drawing order, with every run
// of blanks and line breaks made one space: a heading broken over two lines
// reads as one.
inline std::vector<std::string> pdf_page_words(const std::string& path) {
  const QString text = QString::fromUtf8(
      poppler_output(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), QString::fromStdString(path), QStringLiteral("-")}));
  std::vector<std::string> pages;
  for (const QString& page : text.split(QLatin1Char('\f'))) {
    pages.push_back(" " + page.simplified().toStdString() + " ");
  }
  if (!pages.empty()) pages.pop_back();  // after the last form feed
  return pages;
}

// Whether a page's words (as pdf_page_words gives them) hold these words,
// whole and in this order.
inline bool has_words(const std::string& page_words, const std::string& words) {
  return page_words.find(" " + words + " ") != std::string::npos;
}

// One word as the tool places it, in points from the page's top left corner.
struct PdfWord {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

// Every word of every page, with its box (pdftotext -bbox).
inline std::vector<std::vector<PdfWord>> pdf_word_boxes(const std::string& path) {
  const QString html = QString::fromUtf8(
      poppler_output(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QString::fromStdString(path), QStringLiteral("-")}));
  static const QRegularExpression word(QStringLiteral(
      R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re"));
  std::vector<std::vector<PdfWord>> pages;
  for (const QString& page : html.split(QStringLiteral("<page ")).mid(1)) {
    std::vector<PdfWord> words;
    for (auto it = word.globalMatch(page); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      words.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                       m.captured(4).toDouble(), m.captured(5).toStdString()});
    }
    pages.push_back(std::move(words));
  }
  return pages;
}

// Pairs of words on a page whose boxes overlap by more than `slack` points
// both across and down ("a" over "b", for a message).
inline std::vector<std::string> overlapping_words(const std::vector<PdfWord>& words, double slack = 0.5) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      const PdfWord& a = words[i];
      const PdfWord& b = words[j];
      const double across = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
      const double down = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      if (across > slack && down > slack) out.push_back("\"" + a.text + "\" over \"" + b.text + "\"");
    }
  }
  return out;
}

namespace pdf_detail {

// An object's body ("N 0 obj" up to "endobj"), empty when it is missing.
inline std::string object_body(const std::string& bytes, int number) {
  const std::string head = std::to_string(number) + " 0 obj";
  for (std::size_t at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at + 1)) {
    if (at > 0 && std::isdigit(static_cast<unsigned char>(bytes[at - 1]))) continue;
    const std::size_t end = bytes.find("endobj", at);
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return {};
}

// The decoded data of a stream object (FlateDecode or none).
inline std::string stream_data(const std::string& body) {
  std::size_t start = body.find("stream");
  const std::size_t end = body.rfind("endstream");
  if (start == std::string::npos || end == std::string::npos || end <= start) return {};
  start += 6;
  if (body[start] == '\r') ++start;
  if (body[start] == '\n') ++start;
  const std::string raw = body.substr(start, end - start);
  if (body.find("/FlateDecode") == std::string::npos) return raw;
  // qUncompress takes zlib data after the expected size (a hint it grows past).
  QByteArray data(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(raw.size() * 8 + 1024), data.data());
  data.append(raw.data(), static_cast<qsizetype>(raw.size()));
  return qUncompress(data).toStdString();
}

inline int first_reference(const std::string& body, const std::string& key) {
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(body.c_str() + at + key.size());
}

using Matrix = std::array<double, 6>;  // a b c d e f

inline Matrix times(const Matrix& m, const Matrix& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3], m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

}  // namespace pdf_detail

// The size, in points, at which each piece of text of each page is shown:
// the size its font is set at (Tf), scaled by the text matrix (Tm) and the
// current transformation (cm, through q and Q), for text drawn on the page
// itself (what the application writes: no text inside form objects).
inline std::vector<std::vector<double>> pdf_text_sizes(const std::string& path) {
  using namespace pdf_detail;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  const std::string bytes = file.readAll().toStdString();
  const int root = first_reference(object_body(bytes, first_reference(bytes, "/Root ")), "/Pages ");
  const std::string pages_body = object_body(bytes, root);
  const std::size_t kids = pages_body.find("/Kids");
  std::vector<int> page_objects;
  if (kids != std::string::npos) {
    static const QRegularExpression ref(QStringLiteral(R"((\d+) 0 R)"));
    const std::size_t close = pages_body.find(']', kids);
    const QString list = QString::fromStdString(pages_body.substr(kids, close - kids));
    for (auto it = ref.globalMatch(list); it.hasNext();) page_objects.push_back(it.next().captured(1).toInt());
  }
  std::vector<std::vector<double>> sizes;
  for (int page : page_objects) {
    const std::string content = stream_data(object_body(bytes, first_reference(object_body(bytes, page), "/Contents ")));
    std::vector<double> on_page;
    std::vector<double> operands;
    std::vector<Matrix> saved;
    Matrix ctm{1, 0, 0, 1, 0, 0}, tm{1, 0, 0, 1, 0, 0};
    double font_size = 0;
    std::size_t i = 0;
    const std::size_t n = content.size();
    while (i < n) {
      const char c = content[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '(') {  // a string, with escapes and nested brackets
        int depth = 0;
        for (; i < n; ++i) {
          if (content[i] == '\\') {
            ++i;
          } else if (content[i] == '(') {
            ++depth;
          } else if (content[i] == ')' && --depth == 0) {
            ++i;
            break;
          }
        }
      } else if (c == '<' && i + 1 < n && content[i + 1] != '<') {
        i = content.find('>', i);
        i = i == std::string::npos ? n : i + 1;
      } else if (c == '/') {  // a name
        ++i;
        while (i < n && !std::isspace(static_cast<unsigned char>(content[i])) &&
               std::string_view("/[]<>()").find(content[i]) == std::string_view::npos)
          ++i;
      } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
        std::size_t used = 0;
        operands.push_back(std::stod(content.substr(i, 32), &used));
        i += std::max<std::size_t>(used, 1);
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '*') {
        std::size_t e = i;
        while (e < n && (std::isalpha(static_cast<unsigned char>(content[e])) || content[e] == '*' ||
                         content[e] == '\'' || content[e] == '"'))
          ++e;
        const std::string op = content.substr(i, e - i);
        i = e;
        const auto last = [&](std::size_t k) {
          Matrix m{};
          for (std::size_t j = 0; j < 6 && operands.size() >= k; ++j) m[j] = operands[operands.size() - k + j];
          return m;
        };
        if (op == "q") {
          saved.push_back(ctm);
        } else if (op == "Q") {
          if (!saved.empty()) ctm = saved.back(), saved.pop_back();
        } else if (op == "cm" && operands.size() >= 6) {
          ctm = times(last(6), ctm);
        } else if (op == "BT") {
          tm = {1, 0, 0, 1, 0, 0};
        } else if (op == "Tm" && operands.size() >= 6) {
          tm = last(6);
        } else if (op == "Tf" && !operands.empty()) {
          font_size = operands.back();
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
          const Matrix m = times(tm, ctm);
          on_page.push_back(std::fabs(font_size) * std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2])));
        }
        operands.clear();
      } else {
        ++i;  // brackets of arrays and dictionaries
      }
    }
    sizes.push_back(std::move(on_page));
  }
  return sizes;
}

}  // namespace corvane::testing
