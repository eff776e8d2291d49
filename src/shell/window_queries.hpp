#pragma once
// The read-only window and web-view queries that a page may make. Main thread only.

#include <gtk/gtk.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"

namespace quillora::shell {

struct WindowRef {
  std::string label;
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;
};

// `query` is "window|<command>" or "webview|<command>"; `target` is the window the query is
// about (nullptr when no window has that label). nullopt for a query the shell does not answer.
[[nodiscard]] std::optional<std::expected<Json, std::string>> answer_window_query(
    const std::string& query, const WindowRef* target, const std::vector<WindowRef>& all);

}  // namespace quillora::shell
