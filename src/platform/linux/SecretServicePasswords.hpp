#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/PasswordStore.hpp"

typedef struct _SecretService SecretService;

namespace lumivane::linux_platform {

// Generic passwords in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC, ...)
// through libsecret, as items with the attributes "service" and "account" in the default
// collection. Calls block until the service answers, which includes any unlock prompt it
// shows.
class SecretServicePasswords final : public PasswordStore {
 public:
  using Log = std::function<void(const std::string&)>;

  // Connects when the session bus offers a Secret Service (running or activatable) and it
  // answers; otherwise nothing, with the reason in `whyNot`.
  static std::unique_ptr<SecretServicePasswords> open(Log log, std::string* whyNot);
  ~SecretServicePasswords() override;
  SecretServicePasswords(const SecretServicePasswords&) = delete;
  SecretServicePasswords& operator=(const SecretServicePasswords&) = delete;

  PasswordRead copyPassword(const std::string& service, const std::string& account) override;
  KeystoreStatus addPassword(const std::string& service, const std::string& account,
                             const Bytes& secret) override;
  KeystoreStatus updatePassword(const std::string& service, const std::string& account,
                                const Bytes& secret) override;
  KeystoreStatus deletePassword(const std::string& service, const std::string& account) override;

 private:
  SecretServicePasswords(SecretService* service, Log log);
  KeystoreStatus store(const std::string& service, const std::string& account, const Bytes& secret);

  SecretService* service_;
  Log log_;
};

// Where this desktop keeps the passphrase: its Secret Service when the session bus offers
// one, otherwise `fallback` (the file keystore). The choice is logged.
struct PasswordStoreChoice {
  std::unique_ptr<SecretServicePasswords> secretService;  // when chosen
  PasswordStore* store = nullptr;                         // secretService or the fallback
};
PasswordStoreChoice choosePasswordStore(PasswordStore& fallback,
                                        const SecretServicePasswords::Log& log);

}  // namespace lumivane::linux_platform
