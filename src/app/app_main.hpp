#pragma once

#include <functional>

#include "app/setup.hpp"
#include "auth/token_store.hpp"
#include "package/assets.hpp"
#include "shell/invocation.hpp"

namespace quillora {

// The program's main function: hands the process over to the start-up and never comes back.
[[noreturn]] int app_main(int argc, char** argv);

// Start-up and event loop over the compiled-in front end; the process ends inside.
[[noreturn]] void run(int argc, char** argv);

// Lets the whole-program tests swap an OS backend for a failing one before start-up uses it.
using PlatformAdjuster = std::function<void(AuthPlatform&, SetupPlatform&)>;

// The same start-up over another asset table; the app-level tests serve fixture pages and put
// `extra_commands` in front of the dispatcher.
[[noreturn]] void run_with_assets(int argc, char** argv, AssetTable assets,
                                  InvokeHandler extra_commands = {}, PlatformAdjuster adjust = {});

}  // namespace quillora
