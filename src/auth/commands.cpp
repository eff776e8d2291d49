#include "auth/commands.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "auth/callback_url.hpp"
#include "auth/signin_api.hpp"
#include "auth/token_provider.hpp"
#include "auth/token_store.hpp"
#include "common/json_text.hpp"
#include "common/url.hpp"
#include "wire/origin.hpp"

namespace quillora {

namespace {

// The sign-in calls go to the compiled-in backend unless the application names another one.
BackendAccess backend_for(const AppHandle& app) {
  if (auto configured = app.try_state<BackendAccess>()) return *configured;
  return BackendAccess::standard();
}

// `host` as the URL parser serializes it: IPv4 in dotted decimal, IPv6 in brackets.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The backend's sign-in address goes to the desktop's default handler, so only a web page may:
// https, or plain http to this computer (the local stand-in). The parsed form is what opens.
std::expected<std::string, std::string> openable_auth_url(const std::string& text) {
  const auto refused = [&] {
    return std::unexpected(
        fmt::format("Refused to open the sign-in address {}: only https addresses (or http to this "
                    "computer) are opened",
                    text));
  };
  auto url = parse_url(text);
  if (!url || !url->host || url->host->empty()) return refused();
  if (url->scheme == "http" && !is_loopback_host(*url->host)) return refused();
  if (url->scheme != "https" && url->scheme != "http") return refused();
  return url->href();
}

}  // namespace

rt::Task<std::expected<void, std::string>> start_oauth(AppHandle app,
                                                       std::shared_ptr<PkceState> pkce,
                                                       std::string provider) {
  PkcePair pair = generate_pkce_pair();
  auto device_id = read_device_id();
  if (!device_id)
    co_return std::unexpected(fmt::format("Failed to get device ID: {}", device_id.error()));
  auto answer = co_await request_authorization(backend_for(app), pair.challenge,
                                               std::move(provider), std::move(*device_id));
  if (!answer) co_return std::unexpected(api_error_to_string(std::move(answer.error())));
  auto auth_url = openable_auth_url(answer->authUrl);
  if (!auth_url) co_return std::unexpected(std::move(auth_url.error()));
  pkce->put(std::move(pair.verifier));
  if (auto opened = app.open_url(*auth_url); !opened)
    co_return std::unexpected(fmt::format("Failed to open browser: {}", opened.error()));
  co_return std::expected<void, std::string>{};
}

rt::Task<std::expected<void, std::string>> handle_auth_callback(AppHandle app, std::string url) {
  auto parsed = parse_auth_callback(url);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (!parsed->has_value()) co_return std::expected<void, std::string>{};
  std::string code = std::move(**parsed);

  // Every callback exchanges with the verifier pending at its arrival, which stays pending until
  // an exchange succeeds: a replayed or stray code fails at the backend, not the sign-in.
  const auto pkce = app.state<PkceState>();
  auto pending = pkce->pending_now();
  if (!pending)
    co_return std::unexpected(
        std::string("No pending PKCE state \u2014 unexpected or duplicate auth callback"));
  auto device_id = read_device_id();
  if (!device_id)
    co_return std::unexpected(fmt::format("Failed to get device ID: {}", device_id.error()));

  auto answer = co_await exchange_code(backend_for(app), std::move(code), std::move(*device_id),
                                       pending->verifier);
  if (!answer) co_return std::unexpected(api_error_to_string(std::move(answer.error())));
  pkce->used_up(*pending);
  if (auto saved = co_await save_refresh_token(std::move(answer->refreshToken)); !saved)
    co_return std::unexpected(saved.error());

  if (auto provider = app.try_state<TokenProvider>()) provider->set_authenticated(true);
  app.emit("auth-completed", RawJson::null());
  co_return std::expected<void, std::string>{};
}

rt::Task<void> handle_auth_deep_links(AppHandle app, std::vector<std::string> urls) {
  for (std::string& url : urls) {
    auto result = co_await handle_auth_callback(app, std::move(url));
    if (result) continue;
    std::fputs(fmt::format("Auth callback error: {}\n", result.error()).c_str(), stderr);
    app.emit("auth-error", RawJson{json_string(result.error())});
  }
}

rt::Task<std::expected<void, std::string>> logout(AppHandle app) {
  // A read waiting at the keyring's prompt belongs to the sign-in that is ending: stop waiting
  // for it, and leave its prompt to the user.
  stop_waiting_for_refresh_token_reads();
  if (auto deleted = co_await delete_refresh_token(); !deleted)
    co_return std::unexpected(deleted.error());
  if (auto provider = app.try_state<TokenProvider>()) provider->set_authenticated(false);
  app.emit("auth-state-changed", RawJson{"false"});
  co_return std::expected<void, std::string>{};
}

}  // namespace quillora
