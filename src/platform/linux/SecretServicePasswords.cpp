/*
 * Stores generic passwords through libsecret, keyed by a service attribute and an account
 * attribute, and falls back to another PasswordStore when the session bus offers no Secret
 * Service. open first checks the bus with plain D-Bus calls, then opens a SecretService whose
 * reference the object holds until it is destroyed. Each password operation builds a fresh
 * attribute table, makes a blocking libsecret call, and maps any GError to a KeystoreStatus
 * through statusOf. Add and update read first and then store, because storing on its own replaces
 * without telling.
 */
#include "platform/linux/SecretServicePasswords.hpp"

#include <libsecret/secret.h>

namespace lumivane::linux_platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr int kBusCallTimeoutMs = 5000;

const SecretSchema* schema() {
  // The schema is built once on first use and kept for the life of the process. The attribute
  // entries left zeroed end the list that libsecret reads.
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "com.lumivane.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &value;
}

// One deleter serves several GLib types: overload resolution picks the matching release function
// for each Owned<T>.
struct Unref {
  void operator()(GError* p) const { g_error_free(p); }
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
  void operator()(SecretValue* p) const { secret_value_unref(p); }
  void operator()(GVariant* p) const { g_variant_unref(p); }
  void operator()(GDBusConnection* p) const { g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Taken by GLib calls as their GError** and owned afterwards.
class Error {
 public:
  // Pass out() to a GLib call; the destructor frees whatever error the call left.
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? error_->message : "unknown error"; }
  const GError* get() const { return error_; }
  ~Error() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

KeystoreStatus statusOf(const GError* error) {
  // D-Bus errors meaning that no service is reachable or answering map to notAvailable. Every
  // other D-Bus code maps to other.
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
        return KeystoreStatus::notAvailable;
      default:
        return KeystoreStatus::other;
    }
  }
  // A locked item or collection maps to interactionNotAllowed, and a cancelled call maps to
  // userCanceled.
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
    return KeystoreStatus::interactionNotAllowed;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
    return KeystoreStatus::userCanceled;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED)
    return KeystoreStatus::notAvailable;
  return KeystoreStatus::other;
}

Owned<GHashTable> attributes(const std::string& service, const std::string& account) {
  // libsecret copies nothing here: the strings must outlive the table, which they do.
  Owned<GHashTable> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  return table;
}

Owned<GVariant> busCall(GDBusConnection* bus, const char* method, GVariant* arguments,
                        const char* replyType, Error& error) {
  // The call blocks for up to kBusCallTimeoutMs. It returns null and fills error when the call
  // fails or the reply does not match replyType. A floating arguments variant is consumed by the
  // call.
  return Owned<GVariant>(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr,
      error.out()));
}

// Whether the bus has a Secret Service now or can start one on demand.
bool busOffersSecretService(GDBusConnection* bus, std::string* whyNot) {
  Error error;
  auto owner = busCall(bus, "NameHasOwner", g_variant_new("(s)", kBusName), "(b)", error);
  if (!owner) {
    *whyNot = "the session bus does not answer (" + error.message() + ")";
    return false;
  }
  gboolean hasOwner = FALSE;
  g_variant_get(owner.get(), "(b)", &hasOwner);
  // A running owner is enough. Otherwise the service may still be started on demand.
  if (hasOwner) return true;
  Error listError;
  // A failed listing is not reported separately; it ends with the same reason as a list that lacks
  // the name.
  auto names = busCall(bus, "ListActivatableNames", nullptr, "(as)", listError);
  if (names) {
    Owned<GVariant> list(g_variant_get_child_value(names.get(), 0));
    gsize count = 0;
    const gchar** strings = g_variant_get_strv(list.get(), &count);
    bool activatable = false;
    for (gsize i = 0; i < count && !activatable; ++i)
      activatable = g_strcmp0(strings[i], kBusName) == 0;
    // This frees only the array. Its strings belong to the variant, which is released together
    // with list and names.
    g_free(strings);
    if (activatable) return true;
  }
  *whyNot = "the session bus offers no Secret Service";
  return false;
}

}  // namespace

