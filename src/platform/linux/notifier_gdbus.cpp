// Desktop notifications over GDBus's asynchronous calls to org.freedesktop.Notifications. The
// calls are made on the main thread and answered there by its main loop: a hung or slow
// service leaves only its notifications waiting.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <utility>

#include "gnome/glib_ptr.hpp"
#include "gnome/session_bus.hpp"
#include "platform/notifier.hpp"

namespace quillora {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr gint32 kExpiresDefault = -1;
constexpr gint32 kExpiresNever = 0;
// No time-out of our own: the answer to Notify carries the id that closing needs, however late
// it comes, and a call left unanswered costs only its record.
constexpr gint kNoTimeout = G_MAXINT;

// The answers to several calls, told together once every call has answered: the first failure.
class Batch {
 public:
  explicit Batch(NotifierDone done) : done_(std::move(done)) {}
  void add() { ++open_; }
  void finish(const NotifierResult& result) {
    if (!result && result_) result_ = result;
    --open_;
    settle();
  }
  // No more calls will be added.
  void seal() {
    sealed_ = true;
    settle();
  }

 private:
  void settle() {
    if (sealed_ && open_ == 0 && done_) std::exchange(done_, nullptr)(result_);
  }
  NotifierDone done_;
  NotifierResult result_;
  int open_ = 0;
  bool sealed_ = false;
};

struct Shown {
  std::uint64_t key = 0;
  std::string app_id;
  guint32 id = 0;                               // the server's, once Notify has answered
  std::vector<std::shared_ptr<Batch>> closers;  // clearings that came before the id
};

class Notifications : public std::enable_shared_from_this<Notifications> {
 public:
  ~Notifications() {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

  void show(const DesktopNotification& n, NotifierDone done) {
    const std::uint64_t key = ++last_key_;
    shown_.push_back(Shown{key, n.app_id, 0, {}});
    with_bus([self = weak_from_this(), key, n, done = std::move(done)](
                 GDBusConnection* bus, const std::string& error) mutable {
      auto me = self.lock();
      if (!me) return;
      if (!bus) {
        me->answered(key, 0);
        if (done) done(std::unexpected(error));
        return;
      }
      me->send_notify(bus, key, n, std::move(done));
    });
  }

  void clear(const std::string& app_id, NotifierDone done) {
    auto batch = std::make_shared<Batch>(std::move(done));
    for (auto it = shown_.begin(); it != shown_.end();) {
      if (it->app_id != app_id) {
        ++it;
        continue;
      }
      batch->add();
      if (it->id == 0) {
        it->closers.push_back(batch);  // closed once Notify answers
        ++it;
        continue;
      }
      send_close(it->id, {batch});
      it = shown_.erase(it);
    }
    batch->seal();
  }

 private:
  using BusUser = std::function<void(GDBusConnection*, const std::string& error)>;

  struct Call {
    std::weak_ptr<Notifications> owner;
    std::uint64_t key = 0;
    NotifierDone done;
    std::vector<std::shared_ptr<Batch>> batches;
  };

  // The session bus, asked for without waiting; `use` runs once it is there (or has failed).
  void with_bus(BusUser use) {
    if (bus_ || !bus_error_.empty()) return use(bus_.get(), bus_error_);
    waiting_.push_back(std::move(use));
    if (waiting_.size() > 1) return;
    if (auto bus = shared_session_bus()) return adopt_bus(std::move(bus), nullptr);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new std::weak_ptr(weak_from_this()));
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<Notifications>> owner(
        static_cast<std::weak_ptr<Notifications>*>(data));
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    if (auto me = owner->lock()) me->adopt_bus(std::move(bus), error.get());
  }

  void adopt_bus(GObjectPtr<GDBusConnection> bus, const GError* error) {
    if (bus) {
      bus_ = std::move(bus);
      subscription_ = g_dbus_connection_signal_subscribe(
          bus_.get(), kService, kInterface, "NotificationClosed", kPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_closed, new std::weak_ptr(weak_from_this()),
          [](gpointer p) { delete static_cast<std::weak_ptr<Notifications>*>(p); });
    } else {
      bus_error_ = error_text(error, "the session bus cannot be reached");
    }
    for (auto& use : std::exchange(waiting_, {})) use(bus_.get(), bus_error_);
  }

  void send_notify(GDBusConnection* bus, std::uint64_t key, const DesktopNotification& n,
                   NotifierDone done) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : n.actions) {
      g_variant_builder_add(&actions, "s", action.id.c_str());
      g_variant_builder_add(&actions, "s", action.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!n.app_id.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(n.app_id.c_str()));
    if (n.reminder) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "sender-pid",
                          g_variant_new_int64(static_cast<gint64>(::getpid())));
    GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0U, n.icon.c_str(),
                                   n.title.c_str(), n.body.c_str(), &actions, &hints,
                                   n.reminder ? kExpiresNever : kExpiresDefault);
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kNoTimeout, nullptr, on_notified,
                           new Call{weak_from_this(), key, std::move(done), {}});
  }

  static void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    GErrorPtr error(raw);
    guint32 id = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
    }
    auto me = call->owner.lock();
    if (!me) return;
    me->answered(call->key, id);
    if (!call->done) return;
    if (reply)
      call->done({});
    else
      call->done(std::unexpected(std::string(error_text(raw))));
  }

  // Notify has answered for `key` with `id` (0: it failed). A clearing that came first closes
  // it now; one that failed to show has nothing to close.
  void answered(std::uint64_t key, guint32 id) {
    auto it = std::ranges::find(shown_, key, &Shown::key);
    if (it == shown_.end()) return;
    auto closers = std::move(it->closers);
    if (id == 0 || !closers.empty())
      shown_.erase(it);
    else
      it->id = id;
    if (closers.empty()) return;
    if (id == 0) {
      for (auto& batch : closers) batch->finish({});
      return;
    }
    send_close(id, std::move(closers));
  }

  void send_close(guint32 id, std::vector<std::shared_ptr<Batch>> batches) {
    g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kNoTimeout,
                           nullptr, on_close_answered,
                           new Call{weak_from_this(), 0, nullptr, std::move(batches)});
  }

  static void on_close_answered(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    GErrorPtr error(raw);
    if (reply) g_variant_unref(reply);
    if (call->owner.expired()) return;
    const NotifierResult outcome =
        reply ? NotifierResult{} : std::unexpected(std::string(error_text(raw)));
    for (auto& batch : call->batches) batch->finish(outcome);
  }

  // The server closed one (the user dismissed it, it expired): nothing left to close.
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto me = static_cast<std::weak_ptr<Notifications>*>(data)->lock();
    if (!me || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::erase_if(me->shown_, [id](const Shown& s) { return s.id != 0 && s.id == id; });
  }

  GObjectPtr<GDBusConnection> bus_;
  std::string bus_error_;
  guint subscription_ = 0;
  std::vector<BusUser> waiting_;
  std::list<Shown> shown_;
  std::uint64_t last_key_ = 0;
};

class GdbusNotifier final : public DesktopNotifier {
 public:
  void show(const DesktopNotification& notification, NotifierDone done) override {
    state_->show(notification, std::move(done));
  }
  void clear(const std::string& app_id, NotifierDone done) override {
    state_->clear(app_id, std::move(done));
  }

 private:
  std::shared_ptr<Notifications> state_ = std::make_shared<Notifications>();
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_desktop_notifier() {
  return std::make_shared<GdbusNotifier>();
}

}  // namespace quillora
