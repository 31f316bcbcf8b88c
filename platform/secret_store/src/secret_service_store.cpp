// The Secret Service of the session bus, through libsecret. Every item
// carries every attribute of its query (an absent group as "has-group" "no"
// and an empty "group"), so that a lookup, which matches on the attributes
// it names, never finds an item of another group or server.

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "ostravane_platform/secret_store.hpp"

namespace ostravane_platform {
namespace {

using namespace secret_status;

// The schema of every item; the reserved fields stay zero.
const SecretSchema kSchema = [] {
  SecretSchema schema{};
  schema.name = "ostravane.Secret";
  schema.flags = SECRET_SCHEMA_NONE;
  const char* names[] = {"service", "account", "group", "has-group", "server"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    schema.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  return schema;
}();

// The attribute table of one query; its texts live as long as the query.
class Attributes {
 public:
  explicit Attributes(const SecretQuery& q)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)), group_(q.group.value_or(std::string())) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(q.service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(q.account.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("group"), const_cast<char*>(group_.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("has-group"),
                        const_cast<char*>(q.group ? "yes" : "no"));
    g_hash_table_insert(table_, const_cast<char*>("server"), const_cast<char*>(q.server.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
  std::string group_;
};

SecretStatus status_of(GError* error) {
  // Every failure of the service (no bus, no daemon, a locked or missing
  // collection, a dismissed prompt) means the store cannot be used now.
  g_error_free(error);
  return kNotAvailable;
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string_view backend() const override { return "secret-service"; }

  std::expected<std::string, SecretStatus> copy(const SecretQuery& query) override {
    Attributes attrs(query);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(&kSchema, attrs.get(), nullptr, &error);
    if (error) return std::unexpected(status_of(error));
    if (!value) return std::unexpected(kItemNotFound);
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    std::string data(bytes ? bytes : "", bytes ? size : 0);
    secret_value_unref(value);
    return data;
  }

  SecretStatus update(const SecretQuery& query, std::string_view data) override {
    auto found = exists(query);
    if (!found) return found.error();
    if (!*found) return kItemNotFound;
    return store(query, data);
  }

  SecretStatus add(const SecretQuery& query, std::string_view data, bool) override {
    auto found = exists(query);
    if (!found) return found.error();
    if (*found) return kDuplicateItem;
    return store(query, data);
  }

  SecretStatus remove(const SecretQuery& query) override {
    Attributes attrs(query);
    GError* error = nullptr;
    gboolean removed = secret_password_clearv_sync(&kSchema, attrs.get(), nullptr, &error);
    if (error) return status_of(error);
    return removed ? kSuccess : kItemNotFound;
  }

  // A lookup that names only the service and the account matches the
  // items of every group and server; the service deletes each match.
  SecretStatus remove_all(std::string_view service, std::string_view account) override {
    const std::string service_text(service), account_text(account);
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"),
                        const_cast<char*>(service_text.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("account"),
                        const_cast<char*>(account_text.c_str()));
    GError* error = nullptr;
    gboolean removed = secret_password_clearv_sync(&kSchema, attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) return status_of(error);
    return removed ? kSuccess : kItemNotFound;
  }

 private:
  static std::expected<bool, SecretStatus> exists(const SecretQuery& query) {
    Attributes attrs(query);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(&kSchema, attrs.get(), nullptr, &error);
    if (error) return std::unexpected(status_of(error));
    if (!value) return false;
    secret_value_unref(value);
    return true;
  }

  // Stores the data in the default collection, replacing the item with the
  // same attributes.
  static SecretStatus store(const SecretQuery& query, std::string_view data) {
    Attributes attrs(query);
    SecretValue* value =
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    std::string label = query.service + " (" + query.account + ")";
    GError* error = nullptr;
    secret_password_storev_binary_sync(&kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (error) return status_of(error);
    return kSuccess;
  }
};

// Whether a session bus can be reached without starting one: an address in
// the environment, or the user's bus socket.
bool session_bus_configured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

bool secret_service_answers() {
  if (!session_bus_configured()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      3000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  bool has_default = path && std::string_view(path) != "/";
  g_variant_unref(reply);
  return has_default;
}

}  // namespace ostravane_platform
