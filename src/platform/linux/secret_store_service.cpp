// The secret store on the Secret Service: whether a token is stored is one SearchItems call on
// the bus, made here; reading, saving and removing it go through libsecret in its module
// (secret_module.hpp). Every call runs on the "keyring" thread's own GLib main context
// (secret_store_calls.hpp), so no D-Bus wait or unlock prompt ever holds the GTK main thread or a
// worker of the run time.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/module_file.hpp"
#include "common/utf8.hpp"
#include "gnome/session_bus.hpp"
#include "platform/linux/secret_module.hpp"
#include "platform/linux/secret_store_calls.hpp"
#include "platform/secret_store.hpp"

namespace quillora::platform {

namespace {

using namespace keyring;

// The session bus must answer before the Secret Service can; its failure means no access.
void reach_bus(CallRef call, std::function<void(GDBusConnection*)> next) {
  if (auto bus = shared_session_bus()) return next(bus.get());
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_step,
            step(call, [call, next](GObject*, GAsyncResult* result) {
              GError* raw = nullptr;
              GDBusConnection* bus = g_bus_get_finish(result, &raw);
              if (!bus) {
                Error e = from_gerror(raw);
                e.kind = Kind::NoStorageAccess;
                return call->fail(std::move(e));
              }
              next(bus);
              g_object_unref(bus);
            }));
}

// Whether the service lists an item for the names, locked or not, in one SearchItems call:
// the answer needs no session, no secret and no item objects, so a start that only asks this
// does not load libsecret at all.
void search_paths(CallRef call, GDBusConnection* bus, const Names& names,
                  std::shared_ptr<bool> found) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", names.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "username", names.account.c_str());
  g_dbus_connection_call(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_step,
      step(call, [call, found](GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        if (!reply) {
          g_dbus_error_strip_remote_error(raw);
          return call->fail(from_gerror(raw));
        }
        GVariant* unlocked = nullptr;
        GVariant* locked = nullptr;
        g_variant_get(reply, "(@ao@ao)", &unlocked, &locked);
        *found = g_variant_n_children(unlocked) + g_variant_n_children(locked) > 0;
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(reply);
        call->succeed();
      }));
}

ModuleFile& module_file() {
  // Never destroyed: the loaded module is never unloaded either (secret_module.hpp).
  static auto* file =
      new ModuleFile(QL_SECRET_MODULE, QL_SECRET_MODULE_INSTALL_DIR, "the keyring module");
  return *file;
}

// Runs `next` with the libsecret module once the session bus has answered, loading the module
// the first time; a module that cannot be loaded fails the call with the loader's reason, and
// the next call tries again.
void with_module(const CallRef& call, std::function<void(const SecretModule&)> next) {
  reach_bus(call, [call, next](GDBusConnection*) {
    auto module = module_file().load_table<SecretModule>(kSecretModuleSymbol, QL_PROGRAM_VERSION);
    if (!module) return call->fail({Kind::PlatformFailure, module.error()});
    next(**module);
  });
}

class SecretServiceStore final : public SecretStore {
 public:
  void exists(std::string_view service, std::string_view account, milliseconds bound,
              SecretDone<bool> done) override {
    Names names{std::string(service), std::string(account)};
    post([this, names, bound, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      auto answered = std::make_shared<bool>(false);
      call->on_done = [done, answered](std::expected<void, Error> r) {
        if (!r)
          done(std::unexpected(std::move(r.error())));
        else
          done(*answered);
      };
      calls_.add(call);
      call->arm(bound, call);
      reach_bus(call, [call, names, answered](GDBusConnection* bus) {
        search_paths(call, bus, names, answered);
      });
    });
  }

  void load(std::string_view service, std::string_view account, UnlockPolicy policy,
            SecretDone<std::string> done) override {
    Names names{std::string(service), std::string(account)};
    post([this, names, policy, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      auto secret = std::make_shared<std::string>();
      call->on_done = [done, secret](std::expected<void, Error> r) {
        if (!r)
          done(std::unexpected(std::move(r.error())));
        else if (!is_valid_utf8(*secret))
          done(std::unexpected(Error{Kind::BadEncoding, {}}));
        else
          done(std::move(*secret));
      };
      calls_.add(call);
      reads_.add(call);
      with_module(call, [call, names, policy, secret](const SecretModule& module) {
        module.load(call, names, policy, secret);
      });
    });
  }

  void save(std::string_view service, std::string_view account, std::string_view secret,
            milliseconds bound, SecretDone<void> done) override {
    Names names{std::string(service), std::string(account)};
    post([this, names, value = std::string(secret), bound, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      call->on_done = done;
      calls_.add(call);
      changes_.add(call, [call, names, value, bound] {
        call->arm(bound, call);
        with_module(call, [call, names, value](const SecretModule& module) {
          module.save(call, names, value);
        });
      });
    });
  }

  void remove(std::string_view service, std::string_view account, milliseconds bound,
              SecretDone<void> done) override {
    Names names{std::string(service), std::string(account)};
    post([this, names, bound, done = std::move(done)] {
      auto call = std::make_shared<Call>();
      // A failure of the store itself says that the token is not known to be gone.
      call->on_done = [done](std::expected<void, Error> result) {
        if (!result && result.error().kind == Kind::PlatformFailure)
          result.error().detail =
              "the keyring did not remove the refresh token (" + result.error().detail + ")";
        done(std::move(result));
      };
      calls_.add(call);
      changes_.add(call, [call, names, bound] {
        call->arm(bound, call);
        with_module(call,
                    [call, names](const SecretModule& module) { module.remove(call, names); });
      });
    });
  }

  void stop_waiting_for_reads() override {
    post([this] {
      reads_.fail_all({Kind::NotWaitedFor, "the keyring read is no longer awaited"});
    });
  }

  void watch_reachable(std::function<void()> reachable) override {
    post([this, reachable = std::move(reachable)] {
      // A prompt whose keyring went away never completes in libsecret: its calls end here.
      watch_.start(reachable, [this] {
        calls_.fail_all({Kind::NoStorageAccess, "the keyring went away"});
      });
    });
  }

 private:
  CallsInFlight calls_;  // every call, for a keyring that goes away
  CallsInFlight reads_;  // the loads, for a sign-out
  ChangeQueue changes_;
  ServiceWatch watch_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_store() {
  // The store is touched on the keyring thread only, from posted work that may outlive an
  // owner; it is never destroyed. The module's file is opened now (one open(2), nothing
  // mapped), so the first read loads this program's own module even after an upgrade replaced
  // the file; when it is not there, that read looks again and says why.
  static auto* store = [] {
    (void)module_file().open();
    return new std::shared_ptr<SecretServiceStore>(std::make_shared<SecretServiceStore>());
  }();
  return *store;
}

}  // namespace quillora::platform
