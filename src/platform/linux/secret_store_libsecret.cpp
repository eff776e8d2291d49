// The secret store on the Secret Service through libsecret: one item per (service, account),
// found by its two attributes whatever program created it.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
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

class LibsecretStore final : public SecretStore {
 public:
  std::expected<std::string, Error> load(std::string_view service,
                                         std::string_view account) override {
    if (auto bus = reach_session_bus(); !bus) return std::unexpected(bus.error());
    const std::string s(service), a(account);
    GError* raw = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &raw, "service", s.c_str(), "username", a.c_str(), nullptr));
    if (raw) return std::unexpected(from_gerror(raw));
    if (!value) return std::unexpected(Error{Kind::NoEntry, {}});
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
