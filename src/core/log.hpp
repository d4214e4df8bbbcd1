#pragma once
// Diagnostic log lines, one named logger per module, "%s" placeholders.
// Nothing configures logging: warnings and errors go to standard error,
// info and debug lines are dropped. Nothing here is ever shown to the user.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// Replaces each "%s" in `format` with the next argument, in order; "%%"
// gives one "%". Missing arguments leave "%s" as it is; extra ones are dropped.
std::string format_log_message(std::string_view format, std::initializer_list<std::string_view> args);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  template <class... Args>
  void debug(std::string_view format, const Args&... args) const {
    write(LogLevel::Debug, format, {std::string_view(args)...});
  }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const {
    write(LogLevel::Info, format, {std::string_view(args)...});
  }
  template <class... Args>
  void warning(std::string_view format, const Args&... args) const {
    write(LogLevel::Warning, format, {std::string_view(args)...});
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const {
    write(LogLevel::Error, format, {std::string_view(args)...});
  }

 private:
  void write(LogLevel level, std::string_view format, std::initializer_list<std::string_view> args) const;
  std::string name_;
};

// Where formatted lines go. The default writes Warning and above to standard
// error. Tests install a capturing sink to check what a module logs.
using LogSink = std::function<void(LogLevel level, const std::string& logger, const std::string& message)>;

// Installs `sink` (every level reaches it) and returns the previous one;
// an empty sink restores the default.
LogSink set_log_sink(LogSink sink);

// Restores the previous sink when it goes out of scope (tests).
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink) : previous_(set_log_sink(std::move(sink))) {}
  ~ScopedLogSink() { set_log_sink(std::move(previous_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  LogSink previous_;
};

}  // namespace corvane
