#include "services/canonical_json.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace corvane {

std::string canonical_json_text(const Json& value) {
  // The JSON library's plain value type keeps object members sorted by name
  // (byte order) and arrays in order; written with no blanks, text as UTF-8.
  try {
    return nlohmann::json(value).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("a request text is not valid UTF-8");
  }
}

}  // namespace corvane
