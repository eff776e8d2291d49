#pragma once
// The web-view side of the window shell. WebKitGTK lives in a module of its own that is loaded
// when the first window is created, so a start with no window (tray only) never maps it. Only
// GTK, GLib and standard types cross this boundary. Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::shell {

// One packaged page (or an error page) as the page scheme answers it.
struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// What the web views report back; held weakly, so reports after the shell has gone are dropped.
class WebViewEvents {
 public:
  virtual void handle_page_message(const std::string& label, const std::string& text) = 0;
  virtual void page_committed(const std::string& label) = 0;
  // The view's web process has ended (`why` says how); the view shows nothing any more.
  virtual void web_process_ended(const std::string& label, const std::string& why) = 0;

 protected:
  ~WebViewEvents() = default;
};

struct WebViewSetup {
  std::string scheme;                     // the packaged pages' URL scheme
  std::string local_pages;                // URL pattern of the packaged pages
  std::vector<std::string> page_scripts;  // at document start of packaged pages, in order
  std::string bridge_handler;             // name of the page-to-native message handler
  std::function<PageAnswer(const char* uri)> serve;  // answers a request on `scheme`
  std::weak_ptr<WebViewEvents> events;
};

class WebViews {
 public:
  virtual ~WebViews() = default;
  // A new web view (floating reference) whose messages and commits are reported as `label`'s.
  virtual GtkWidget* new_view(const std::string& label) = 0;
  virtual void load(GtkWidget* view, const std::string& uri) = 0;
  // Runs `script` in the view's page; its result is dropped.
  virtual void run_script(GtkWidget* view, const std::string& script) = 0;
  [[nodiscard]] virtual std::optional<std::string> uri(GtkWidget* view) = 0;
};

// Opens the web-view module's file without loading it (one open(2), nothing mapped), so that
// the first window loads this program's own module even after an upgrade replaced the file.
void open_web_views_module();

// Loads the web-view module (it stays loaded once it is) and builds the web views on it: the
// web context and the page scheme are made here. The error says why the module is not usable;
// a file that failed to load is refused again without opening it until it changes on disk;
// otherwise the next call tries again.
[[nodiscard]] std::expected<std::unique_ptr<WebViews>, std::string> load_web_views(
    WebViewSetup setup);

// The module's entry point: a new WebViews, owned by the caller.
using WebViewsFactory = WebViews* (*)(WebViewSetup setup);
inline constexpr const char* kWebViewsFactorySymbol = "quillora_shell_web_views_new";
inline constexpr const char* kWebViewsVersionSymbol = "quillora_shell_web_views_version";

}  // namespace quillora::shell
