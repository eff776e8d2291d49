#include "shell/builder.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <pthread.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fatal.hpp"
#include "gnome/session_bus.hpp"
#include "shell/display_watch.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/own_environment.hpp"
#include "shell/page_scripts.hpp"
#include "shell/windowing.hpp"

namespace quillora {

using shell::GtkShell;

struct App::Impl {
  GObjectPtr<GApplication> application;
  std::shared_ptr<GtkShell> shell;
  SingleInstanceCallback single_instance;
  SetupHook setup;
  int argc = 0;
  char** argv = nullptr;
  bool ran = false;
  bool setup_done = false;
  int stop_signal = 0;  // SIGTERM, SIGINT or SIGHUP, once one has ended the loop
};

namespace {

constexpr const char* kLaunchTokenKey = "quillora-activation-token";
constexpr const char* kStartupIdKey = "quillora-startup-id";

// GLib 2.74's slice allocator keeps magazines of free chunks for every thread, and this process
// has a dozen threads that mostly wait: plain malloc, GLib's own choice from 2.76 on, holds some
// 170 KiB less. GLib sets its allocator up in its own constructor, so the choice is made in a
// pre-init function, which runs before any library's; a G_SLICE of the user's own stands. Not
// under the sanitizers: their run time is not set up yet when pre-init functions run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QL_SANITIZED 1
#endif
#endif
#ifndef QL_SANITIZED
void choose_slice_allocator(int, char**, char** envp) {
  for (char** entry = envp; entry && *entry; ++entry)
    if (std::strncmp(*entry, "G_SLICE=", 8) == 0) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const choose_slice)(int, char**, char**) =
    choose_slice_allocator;
#endif

// A plain GApplication: GtkApplication's start-up asks the bus, synchronously on the main
// thread, for two session managers and the desktop portal (about 2 ms here), none of which the
// program uses; the shell keeps the window count itself. A second start hands the running
// instance its launcher's DESKTOP_STARTUP_ID (X11) and XDG_ACTIVATION_TOKEN (Wayland; GLib does
// from 2.76 on, but it is taken out of the environment here).
struct QlApplication {
  GApplication parent;
};
struct QlApplicationClass {
  GApplicationClass parent_class;
};

GApplicationClass* parent_class = nullptr;

void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  parent_class->add_platform_data(application, builder);
  const auto* token =
      static_cast<const char*>(g_object_get_data(G_OBJECT(application), kLaunchTokenKey));
  if (token && *token)
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
  const auto* startup_id =
      static_cast<const char*>(g_object_get_data(G_OBJECT(application), kStartupIdKey));
  if (startup_id && *startup_id && g_utf8_validate(startup_id, -1, nullptr))
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
}

void class_init(gpointer klass, gpointer) {
  parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
  G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data;
}

GType application_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, "QuilloraApplication", sizeof(QlApplicationClass), class_init,
      sizeof(QlApplication), nullptr, GTypeFlags{});
  return type;
}

// The launcher's token (Wayland) or startup id (X11) of this start, taken out of the
// environment as GDK would take it: programs started from here must not present it as theirs.
std::string take_launch_token(const char* name) {
  const char* token = g_getenv(name);
  std::string taken = token ? token : "";
  g_unsetenv(name);
  return taken;
}

// A token (Wayland) or startup id (X11) the other start brought along.
std::string activation_token(GApplicationCommandLine* command_line) {
  GVariant* data = g_application_command_line_get_platform_data(command_line);
  if (!data) return {};
  const char* token = nullptr;
  std::string found;
  if (g_variant_lookup(data, "activation-token", "&s", &token) ||
      g_variant_lookup(data, "desktop-startup-id", "&s", &token))
    found = token;
  g_variant_unref(data);
  return found;
}

