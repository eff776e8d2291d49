/*
 * Maps each page command key to the facility it needs and a handler. Each handler reads the call's
 * arguments through Args and stops at the first error text; dispatch then resolves or rejects
 * through the call's responder. notify returns nothing and answers later from the host's callback.
 * Keys without a usable handler go to the host's window and web-view queries. After that, keys the
 * permissions allow are refused with a reason, and any other key is reported as not a shell
 * command.
 */
#include "shell/plugin_commands.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>

namespace quillora::shell {

namespace {

// Reads one command's arguments with the shell's texts for missing and mistyped keys.
class Args {
 public:
  // Holds a reference to `args`, so the reader must not outlive that JSON; notify builds a second
  // reader over the nested options object.
  Args(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

  [[nodiscard]] bool has(const std::string& key) const {
    // A key holding JSON null counts as absent here, while value still returns it. notify relies
    // on this to treat a null body or icon as empty.
    return args_.is_object() && args_.contains(key) && !args_.at(key).is_null();
  }
  std::expected<const Json*, std::string> value(const std::string& key) const {
    // Non-object arguments report every key as missing, e.g. "command notify missing required key
    // options".
    if (!args_.is_object() || !args_.contains(key))
      return std::unexpected(fmt::format("command {} missing required key {}", command_, key));
    return &args_.at(key);
  }
  std::expected<std::string, std::string> text(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid(key, **v, "a string"));
    return (*v)->get<std::string>();
  }
  std::expected<std::uint64_t, std::string> number(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    // Only unsigned integers pass; a negative number or a float is rejected with its type named.
    if (!(*v)->is_number_unsigned()) return std::unexpected(invalid(key, **v, "u64"));
    return (*v)->get<std::uint64_t>();
  }
  [[nodiscard]] std::string invalid(const std::string& key, const Json& v,
                                    std::string_view expected) const {
    return invalid_text(
        key, fmt::format("invalid type: {}, expected {}", Invocation::type_phrase(v), expected));
  }
  [[nodiscard]] std::string invalid_text(const std::string& key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
  }

