#pragma once
// The sign-in commands and the deep-link callback.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "auth/pkce.hpp"
#include "runtime/task.hpp"

namespace quillora {

// Asks the backend for an authorization URL, keeps the verifier pending and opens the URL.
rt::Task<std::expected<void, std::string>> start_oauth(AppHandle app,
                                                       std::shared_ptr<PkceState> pkce,
                                                       std::string provider);
// Deletes the stored token and publishes the signed-out state.
rt::Task<std::expected<void, std::string>> logout(AppHandle app);
// Handles the URLs of one deep-link event in order; failures go to stderr and "auth-error".
rt::Task<void> handle_auth_deep_links(AppHandle app, std::vector<std::string> urls);
rt::Task<std::expected<void, std::string>> handle_auth_callback(AppHandle app, std::string url);

}  // namespace quillora
