#pragma once

#include "package/assets.hpp"
#include "shell/invocation.hpp"

namespace quillora {

// The program's main function: hands the process over to the start-up and never comes back.
[[noreturn]] int app_main(int argc, char** argv);

// Start-up and event loop over the compiled-in front end; the process ends inside.
[[noreturn]] void run(int argc, char** argv);

// The same start-up over another asset table; the app-level tests serve fixture pages and put
// `extra_commands` in front of the dispatcher.
[[noreturn]] void run_with_assets(int argc, char** argv, AssetTable assets,
                                  InvokeHandler extra_commands = {});

}  // namespace quillora
