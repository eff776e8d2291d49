// The web views on WebKitGTK 4.1, built as the module that the shell loads with its first
// window. Everything here runs on the GTK main thread.
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "gnome/glib_ptr.hpp"
#include "shell/web_views.hpp"
#include "shell/webkit/web_process_oom.hpp"
#include "shell/window_signal.hpp"

namespace quillora::shell {
namespace {

using ViewData = WindowSignalData<WebViewEvents>;

// A string message is passed on as its own text; any other value goes as compact JSON, so posting
// {a: 1} yields {"a":1}. If neither conversion gives text, the page's message arrives as an empty
// string.
std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                           : jsc_value_to_json(value, 0));
  return text ? std::string(text.get()) : std::string();
}

// Receives the bridge handler's messages for one view. A message that arrives after the owner is
// gone is dropped.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<ViewData*>(data);
  if (auto events = view->owner.lock())
    events->handle_page_message(view->label, message_text(result));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<ViewData*>(data);
  // A load may have started a web process (the first, or one after a crash).
  if (event == WEBKIT_LOAD_STARTED) make_web_processes_expendable();
  // Only the commit is reported, with the view's label; started, redirected and finished loads are
  // not.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto events = view->owner.lock()) events->page_committed(view->label);
}

// The crash case breaks out to share the fallback text with any reason value the switch does not
// list.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "its web process used more memory than allowed";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "its web process was ended";
    case WEBKIT_WEB_PROCESS_CRASHED:
      break;
  }
  return "its web process ended unexpectedly (out of memory, or it crashed)";
}

// Reports the end of the view's web process under its label, unless the owner is already gone.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* view = static_cast<ViewData*>(data);
  if (auto events = view->owner.lock())
    events->web_process_ended(view->label, termination_text(reason));
}

// Free function of the GBytes made in answer(): deletes the vector that holds the body once the
// last reference to those bytes is dropped.
void free_body(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

using Serve = std::function<PageAnswer(const char*)>;

// Serves one request on the custom scheme by calling `serve` with the full request URI. The body
// is moved into a heap vector, so the stream reads the vector's buffer without a copy, and that
// buffer stays in place until free_body runs. The length is read before ownership passes to the
// GBytes.
void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serve = *static_cast<const Serve*>(data);
  PageAnswer served = serve(webkit_uri_scheme_request_get_uri(request));
  auto* body = new std::vector<std::uint8_t>(std::move(served.body));
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream keeps its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  // No reason phrase is given, only the numeric status.
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  // The page's fetch() sees only the header list, so the type goes there as well (no other
  // header: in particular no Content-Security-Policy).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One web context shared by every view it creates, which carries the scheme handler. Each view
// gets its own content manager, bound to that view's label.
class WebKitViews final : public WebViews {
 public:
  explicit WebKitViews(WebViewSetup setup)
      : setup_(std::move(setup)), context_(webkit_web_context_new()) {
    // The handler owns its copy of `serve`: WebKit may keep the context past this object.
    webkit_web_context_register_uri_scheme(
        context_.get(), setup_.scheme.c_str(), answer, new Serve(setup_.serve),
        [](gpointer serve) { delete static_cast<Serve*>(serve); });
    // Marking the scheme secure lets its pages count as a secure context, and marking it
    // CORS-enabled lets fetch() reach it under CORS rules.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, setup_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup_.scheme.c_str());
  }

  // Builds a view in the shared context, with a content manager made for `label`. The load and
  // termination signals carry the same label, and each signal's data is freed with its closure.
  GtkWidget* new_view(const std::string& label) override {
    WebKitUserContentManager* manager = new_content_manager(label);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", manager, nullptr));
    // The view holds its own reference to the manager, so this drops the one from
    // new_content_manager.
    g_object_unref(manager);
    // The pages are small and static: painting them on the CPU costs little, while GPU
    // compositing compiles a shader set at every window open (seconds of CPU with software GL).
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    connect_window_signal(view, "load-changed", on_load_changed, setup_.events, label);
    connect_window_signal(view, "web-process-terminated", on_web_process_terminated, setup_.events,
                          label);
    return view;
  }

  // Raising the score right after the request covers a web process that this load has already
  // spawned; on_load_changed repeats it at WEBKIT_LOAD_STARTED.
  void load(GtkWidget* view, const std::string& uri) override {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    make_web_processes_expendable();
  }

  // Fire and forget: with no cancellable and no callback, neither the script's result nor its
  // errors come back.
  void run_script(GtkWidget* view, const std::string& script) override {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // nullopt while the view has no URI, e.g. before its first load.
  std::optional<std::string> uri(GtkWidget* view) override {
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    if (!uri) return std::nullopt;
    return std::string(uri);
  }

 private:
  // Returns a manager with one reference, which the caller releases. Each page script runs in the
  // top frame, before the document's own scripts, and only on URIs that match `local_pages`. The
  // signal detail and the registered handler name are both `bridge_handler`, so only that
  // handler's messages reach on_script_message.
  WebKitUserContentManager* new_content_manager(const std::string& label) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // A null-terminated list of URI patterns for the allow list; it has a single entry.
    const gchar* allow[] = {setup_.local_pages.c_str(), nullptr};
    for (const auto& source : setup_.page_scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    connect_window_signal(manager,
                          fmt::format("script-message-received::{}", setup_.bridge_handler).c_str(),
                          on_script_message, setup_.events, label);
    webkit_user_content_manager_register_script_message_handler(manager,
                                                                setup_.bridge_handler.c_str());
    return manager;
  }

  WebViewSetup setup_;
  // Shared by every view from new_view. The scheme handler's copy of `serve` belongs to this
  // context, not to setup_.
  GObjectPtr<WebKitWebContext> context_;
};

}  // namespace
}  // namespace quillora::shell

extern "C" {

// The caller owns the returned object.
__attribute__((visibility("default"))) quillora::shell::WebViews* quillora_shell_web_views_new(
    quillora::shell::WebViewSetup setup) {
  return new quillora::shell::WebKitViews(std::move(setup));
}

// The shell checks this against its own version: the types above cross the boundary as they are.
__attribute__((visibility("default"))) const char* quillora_shell_web_views_version() {
  return QL_SHELL_VERSION;
}
}
