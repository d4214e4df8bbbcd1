#pragma once
// How every part of the simulator answers over HTTP: JSON bodies and the
// {"error":…,"message":…} answers.
#include <string>

#include <httplib.h>

namespace corvane::sim::detail {

// JSON replies carry a charset, which also keeps the HTTP library from
// compressing them (its brotli level takes seconds on a large page).
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

void set_json(httplib::Response& res, std::string body);
// `status` with {"error": error, "message": message}.
void answer_error(httplib::Response& res, int status, const std::string& error, const std::string& message);
// The answer's content type (JSON when it has none yet).
std::string content_type_of(const httplib::Response& res);

}  // namespace corvane::sim::detail
