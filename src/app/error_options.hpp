#pragma once
// How an error dialog is shown and reported to the service backend's error
// log (see app/error_handler.hpp).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

struct PopupOptions {
  std::optional<std::string> component;  // absent: named after the title
  std::string severity = "error";
  bool report = true;
  bool force = false;
  std::optional<nlohmann::ordered_json> details;  // object, array or text
  // The failure's type already ruled out a lost connection: its text is not
  // tested for connection phrases (the dialog is shown and reported as
  // usual, with the usual throttle).
  bool typed = false;
};

struct ReportOptions {
  std::string title;
  std::string message;
  std::optional<std::string> component;
  std::string severity = "error";
  std::optional<nlohmann::ordered_json> details;
  bool force = false;
  bool typed = false;  // as PopupOptions::typed
};

}  // namespace corvane
