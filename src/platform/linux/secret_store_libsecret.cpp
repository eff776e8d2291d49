// The secret store on the Secret Service through libsecret's asynchronous API: one item per
// (service, account), found by its two attributes whatever program created it. Every call runs on
// the "keyring" thread's own GLib main context, so no D-Bus wait or unlock prompt ever holds the
// GTK main thread or a worker of the run time.

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <pthread.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "gnome/glib_ptr.hpp"
#include "platform/secret_store.hpp"

namespace quillora::platform {

namespace {

using Error = SecretStoreError;
using Kind = SecretStoreError::Kind;
using std::chrono::milliseconds;

struct SecretValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using AttributesPtr = GHashTablePtr;

// Shared so that the steps of one call (lambdas copied into GLib callbacks) can all hold it.
template <class T>
std::shared_ptr<T> adopt(gpointer object) {
  return std::shared_ptr<T>(static_cast<T*>(object), GObjectUnref{});
}
using ServiceRef = std::shared_ptr<SecretService>;
using ItemsRef = std::shared_ptr<GList>;

ItemsRef adopt_items(GList* items) {
  return ItemsRef(items, [](GList* list) { g_list_free_full(list, g_object_unref); });
}

constexpr const char* kLabel = "quillora Vumo refresh token";

const SecretSchema* schema() {
  static const SecretSchema value = {"com.quillora.client.RefreshToken",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

std::string bound_text(milliseconds bound) {
  if (bound.count() % 1000 == 0) return fmt::format("{} s", bound.count() / 1000);
  return fmt::format("{} ms", bound.count());
}

// The thread whose main context runs every libsecret call of the process. It lives as long as
// the process: libsecret's service object is shared and bound to the context it was made on.
class KeyringThread {
 public:
  static KeyringThread& get() {
    static auto* thread = new KeyringThread();
    return *thread;
  }
  GMainContext* context() const { return context_; }
  // Runs `work` on the keyring thread.
  void post(std::function<void()> work) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  KeyringThread() : context_(g_main_context_new()) {
    std::thread([context = context_] {
      pthread_setname_np(pthread_self(), "keyring");
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
  }
  GMainContext* context_;
};

// One call to the store: its cancellable, its bound and its one report. Lives on the keyring
// thread only.
struct Call {
  explicit Call(GCancellable* shared = nullptr)
      : cancellable(shared ? G_CANCELLABLE(g_object_ref(shared)) : g_cancellable_new()) {}
  ~Call() {
    stop_timer();
    g_object_unref(cancellable);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool finished() const { return done_ran; }
  void fail(Error error) { report(std::unexpected(std::move(error))); }
  void succeed() { report({}); }
  // Cancels the call after `bound` with NoStorageAccess, or Locked while at a prompt.
  void arm(milliseconds bound, std::shared_ptr<Call> self);
  void stop_timer() {
    if (!timer) return;
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
  }
  // The GError of a failed step in this call's terms.
  Error from_gerror(GError* raw) const;

  GCancellable* cancellable;
  GSource* timer = nullptr;
  milliseconds bound{0};
  bool at_prompt = false;
  bool done_ran = false;
  std::function<void(std::expected<void, Error>)> on_done;  // for void calls
  std::function<void()> after;                              // the change queue's next step

 protected:
  void report(std::expected<void, Error> result) {
    if (done_ran) return;
    done_ran = true;
    stop_timer();
    if (on_done) std::exchange(on_done, nullptr)(std::move(result));
    if (after) std::exchange(after, nullptr)();
  }
};

Error timed_out_error(const Call& call) {
  if (call.at_prompt)
    return {Kind::Locked, fmt::format("the keyring's unlock prompt was not answered within {}",
                                      bound_text(call.bound))};
  return {Kind::NoStorageAccess,
          fmt::format("the keyring did not answer within {}", bound_text(call.bound))};
}

void Call::arm(milliseconds limit, std::shared_ptr<Call> self) {
  if (limit <= milliseconds::zero()) return;
  bound = limit;
  timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  auto* held = new std::weak_ptr<Call>(self);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        if (auto call = static_cast<std::weak_ptr<Call>*>(data)->lock()) {
          // Cancelling dismisses an open prompt; the call reports now, not when the store agrees.
          g_source_unref(std::exchange(call->timer, nullptr));
          g_cancellable_cancel(call->cancellable);
          call->fail(timed_out_error(*call));
        }
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::weak_ptr<Call>*>(data); });
  g_source_attach(timer, KeyringThread::get().context());
}

Error Call::from_gerror(GError* raw) const {
  GErrorPtr e(raw);

  const std::string text = error_text(e.get());
  if (e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return {Kind::Cancelled, "the keyring call was cancelled"};
  if (e && g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
    return {Kind::NoStorageAccess, text};
  return {Kind::PlatformFailure, text};
}

// A GLib completion that runs `next` with the result, unless the call has already reported.
using Step = std::function<void(GObject*, GAsyncResult*)>;
struct StepData {
  std::shared_ptr<Call> call;
  Step next;
};
void on_step(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<StepData> step(static_cast<StepData*>(data));
  if (!step->call->finished()) step->next(source, result);
}
gpointer step(std::shared_ptr<Call> call, Step next) {
  return new StepData{std::move(call), std::move(next)};
}

using Then = std::function<void()>;

// The session bus must answer before the Secret Service can; its failure means no access.
void reach_bus(std::shared_ptr<Call> call, Then next) {
  g_bus_get(G_BUS_TYPE_SESSION, call->cancellable, on_step,
            step(call, [call, next](GObject*, GAsyncResult* result) {
              GError* raw = nullptr;
              GDBusConnection* bus = g_bus_get_finish(result, &raw);
              if (!bus) {
                Error e = call->from_gerror(raw);
                if (e.kind != Kind::Cancelled) e.kind = Kind::NoStorageAccess;
                return call->fail(std::move(e));
              }
              g_object_unref(bus);
              next();
            }));
}

void get_service(std::shared_ptr<Call> call, SecretServiceFlags flags,
                 std::function<void(ServiceRef)> next) {
  reach_bus(call, [call, flags, next] {
    secret_service_get(
        flags, call->cancellable, on_step, step(call, [call, next](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          ServiceRef service = adopt<SecretService>(secret_service_get_finish(result, &raw));
          if (!service) return call->fail(call->from_gerror(raw));
          next(std::move(service));
        }));
  });
}

struct Names {
  std::string service, account;
  AttributesPtr attributes() const {
    return AttributesPtr(secret_attributes_build(schema(), "service", service.c_str(), "username",
                                                 account.c_str(), nullptr));
  }
};

// Every item stored for the names, locked or not (an empty list when there are none).
void search(std::shared_ptr<Call> call, ServiceRef service, const Names& names,
            std::function<void(ItemsRef)> next) {
  secret_service_search(
      service.get(), schema(), names.attributes().get(), SECRET_SEARCH_ALL, call->cancellable,
      on_step, step(call, [call, service, next](GObject*, GAsyncResult* result) {
        GError* raw = nullptr;
        ItemsRef items = adopt_items(secret_service_search_finish(service.get(), result, &raw));
        if (raw) return call->fail(call->from_gerror(raw));
        next(std::move(items));
      }));
}

bool any_locked(GList* items) {
  for (GList* l = items; l; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
  return false;
}

// Asks the store to unlock `objects` (items or collections): one prompt for all of them. Runs
// `next` with whether anything was unlocked.
void unlock(std::shared_ptr<Call> call, ServiceRef service, GList* objects,
            std::function<void(bool)> next) {
  call->at_prompt = true;
  secret_service_unlock(service.get(), objects, call->cancellable, on_step,
                        step(call, [call, service, next](GObject*, GAsyncResult* result) {
                          call->at_prompt = false;
                          GList* unlocked = nullptr;
                          GError* raw = nullptr;
                          secret_service_unlock_finish(service.get(), result, &unlocked, &raw);
                          ItemsRef held = adopt_items(unlocked);
                          if (raw) return call->fail(call->from_gerror(raw));
                          next(unlocked != nullptr);
                        }));
}

// Changes of the store go one at a time: libsecret races itself when two changes of one item
// overlap (two clears both find the item, the loser fails on the vanished object and returns
// its task twice). Touched on the keyring thread only.
struct ChangeQueue {
  std::deque<std::function<void()>> waiting;
  bool running = false;

  void add(std::shared_ptr<Call> call, std::function<void()> start) {
    call->after = [this] {
      running = false;
      next();
    };
    waiting.push_back(std::move(start));
    if (!running) next();
  }
  void next() {
    if (waiting.empty()) return;
    running = true;
    auto start = std::move(waiting.front());
    waiting.pop_front();
    start();
  }
};

// Deletes the unlocked items of `items` one after another, then runs `next`.
void delete_unlocked(std::shared_ptr<Call> call, ItemsRef items, GList* at, Then next) {
  while (at && secret_item_get_locked(SECRET_ITEM(at->data))) at = at->next;
  if (!at) return next();
  SecretItem* item = SECRET_ITEM(at->data);
  secret_item_delete(item, call->cancellable, on_step,
                     step(call, [call, items, at, next](GObject* source, GAsyncResult* result) {
                       GError* raw = nullptr;
                       if (!secret_item_delete_finish(SECRET_ITEM(source), result, &raw))
                         return call->fail(call->from_gerror(raw));
                       delete_unlocked(call, items, at->next, next);
                     }));
}

const Error kStillStored{Kind::Locked,
                         "the keyring stayed locked, so the refresh token is still stored"};

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore() : reads_(g_cancellable_new()) {}

  void exists(std::string_view service, std::string_view account, milliseconds bound,
              SecretDone<bool> done) override {
    Names names{std::string(service), std::string(account)};
    on_keyring([names, bound, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      auto answered = std::make_shared<bool>(false);
      call->on_done = [done, answered](std::expected<void, Error> r) {
        if (!r)
          done(std::unexpected(std::move(r.error())));
        else
          done(*answered);
      };
      call->arm(bound, call);
      // A search without unlocking lists locked items too and never prompts.
      get_service(call, SECRET_SERVICE_NONE, [call, names, answered](ServiceRef keyring) {
        search(call, keyring, names, [call, answered](ItemsRef items) {
          *answered = items != nullptr;
          call->succeed();
        });
      });
    });
  }

  void load(std::string_view service, std::string_view account, UnlockPolicy policy,
            SecretDone<std::string> done) override {
    Names names{std::string(service), std::string(account)};
    on_keyring([this, names, policy, done = std::move(done)] {
      auto call = std::make_shared<Call>(reads_);
      auto secret = std::make_shared<std::string>();
      call->on_done = [done, secret](std::expected<void, Error> r) {
        if (!r)
          done(std::unexpected(std::move(r.error())));
        else
          done(std::move(*secret));
      };
      loads_.push_back(call);
      get_service(call, SECRET_SERVICE_OPEN_SESSION, [call, names, policy, secret](ServiceRef s) {
        search(call, s, names, [call, s, policy, secret](ItemsRef items) {
          SecretItem* item = pick_item(items.get());
          if (!item) return call->fail({Kind::NoEntry, {}});
          auto read = [call, items, item, secret] { load_secret(call, items, item, secret); };
          if (!secret_item_get_locked(item)) return read();
          if (policy == UnlockPolicy::NeverPrompt)
            return call->fail({Kind::Locked, "the keyring is locked"});
          GList one{item, nullptr, nullptr};
          unlock(call, s, &one, [call, read](bool opened) {
            if (!opened)
              return call->fail({Kind::Locked, "the keyring's unlock prompt was dismissed"});
            read();
          });
        });
      });
    });
  }

  void save(std::string_view service, std::string_view account, std::string_view secret,
            milliseconds bound, SecretDone<void> done) override {
    Names names{std::string(service), std::string(account)};
    on_keyring([this, names, value = std::string(secret), bound, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      call->on_done = done;
      changes_.add(call, [call, names, value, bound] {
        call->arm(bound, call);
        get_service(call, SECRET_SERVICE_NONE, [call, names, value](ServiceRef s) {
          with_unlocked_collection(call, s,
                                   [call, s, names, value] { store(call, s, names, value); });
        });
      });
    });
  }

  void remove(std::string_view service, std::string_view account, milliseconds bound,
              SecretDone<void> done) override {
    Names names{std::string(service), std::string(account)};
    on_keyring([this, names, bound, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      // A failure of the store itself says that the token is not known to be gone.
      call->on_done = [done](std::expected<void, Error> result) {
        if (!result && result.error().kind == Kind::PlatformFailure)
          result.error().detail =
              "the keyring did not remove the refresh token (" + result.error().detail + ")";
        done(std::move(result));
      };
      changes_.add(call, [call, names, bound] {
        call->arm(bound, call);
        get_service(call, SECRET_SERVICE_NONE, [call, names](ServiceRef s) {
          search(call, s, names, [call, s, names](ItemsRef items) {
            if (!items) return call->fail({Kind::NoEntry, {}});
            auto clear = [call, s, names] { delete_then_check(call, s, names); };
            if (!any_locked(items.get())) return clear();
            // Signing out is the user's act: one prompt to unlock is right. Whatever the prompt
            // gives, the items left afterwards decide.
            call->at_prompt = true;
            secret_service_unlock(s.get(), items.get(), call->cancellable, on_step,
                                  step(call, [call, s, items, clear](GObject*, GAsyncResult* r) {
                                    call->at_prompt = false;
                                    GList* unlocked = nullptr;
                                    GError* raw = nullptr;
                                    secret_service_unlock_finish(s.get(), r, &unlocked, &raw);
                                    adopt_items(unlocked);
                                    if (raw) g_error_free(raw);
                                    clear();
                                  }));
          });
        });
      });
    });
  }

  void cancel_reads() override {
    on_keyring([this] {
      g_cancellable_cancel(reads_);
      g_object_unref(reads_);
      reads_ = g_cancellable_new();
      for (auto& weak : std::exchange(loads_, {}))
        if (auto call = weak.lock())
          call->fail({Kind::Cancelled, "the keyring read was cancelled"});
    });
  }

 private:
  void on_keyring(std::function<void()> work) {
    // Drops the loads that have reported, so the list stays short.
    KeyringThread::get().post([this, work = std::move(work)] {
      std::erase_if(loads_, [](const std::weak_ptr<Call>& weak) {
        auto call = weak.lock();
        return !call || call->finished();
      });
      work();
    });
  }

  // An unlocked item when there is one, else the first locked one.
  static SecretItem* pick_item(GList* items) {
    for (GList* l = items; l; l = l->next)
      if (!secret_item_get_locked(SECRET_ITEM(l->data))) return SECRET_ITEM(l->data);
    return items ? SECRET_ITEM(items->data) : nullptr;
  }

  static void load_secret(std::shared_ptr<Call> call, ItemsRef items, SecretItem* item,
                          std::shared_ptr<std::string> secret) {
    secret_item_load_secret(
        item, call->cancellable, on_step,
        step(call, [call, items, secret](GObject* source, GAsyncResult* result) {
          SecretItem* loaded = SECRET_ITEM(source);
          GError* raw = nullptr;
          if (!secret_item_load_secret_finish(loaded, result, &raw))
            return call->fail(call->from_gerror(raw));
          SecretValuePtr value(secret_item_get_secret(loaded));
          if (!value) return call->fail({Kind::Locked, "the keyring is locked"});
          gsize length = 0;
          const gchar* bytes = secret_value_get(value.get(), &length);
          *secret = std::string(bytes ? bytes : "", bytes ? length : 0);
          if (!is_valid_utf8(*secret)) return call->fail({Kind::BadEncoding, {}});
          call->succeed();
        }));
  }

  // Runs `next` once the default collection is unlocked, prompting once when it is locked.
  static void with_unlocked_collection(std::shared_ptr<Call> call, ServiceRef s, Then next) {
    secret_collection_for_alias(
        s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call->cancellable, on_step,
        step(call, [call, s, next](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          auto collection =
              adopt<SecretCollection>(secret_collection_for_alias_finish(result, &raw));
          if (raw) return call->fail(call->from_gerror(raw));
          // No default collection yet: the store makes one as it stores.
          if (!collection || !secret_collection_get_locked(collection.get())) return next();
          GList one{collection.get(), nullptr, nullptr};
          unlock(call, s, &one, [call, collection, next](bool opened) {
            if (!opened)
              return call->fail({Kind::Locked, "the keyring's unlock prompt was dismissed"});
            next();
          });
        }));
  }

  static void store(std::shared_ptr<Call> call, ServiceRef s, const Names& names,
                    const std::string& value) {
    SecretValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    secret_service_store(
        s.get(), schema(), names.attributes().get(), SECRET_COLLECTION_DEFAULT, kLabel,
        secret.get(), call->cancellable, on_step,
        step(call, [call, s](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          if (!secret_service_store_finish(s.get(), result, &raw))
            return call->fail(raw ? call->from_gerror(raw)
                                  : Error{Kind::PlatformFailure, "the keyring stored nothing"});
          call->succeed();
        }));
  }

  // Deletes what is unlocked now, then looks again: an item still there is a failure, never
  // a sign-out.
  static void delete_then_check(std::shared_ptr<Call> call, ServiceRef s, const Names& names) {
    search(call, s, names, [call, s, names](ItemsRef items) {
      delete_unlocked(call, items, items.get(), [call, s, names] {
        search(call, s, names, [call](ItemsRef left) {
          if (left) return call->fail(kStillStored);
          call->succeed();
        });
      });
    });
  }

  GCancellable* reads_;  // the loads' common cancellable; replaced by cancel_reads
  std::vector<std::weak_ptr<Call>> loads_;
  ChangeQueue changes_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_store() {
  // The store is touched on the keyring thread only, from posted work that may outlive an
  // owner; it is never destroyed.
  static auto* store = new std::shared_ptr<LibsecretStore>(std::make_shared<LibsecretStore>());
  return *store;
}

}  // namespace quillora::platform
