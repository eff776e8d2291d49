#pragma once
// One command invoked by a page, as the shell hands it to the command handler.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "app_shell/app_handle.hpp"

namespace quillora {

// Answers one page call exactly once; may be called from any thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  explicit Responder(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}

  void resolve(const RawJson& value) const { (*sink_)(true, value.text); }
  // The error text reaches the page as a JSON string.
  void reject(std::string_view error_text) const {
    (*sink_)(false, RawJson::string(error_text).text);
  }

 private:
  std::shared_ptr<Sink> sink_;
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  Responder responder;
  AppHandle app;

  // A required text argument, with the shell's texts for a missing or mistyped key.
  std::expected<std::string, std::string> string_arg(const std::string& key) const {
    if (!args.is_object() || !args.contains(key))
      return std::unexpected(fmt::format("command {} missing required key {}", command, key));
    const Json& value = args.at(key);
    if (!value.is_string())
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string",
                      key, command, type_phrase(value)));
    return value.get<std::string>();
  }

  // An injected managed state, with the shell's text when it is not registered.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state_arg(const std::string& key) const {
    auto value = app.try_state<T>();
    if (!value)
      return std::unexpected(
          fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                      "before using this command",
                      key, command));
    return value;
  }

  static std::string type_phrase(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
        return "null";
      case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
      case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
      case Json::value_t::string:
        return fmt::format("string {}", value.dump());
      case Json::value_t::array:
        return "sequence";
      case Json::value_t::object:
        return "map";
      default:
        return "value";
    }
  }
};

// Returns true when the handler recognised the command and took charge of the answer.
using InvokeHandler = std::function<bool(const Invocation&)>;

}  // namespace quillora