std::unique_ptr<SecretServicePasswords> SecretServicePasswords::open(Log log, std::string* whyNot) {
  std::string ignored;
  // Callers may pass null for whyNot; the reasons then go to a local string.
  if (!whyNot) whyNot = &ignored;
  Error error;
  // Owned drops this reference when open returns, whether it succeeds or fails.
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    *whyNot = "no session bus (" + error.message() + ")";
    return nullptr;
  }
  // GLib ends the process when the shared session connection closes; a desktop session that
  // ends under us should cost the passphrase store, not the running copy.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  // The bus is checked before libsecret opens the service, so a missing service is reported with
  // its own reason.
  if (!busOffersSecretService(bus.get(), whyNot)) return nullptr;
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (!service) {
    *whyNot = "the Secret Service does not answer (" + error.message() + ")";
    return nullptr;
  }
  return std::unique_ptr<SecretServicePasswords>(
      new SecretServicePasswords(service, std::move(log)));
}

SecretServicePasswords::SecretServicePasswords(SecretService* service, Log log)
    : service_(service), log_(std::move(log)) {}

SecretServicePasswords::~SecretServicePasswords() {
  // Releases the reference taken over from secret_service_open_sync in open.
  g_object_unref(service_);
}

PasswordStore::PasswordRead SecretServicePasswords::copyPassword(const std::string& service,
                                                                 const std::string& account) {
  Error error;
  auto table = attributes(service, account);
  Owned<SecretValue> value(
      secret_service_lookup_sync(service_, schema(), table.get(), nullptr, error.out()));
  // A lookup error is logged and mapped to a status. A null value without an error means no item
  // matched.
  if (error) {
    log_("Secret Service: cannot read the password of " + service + " (" + error.message() + ").");
    return {statusOf(error.get()), {}};
  }
  if (!value) return {KeystoreStatus::notFound, {}};
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // The secret's bytes are copied out, so the result outlives the SecretValue freed on return.
  return {KeystoreStatus::success, Bytes(data, data + length)};
}

KeystoreStatus SecretServicePasswords::addPassword(const std::string& service,
                                                   const std::string& account,
                                                   const Bytes& secret) {
  PasswordRead existing = copyPassword(service, account);
  // An existing item makes add fail with duplicateItem. Any read failure other than notFound is
  // returned as it is.
  if (existing.status == KeystoreStatus::success) return KeystoreStatus::duplicateItem;
  if (existing.status != KeystoreStatus::notFound) return existing.status;
  return store(service, account, secret);
}

KeystoreStatus SecretServicePasswords::updatePassword(const std::string& service,
                                                      const std::string& account,
                                                      const Bytes& secret) {
  PasswordRead existing = copyPassword(service, account);
  // Update needs an item to replace, so notFound and every other read failure pass through
  // unchanged.
  if (existing.status != KeystoreStatus::success) return existing.status;
  return store(service, account, secret);
}

KeystoreStatus SecretServicePasswords::store(const std::string& service, const std::string& account,
                                             const Bytes& secret) {
  Error error;
  auto table = attributes(service, account);
  // The bytes are stored with the content type text/plain, and the service name also serves as the
  // item's label.
  Owned<SecretValue> value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                            static_cast<gssize>(secret.size()), "text/plain"));
  // Storing under the same attributes replaces the item's secret.
  if (!secret_service_store_sync(service_, schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                 service.c_str(), value.get(), nullptr, error.out())) {
    log_("Secret Service: cannot store the password of " + service + " (" + error.message() + ").");
    // A false return without a GError becomes other.
    return error ? statusOf(error.get()) : KeystoreStatus::other;
  }
  return KeystoreStatus::success;
}

KeystoreStatus SecretServicePasswords::deletePassword(const std::string& service,
                                                      const std::string& account) {
  Error error;
  auto table = attributes(service, account);
  if (secret_service_clear_sync(service_, schema(), table.get(), nullptr, error.out()))
    return KeystoreStatus::success;
  // secret_service_clear_sync returns false with no error when no item matched, and that case maps
  // to notFound.
  if (!error) return KeystoreStatus::notFound;
  log_("Secret Service: cannot delete the password of " + service + " (" + error.message() + ").");
  return statusOf(error.get());
}

PasswordStoreChoice choosePasswordStore(PasswordStore& fallback,
                                        const SecretServicePasswords::Log& log) {
  std::string whyNot;
  PasswordStoreChoice choice;
  // When the Secret Service is chosen, store points into secretService, so the two must be kept
  // together. Otherwise store points at fallback, which must outlive the choice.
  choice.secretService = SecretServicePasswords::open(log, &whyNot);
  if (choice.secretService) {
    choice.store = choice.secretService.get();
    log("Passphrase store: the desktop's Secret Service.");
  } else {
    choice.store = &fallback;
    log("Passphrase store: the file keystore — " + whyNot + ".");
  }
  return choice;
}

}  // namespace lumivane::linux_platform
