#include "auth/commands.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "auth/callback_url.hpp"
#include "auth/signin_api.hpp"
#include "auth/token_provider.hpp"
#include "auth/token_store.hpp"
#include "backend/json_text.hpp"
#include "backend/origin.hpp"

namespace quillora {

namespace {

// The sign-in calls go to the compiled-in backend unless the application names another one.
BackendAccess backend_for(const AppHandle& app) {
  if (auto configured = app.try_state<BackendAccess>()) return *configured;
  return BackendAccess::standard();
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
  pkce->put(std::move(pair.verifier));
  if (auto opened = app.open_url(answer->authUrl); !opened)
    co_return std::unexpected(fmt::format("Failed to open browser: {}", opened.error()));
  co_return std::expected<void, std::string>{};
}

rt::Task<std::expected<void, std::string>> handle_auth_callback(AppHandle app, std::string url) {
  auto parsed = parse_auth_callback(url);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (!parsed->has_value()) co_return std::expected<void, std::string>{};
  std::string code = std::move(**parsed);

  auto verifier = app.state<PkceState>()->take();
  if (!verifier)
    co_return std::unexpected(
        std::string("No pending PKCE state \u2014 unexpected or duplicate auth callback"));
  auto device_id = read_device_id();
  if (!device_id)
    co_return std::unexpected(fmt::format("Failed to get device ID: {}", device_id.error()));

  auto answer = co_await exchange_code(backend_for(app), std::move(code), std::move(*device_id),
                                       std::move(*verifier));
  if (!answer) co_return std::unexpected(api_error_to_string(std::move(answer.error())));
  if (auto saved = save_refresh_token(answer->refreshToken); !saved)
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
  if (auto deleted = delete_refresh_token(); !deleted) co_return std::unexpected(deleted.error());
  if (auto provider = app.try_state<TokenProvider>()) provider->set_authenticated(false);
  app.emit("auth-state-changed", RawJson{"false"});
  co_return std::expected<void, std::string>{};
}

}  // namespace quillora
