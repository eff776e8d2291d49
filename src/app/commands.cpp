/*
 * Maps the page's command names to native handlers. Each handler either answers at once from
 * managed state or spawns a task that keeps the responder and answers when its work ends. A
 * missing argument or state is rejected with the shell's error text. `invoke_handler` looks the
 * name up in a static table and reports whether it was found.
 */
#include "app/commands.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "auth/commands.hpp"
#include "auth/pkce.hpp"
#include "auth/token_provider.hpp"
#include "auth/token_store.hpp"
#include "runtime/runtime.hpp"
#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/network/network_cache.hpp"

namespace quillora {
namespace {

using Body = std::function<void(const Invocation&)>;

// Answers with the value, or rejects with the error text.
void answer(const Invocation& call, const std::expected<RawJson, std::string>& result) {
  if (result) {
    call.responder.resolve(*result);
  } else {
    call.responder.reject(result.error());
  }
}

// Runs `body` with the injected state, or rejects with the shell's text when it is missing.
template <class State, class F>
void with_state(const Invocation& call, F&& body) {
  auto state = call.state_arg<State>("state");
  if (!state) return call.responder.reject(state.error());
  body(**state);
}

// The qualified call reaches the cache function of the same name, not this handler.
void get_monitor_info(const Invocation& call) {
  with_state<MonitorCache>(
      call, [&](MonitorCache& cache) { answer(call, quillora::get_monitor_info(cache)); });
}

void get_network_info(const Invocation& call) {
  with_state<NetworkCache>(
      call, [&](NetworkCache& cache) { answer(call, quillora::get_network_info(cache)); });
}

// The answer also moves the program's sign-in state to what the keyring holds (a keyring that
// was unreachable at start, a token removed by another program), so that the page, the tray and
// the pipeline agree.
rt::Task<void> answer_is_authenticated(Responder responder, AppHandle app) {
  // Filled from the token provider when one is registered, otherwise from the stored-token check.
  std::expected<bool, std::string> stored;
  if (auto provider = app.try_state<TokenProvider>()) {
    auto answer = co_await provider->follow_keyring(TokenProvider::KeyringCheck::AskedByUser);
    if (answer) {
      stored = answer->stored;
    } else {
      stored = std::unexpected(std::move(answer.error().text));
    }
  } else {
    stored = co_await is_authenticated();
  }
  // Resolves with the JSON text true or false.
  if (!stored) co_return responder.reject(stored.error());
  responder.resolve(RawJson{*stored ? "true" : "false"});
}

void is_authenticated_command(const Invocation& call) {
  // The task holds its own copies of the responder and app handle, so it does not rely on the
  // invocation after this returns.
  rt::spawn(answer_is_authenticated(call.responder, call.app));
}

void get_activity_log(const Invocation& call) {
  with_state<ActivityLog>(
      call, [&](ActivityLog& log) { call.responder.resolve(activity_log_response(log)); });
}

void get_detected_office(const Invocation& call) {
  with_state<DetectedOfficeState>(call, [&](DetectedOfficeState& state) {
    call.responder.resolve(detected_office_response(state));
  });
}

// Success answers with JSON null; failure rejects with the error text.
rt::Task<void> answer_when_done(Responder responder,
                                rt::Task<std::expected<void, std::string>> body) {
  auto result = co_await std::move(body);
  if (result) {
    responder.resolve(RawJson::null());
  } else {
    responder.reject(result.error());
  }
}

// Both arguments are checked before any work starts; the first missing one rejects the call.
void start_oauth_command(const Invocation& call) {
  auto provider = call.string_arg("provider");
  if (!provider) return call.responder.reject(provider.error());
  auto pkce = call.state_arg<PkceState>("pkceState");
  if (!pkce) return call.responder.reject(pkce.error());
  rt::spawn(answer_when_done(call.responder, start_oauth(call.app, *pkce, std::move(*provider))));
}

void logout_command(const Invocation& call) {
  rt::spawn(answer_when_done(call.responder, logout(call.app)));
}

// Built once on first use; the keys are string literals, so the string_view keys stay valid for
// the program's life.
const std::unordered_map<std::string_view, Body>& commands() {
  static const std::unordered_map<std::string_view, Body> table{
      {"get_monitor_info", get_monitor_info},
      {"get_network_info", get_network_info},
      {"is_authenticated", is_authenticated_command},
      {"get_activity_log", get_activity_log},
      {"get_detected_office", get_detected_office},
      {"start_oauth", start_oauth_command},
      {"logout", logout_command},
  };
  return table;
}

}  // namespace

// False means the name is not in the table and the call was not answered here.
bool invoke_handler(const Invocation& invocation) {
  const auto& table = commands();
  auto it = table.find(invocation.command);
  if (it == table.end()) return false;
  it->second(invocation);
  return true;
}

}  // namespace quillora
