#pragma once
// Writing JSON records whose keys keep their declaration order.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace quillora {

// A JSON string literal (a JavaScript one too); invalid UTF-8 is replaced rather than refused.
inline std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A compact object of string members in the given order.
inline std::string json_string_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += json_string(key);
    out += ':';
    out += json_string(value);
  }
  out += '}';
  return out;
}

}  // namespace quillora
