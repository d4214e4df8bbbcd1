#include "services/canonical_json.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvane {

namespace {

void append_scalar(std::string& out, const Json& value) {
  try {
    out += value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    throw std::invalid_argument("a request text is not valid UTF-8");
  }
}

void append_canonical(std::string& out, const Json& value) {
  if (value.is_object()) {
    std::vector<Json::const_iterator> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) out.push_back(',');
      append_scalar(out, Json(members[i].key()));
      out.push_back(':');
      append_canonical(out, members[i].value());
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out.push_back(',');
      append_canonical(out, value[i]);
    }
    out.push_back(']');
  } else {
    append_scalar(out, value);
  }
}

}  // namespace

std::string canonical_json_text(const Json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

}  // namespace corvane