std::vector<std::string> argument_list(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// Another start of the program handed its command line over.
gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!g_application_command_line_get_is_remote(command_line))
    return 0;  // our own: handled in build
  const std::vector<std::string> args = argument_list(command_line);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  impl->shell->set_activation(shell::Activation{activation_token(command_line), 0});
  impl->shell->offer_deep_link(args);
  if (impl->single_instance) {
    try {
      impl->single_instance(AppHandle(impl->shell), args, cwd ? cwd : "");
    } catch (const std::exception& e) {
      fmt::print(stderr, "Single-instance callback failed: {}\n", e.what());
    }
  }
  return 0;
}

// The first instance ties its life to the display, as GTK would: without one it ends with code
// 1, as GTK did. GTK itself is loaded with the first window.
void on_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  auto watched = shell::watch_display([backend = impl->shell] { backend->remove_own_files(); });
  if (!watched) {
    fmt::print(stderr, "{}\n", watched.error());
    end_process(1);
  }
}

[[noreturn]] void setup_failed(App::Impl& impl, std::string_view error) {
  fmt::print(stderr, "Failed to setup app: {}\n", error);
  impl.shell->shutdown();
  end_process(101);
}

gboolean run_setup(gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (impl->setup_done) return G_SOURCE_REMOVE;
  impl->setup_done = true;
  if (!impl->setup) return G_SOURCE_REMOVE;
  std::expected<void, std::string> result;
  try {
    result = impl->setup(AppHandle(impl->shell));
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (!result) setup_failed(*impl, result.error());
  return G_SOURCE_REMOVE;
}

// SIGTERM, SIGINT and SIGHUP (the terminal that started it closed) end the loop as the last
// window's close does, so the same clean-up runs.
template <int Signal>
gboolean on_stop_signal(gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->stop_signal) impl->stop_signal = Signal;
  g_application_quit(G_APPLICATION(impl->application.get()));
  return G_SOURCE_CONTINUE;
}

// After the clean-up the process ends by the signal after all, as it did before it was caught.
[[noreturn]] void end_by_signal(int signal) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

std::vector<std::string> page_scripts(const AppContext& context, bool opener) {
  std::vector<std::string> scripts{std::string(shell::ipc_script())};
  if (context.config.global_api)
    scripts.insert(scripts.end(), context.global_api_scripts.begin(),
                   context.global_api_scripts.end());
  if (opener) scripts.emplace_back(shell::open_links_script());
  return scripts;
}

std::expected<void, std::string> register_app(GApplication* application) {
  GError* raw = nullptr;
  if (!g_application_register(application, nullptr, &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot register the application: {}", error_text(raw)));
  }
  share_session_bus(g_application_get_dbus_connection(application));
  return {};
}

}  // namespace

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return AppHandle(impl_->shell); }

int App::run() {
  if (impl_->ran) fatal("App::run called twice");
  impl_->ran = true;
  GApplication* application = G_APPLICATION(impl_->application.get());
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), impl_.get());
  // No window yet: keep running (tray only) until the first one exists; from then on the
  // application's own window count decides, so closing the last window ends the loop.
  g_application_hold(application);
  impl_->shell->on_first_window([application] { g_application_release(application); });
  g_idle_add(run_setup, impl_.get());
  const guint term = g_unix_signal_add(SIGTERM, on_stop_signal<SIGTERM>, impl_.get());
  const guint interrupt = g_unix_signal_add(SIGINT, on_stop_signal<SIGINT>, impl_.get());
  const guint hangup = g_unix_signal_add(SIGHUP, on_stop_signal<SIGHUP>, impl_.get());
  const int status = g_application_run(application, impl_->argc, impl_->argv);
  g_source_remove(term);
  g_source_remove(interrupt);
  g_source_remove(hangup);
  impl_->shell->shutdown();
  if (impl_->stop_signal) end_by_signal(impl_->stop_signal);
  return status;
}

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin_opener() {
  plugins_.push_back(Plugin::Opener);
  return *this;
}

Builder& Builder::plugin_single_instance(SingleInstanceCallback callback) {
  plugins_.push_back(Plugin::SingleInstance);
  single_instance_ = std::move(callback);
  return *this;
}

Builder& Builder::plugin_deep_link() {
  plugins_.push_back(Plugin::DeepLink);
  return *this;
}

