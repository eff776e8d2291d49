// The secret store on the Secret Service through libsecret: one item per (service, account),
// found by its two attributes whatever program created it.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/utf8.hpp"
#include "platform/secret_store.hpp"

namespace quillora::platform {

namespace {

using Error = SecretStoreError;
using Kind = SecretStoreError::Kind;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SecretValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectDeleter>;

constexpr const char* kLabel = "quillora Vumo refresh token";

// libsecret races itself when two changes of one item overlap: two clears both find the item,
// the loser fails on the vanished object and returns its task twice (a GLib critical). Changes
// from this process go one at a time; reads stay out, as a read may wait at an unlock prompt.
std::mutex g_change_mutex;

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

Error from_gerror(GError* raw) {
  GErrorPtr e(raw);
  const std::string text = e && e->message ? e->message : "unknown error";
  if (e && g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
    return {Kind::NoStorageAccess, text};
  return {Kind::PlatformFailure, text};
}

// The session bus must answer before the Secret Service can; its failure means no access.
std::expected<void, Error> reach_session_bus() {
  GError* raw = nullptr;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    GErrorPtr e(raw);
    return std::unexpected(
        Error{Kind::NoStorageAccess, e && e->message ? e->message : "no session bus"});
  }
  return {};
}

struct GListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct GHashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using ItemListPtr = std::unique_ptr<GList, GListDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, GHashTableDeleter>;

std::expected<ServicePtr, Error> get_service(SecretServiceFlags flags) {
  if (auto bus = reach_session_bus(); !bus) return std::unexpected(bus.error());
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(flags, nullptr, &raw));
  if (!service) return std::unexpected(from_gerror(raw));
  return service;
}

AttributesPtr attributes(const std::string& service, const std::string& account) {
  return AttributesPtr(secret_attributes_build(schema(), "service", service.c_str(), "username",
                                               account.c_str(), nullptr));
}

// The items stored for (service, account); an empty list when there are none.
std::expected<ItemListPtr, Error> search(SecretService* secrets, std::string_view service,
                                         std::string_view account, SecretSearchFlags flags) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  ItemListPtr items(secret_service_search_sync(secrets, schema(), attributes(s, a).get(), flags,
                                               nullptr, &raw));
  if (raw) return std::unexpected(from_gerror(raw));
  return items;
}

// An unlocked item when there is one, else the first locked one.
SecretItem* pick_item(GList* items) {
  for (GList* l = items; l; l = l->next)
    if (!secret_item_get_locked(SECRET_ITEM(l->data))) return SECRET_ITEM(l->data);
  return items ? SECRET_ITEM(items->data) : nullptr;
}

// Asks the store to unlock `item`; false when the user dismissed the prompt.
std::expected<bool, Error> unlock(SecretService* service, SecretItem* item) {
  GList one{item, nullptr, nullptr};
  GList* unlocked = nullptr;
  GError* raw = nullptr;
  secret_service_unlock_sync(service, &one, nullptr, &unlocked, &raw);
  ItemListPtr held(unlocked);
  if (raw) return std::unexpected(from_gerror(raw));
  return unlocked != nullptr;
}

class LibsecretStore final : public SecretStore {
 public:
  // A search without the unlock flag lists locked items too and never prompts.
  std::expected<bool, Error> exists(std::string_view service, std::string_view account) override {
    auto secrets = get_service(SECRET_SERVICE_NONE);
    if (!secrets) return std::unexpected(secrets.error());
    auto items = search(secrets->get(), service, account, SECRET_SEARCH_NONE);
    if (!items) return std::unexpected(items.error());
    return *items != nullptr;
  }

  std::expected<std::string, Error> load(std::string_view service, std::string_view account,
                                         UnlockPolicy policy) override {
    auto secrets = get_service(SECRET_SERVICE_OPEN_SESSION);
    if (!secrets) return std::unexpected(secrets.error());
    auto items = search(secrets->get(), service, account, SECRET_SEARCH_ALL);
    if (!items) return std::unexpected(items.error());
    SecretItem* item = pick_item(items->get());
    if (!item) return std::unexpected(Error{Kind::NoEntry, {}});
    if (secret_item_get_locked(item)) {
      if (policy == UnlockPolicy::NeverPrompt)
        return std::unexpected(Error{Kind::Locked, "the keyring is locked"});
      auto opened = unlock(secrets->get(), item);
      if (!opened) return std::unexpected(opened.error());
      if (!*opened)
        return std::unexpected(Error{Kind::Locked, "the keyring's unlock prompt was dismissed"});
    }
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw))
      return std::unexpected(from_gerror(raw));
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return std::unexpected(Error{Kind::Locked, "the keyring is locked"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(secret)) return std::unexpected(Error{Kind::BadEncoding, {}});
    return secret;
  }

  std::expected<void, Error> save(std::string_view service, std::string_view account,
                                  std::string_view secret) override {
    if (auto bus = reach_session_bus(); !bus) return std::unexpected(bus.error());
    const std::string s(service), a(account);
    std::lock_guard change(g_change_mutex);
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, &raw, "service",
        s.c_str(), "username", a.c_str(), nullptr);
    if (!ok) return std::unexpected(from_gerror(raw));
    return {};
  }

  std::expected<void, Error> remove(std::string_view service, std::string_view account) override {
    if (auto bus = reach_session_bus(); !bus) return std::unexpected(bus.error());
    const std::string s(service), a(account);
    std::lock_guard change(g_change_mutex);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service",
                                                        s.c_str(), "username", a.c_str(), nullptr);
    if (raw) return std::unexpected(from_gerror(raw));
    if (!removed) return std::unexpected(Error{Kind::NoEntry, {}});
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace quillora::platform
