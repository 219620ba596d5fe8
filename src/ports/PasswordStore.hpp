#pragma once

#include <string>

#include "core/common/Bytes.hpp"

namespace lumivane {

// How a keystore call ended. The values are the macOS keychain's status numbers for the same
// outcomes, so that log lines about the identity read alike on every edition.
enum class KeystoreStatus : int {
  success = 0,
  notFound = -25300,
  duplicateItem = -25299,
  // The item exists but cannot be read now (file permissions, a key file we refuse to use).
  notAccessible = -25243,
  // The store holds the item but will not use it for us at the moment.
  authFailed = -25293,
  interactionNotAllowed = -25308,
  userCanceled = -128,
  notAvailable = -25291,
  other = -2070,
};

inline int statusNumber(KeystoreStatus status) {
  return static_cast<int>(status);
}

// Generic passwords found by (service, account): the desktop's secret service, or the
// keystore's own files where there is none.
class PasswordStore {
 public:
  virtual ~PasswordStore() = default;

  struct PasswordRead {
    KeystoreStatus status = KeystoreStatus::notFound;
    Bytes secret;
  };
  virtual PasswordRead copyPassword(const std::string& service, const std::string& account) = 0;
  // duplicateItem when (service, account) already has a password.
  virtual KeystoreStatus addPassword(const std::string& service, const std::string& account,
                                     const Bytes& secret) = 0;
  // notFound when (service, account) has none.
  virtual KeystoreStatus updatePassword(const std::string& service, const std::string& account,
                                        const Bytes& secret) = 0;
  // notFound when (service, account) has none.
  virtual KeystoreStatus deletePassword(const std::string& service, const std::string& account) = 0;
};

}  // namespace lumivane