 private:
  const Json& args_;
  std::string command_;
};

using Answer = std::expected<Json, std::string>;
// Nothing: the handler answers the call itself, later.
using Handler = std::function<std::optional<Answer>(PluginHost&, const PluginCall&, const Args&)>;

std::expected<std::string, std::string> event_name(const Args& args) {
  auto event = args.text("event");
  // Only a present, ill-formed name gets the naming rule's text; a missing or non-string name
  // keeps the error from text.
  if (event && !is_valid_event_name(*event))
    return std::unexpected(args.invalid_text(
        "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return event;
}

std::expected<EventTarget, std::string> target_arg(const Args& args) {
  auto value = args.value("target");
  if (!value) return std::unexpected(value.error());
  auto target = parse_event_target(**value);
  if (!target) return std::unexpected(args.invalid_text("target", target.error()));
  return target;
}

RawJson payload_arg(const PluginCall& call) {
  // An absent payload, or non-object args, is sent as JSON null rather than as an error.
  if (!call.args.is_object() || !call.args.contains("payload")) return RawJson::null();
  return RawJson::from(call.args.at("payload"));
}

Answer listen(PluginHost& host, const PluginCall& call, const Args& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  auto target = target_arg(args);
  if (!target) return std::unexpected(target.error());
  auto handler = args.number("handler");
  if (!handler) return std::unexpected(handler.error());
  // Arguments are checked in the order event, target, handler, so the first failing one decides
  // the error text.
  return host.listen_page(call.window_label, *event, *target, *handler);
}

Answer unlisten(PluginHost& host, const PluginCall& call, const Args& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  auto id = args.number("eventId");
  if (!id) return std::unexpected(id.error());
  host.unlisten_page(call.window_label, *event, *id);
  return nullptr;
}

Answer emit(PluginHost& host, const PluginCall& call, const Args& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  host.emit_to(EventTarget{}, *event, payload_arg(call));
  return nullptr;
}

Answer emit_to(PluginHost& host, const PluginCall& call, const Args& args) {
  auto target = target_arg(args);
  if (!target) return std::unexpected(target.error());
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  host.emit_to(*target, *event, payload_arg(call));
  return nullptr;
}

Answer open_url(PluginHost& host, const PluginCall&, const Args& args) {
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  // A chosen program is refused before the permission check, so a `with` key fails even for an
  // allowed URL.
  if (args.has("with"))
    return std::unexpected(std::string("Opening a URL with a chosen program is not supported"));
  if (!host.app_context().permissions->opener_allows_url(*url))
    return std::unexpected(fmt::format("Not allowed to open url {}", *url));
  auto launched = host.launch_url(*url);
  if (!launched) return std::unexpected(launched.error());
  return nullptr;
}

// Returns an answer directly only for argument errors. Once the notification is handed to the host
// it returns nullopt. The callback later resolves or rejects through a copy of the responder, so
// it does not depend on `call` outliving this function.
std::optional<Answer> notify(PluginHost& host, const PluginCall& call, const Args& args) {
  auto options = args.value("options");
  if (!options) return std::unexpected(options.error());
  if (!(*options)->is_object()) return std::unexpected(args.invalid("options", **options, "a map"));
  // Errors in the options name the command notify and the field, e.g. "invalid args `title` for
  // command `notify`: ...".
  Args fields(**options, "notify");
  auto title = fields.text("title");
  if (!title) return std::unexpected(title.error());
  std::string body;
  std::string icon;
  if (fields.has("body")) {
    auto b = fields.text("body");
    if (!b) return std::unexpected(b.error());
    body = *b;
  }
  if (fields.has("icon")) {
    auto i = fields.text("icon");
    if (!i) return std::unexpected(i.error());
    icon = *i;
  }
  host.notify(*title, body, icon, [responder = call.responder](const Status& shown) {
    if (shown)
      responder.resolve(RawJson::null());
    else
      responder.reject(shown.error());
  });
  return std::nullopt;
}

Answer constant(Json value) { return value; }

// Built once, on first use. A key listed here whose facility the host has not registered falls
// through dispatch as if it had no handler.
const std::map<std::string, std::pair<std::string_view, Handler>>& handlers() {
  // Key -> (facility that must be registered, handler).
  static const std::map<std::string, std::pair<std::string_view, Handler>> table = {
      {"plugin:event|listen", {"core", listen}},
      {"plugin:event|unlisten", {"core", unlisten}},
      {"plugin:event|emit", {"core", emit}},
      {"plugin:event|emit_to", {"core", emit_to}},
      {"plugin:app|name",
       {"core", [](PluginHost& h, const PluginCall&,
                   const Args&) { return constant(h.app_context().package_info.name); }}},
      {"plugin:app|version",
       {"core", [](PluginHost& h, const PluginCall&,
                   const Args&) { return constant(h.app_context().config.version); }}},
      {"plugin:app|identifier",
       {"core", [](PluginHost& h, const PluginCall&,
                   const Args&) { return constant(h.app_context().config.identifier); }}},
      {"plugin:app|shell_version",
       {"core",
        [](PluginHost&, const PluginCall&, const Args&) { return constant(QL_SHELL_VERSION); }}},
      {"plugin:app|bundle_type",
       {"core", [](PluginHost&, const PluginCall&, const Args&) { return constant(nullptr); }}},
      {"plugin:deep-link|get_current",
       {"deep-link",
        [](PluginHost& h, const PluginCall&, const Args&) {
          // Resolves with a one-element array holding the current link, or with null when there is
          // none.
          auto url = h.current_deep_link();
          return url ? constant(Json::array({*url})) : constant(nullptr);
        }}},
      {"plugin:opener|open_url", {"opener", open_url}},
      {"plugin:notification|is_permission_granted",
       {"notification",
        [](PluginHost&, const PluginCall&, const Args&) { return constant(true); }}},
      {"plugin:notification|request_permission",
       {"notification",
        [](PluginHost&, const PluginCall&, const Args&) { return constant("granted"); }}},
      {"plugin:notification|permission_state",
       {"notification",
        [](PluginHost&, const PluginCall&, const Args&) { return constant("granted"); }}},
      {"plugin:notification|notify", {"notification", notify}},
  };
  return table;
}

void answer(const PluginCall& call, const Answer& result) {
  if (result)
    call.responder.resolve(RawJson::from(*result));
  else
    call.responder.reject(result.error());
}

}  // namespace

bool dispatch_plugin(PluginHost& host, const PluginCall& call) {
  // The command is the text after the first '|'. The facility is the text from offset 7, just past
  // "plugin:", up to the bar. E.g. "plugin:window|title" gives facility "window" and command
  // "title". A key without '|' is its own command with no facility.
  const auto bar = call.key.find('|');
  const std::string command = bar == std::string::npos ? call.key : call.key.substr(bar + 1);
  const std::string facility =
      bar == std::string::npos ? std::string() : call.key.substr(7, bar - 7);
  const auto& table = handlers();
  // Returning true means the call is taken, even when the handler answers later.
  if (auto it = table.find(call.key); it != table.end() && host.has_plugin(it->second.first)) {
    if (auto result = it->second.second(host, call, Args(call.args, command)))
      answer(call, *result);
    return true;
  }
  if (facility == "window" || facility == "webview") {
    // The host gets "facility|command"; nullopt from it means the query is not answered here, so
    // dispatch moves on to the permission list.
    if (auto result = host.window_query(facility + "|" + command, call.window_label, call.args)) {
      answer(call, *result);
      return true;
    }
  }
  // An allowed key the shell cannot serve is rejected with a reason rather than left unanswered.
  if (host.app_context().permissions->allowed_commands.contains(call.key)) {
    call.responder.reject(
        fmt::format("Command {} is not supported by this shell on Linux", call.key));
    return true;
  }
  return false;
}

}  // namespace quillora::shell