Builder& Builder::plugin_notification(std::shared_ptr<DesktopNotifier> notifier) {
  plugins_.push_back(Plugin::Notification);
  notifier_ = std::move(notifier);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<App, std::string> Builder::build(AppContext context, int argc, char** argv) {
  auto has = [&](Plugin p) { return std::ranges::find(plugins_, p) != plugins_.end(); };
  shell::ShellPlugins enabled{has(Plugin::Opener), has(Plugin::SingleInstance),
                              has(Plugin::DeepLink), has(Plugin::Notification)};
  const std::string id = context.config.identifier;
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected(fmt::format("invalid application identifier {}", id));
  const auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                     (enabled.single_instance ? 0 : G_APPLICATION_NON_UNIQUE));

  // Now, before an upgrade can replace them; loaded only with the first window.
  shell::open_windowing_module();
  shell::open_web_views_module();
  // Web views paint on the CPU, so nothing in this process draws with GL. Without this GDK
  // probes GLX at display open (Mesa and LLVM loaded and relocated, ~11 MiB held); a user's own
  // GDK_GL setting wins. Programs started from here do not inherit it.
  shell::set_own_environment("GDK_GL", "disable");
  // Desktops match a window to its entry by the Wayland app_id and the X11 WM_CLASS, which GTK 3
  // takes from the program name and class (not from the application id): all three are the id.
  g_set_prgname(id.c_str());
  // GTK would set the locale as it opens the display, which is later, beside other threads: set
  // now, as GTK would, since setlocale is not safe with other threads running.
  if (!std::setlocale(LC_ALL, ""))
    g_warning("Locale not supported by C library.\n\tUsing the fallback 'C' locale.");
  auto impl = std::make_unique<App::Impl>();
  impl->application.reset(G_APPLICATION(
      g_object_new(application_type(), "application-id", id.c_str(), "flags", flags, nullptr)));
  g_signal_connect(impl->application.get(), "startup", G_CALLBACK(on_startup), impl.get());
  const std::string launch_token = take_launch_token("XDG_ACTIVATION_TOKEN");
  const std::string startup_id = take_launch_token("DESKTOP_STARTUP_ID");
  g_object_set_data_full(G_OBJECT(impl->application.get()), kLaunchTokenKey,
                         g_strdup(launch_token.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(impl->application.get()), kStartupIdKey,
                         g_strdup(startup_id.c_str()), g_free);
  impl->single_instance = std::move(single_instance_);
  impl->setup = std::move(setup_);
  impl->argc = argc;
  impl->argv = argv;
  auto shared = std::make_shared<const AppContext>(std::move(context));
  auto scripts = page_scripts(*shared, enabled.opener);
  impl->shell = std::make_shared<GtkShell>(shared, states_, impl->application.get(), enabled,
                                           std::move(invoke_handler_), std::move(scripts));
  GApplication* application = G_APPLICATION(impl->application.get());
  const std::vector<std::string> own_args(argv, argv + argc);

  bool registered = false;
  for (Plugin plugin : plugins_) {
    switch (plugin) {
      case Plugin::SingleInstance:
        if (auto ok = register_app(application); !ok) return std::unexpected(ok.error());
        registered = true;
        if (g_application_get_is_remote(application)) {
          // Hand the command line to the running instance, then end this process (GDBus's
          // worker thread is still running).
          end_process(g_application_run(application, argc, argv));
        }
        break;
      case Plugin::DeepLink:
        impl->shell->offer_deep_link(own_args);
        break;
      case Plugin::Notification:
        impl->shell->start_notifications(notifier_);
        break;
      case Plugin::Opener:
        break;
    }
  }
  if (!registered)
    if (auto ok = register_app(application); !ok) return std::unexpected(ok.error());
  // This start's own window comes forward with what its launcher gave.
  if (!launch_token.empty() || !startup_id.empty())
    impl->shell->set_activation(
        shell::Activation{launch_token.empty() ? startup_id : launch_token, 0});
  return App(std::move(impl));
}

}  // namespace quillora
