/*
 * Fills a format with text arguments and passes the line to the installed sink, or to standard
 * error when there is none. Logger::write builds the message first, then copies the sink under the
 * mutex that set_log_sink also takes.
 */
#include "core/log.hpp"

#include <cstdio>
#include <mutex>

namespace corvane {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
  }
  return "ERROR";
}

}  // namespace

std::string format_log_message(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char d = format[i + 1];
      if (d == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      // With the single argument "a", "%s=%s" gives "a=%s": the second placeholder finds no
      // argument and is copied character by character.
      if (d == 's' && next != args.end()) {
        out.append(*next++);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

void Logger::write(LogLevel level, std::string_view format, std::initializer_list<std::string_view> args) const {
  std::string message = format_log_message(format, args);
  LogSink sink;
  {
    // The mutex covers only the copy, so a sink may itself log or call set_log_sink without
    // locking it twice.
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(level, name_, message);
    return;
  }
  if (level >= LogLevel::Warning) {
    std::fprintf(stderr, "%s:%s:%s\n", level_name(level), name_.c_str(), message.c_str());
  }
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

}  // namespace corvane
