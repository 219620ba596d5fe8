#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/XdgPaths.hpp"
#include "ports/Keystore.hpp"

namespace lumivane::linux_platform {

// The keystore as a private directory of PEM files, one item per file, each replaced
// atomically. A file starts with its attributes ("Label: ...", "Application-Tag: ...",
// "Service: ...", "Account: ...") followed by one PEM block. The directory is 0700 and every
// file 0600; a key or password file that group or others can read is refused with a log line
// rather than used, as one would expect of a private key. Item references are file names.
class FileKeystore final : public Keystore {
 public:
  using Log = std::function<void(const std::string&)>;

  // $XDG_DATA_HOME/lumivane/keystore, falling back to ~/.local/share.
  static std::string defaultDirectory(const XdgPaths& paths = XdgPaths::current());

  // Creates the directory when missing, makes it private and removes what interrupted writes
  // left behind.
  FileKeystore(std::string directory, Log log);

  const std::string& directory() const { return directory_; }

  IdentityList copyIdentities(const std::string& label) override;
  CertificateRead identityCertificate(const ItemRef& identity) override;
  KeyRead identityPrivateKey(const ItemRef& identity) override;
  std::optional<std::string> keyClass(const ItemRef& key) override;
  bool keySupportsEcdsaSha256(const ItemRef& key) override;
  Signature signSha256Digest(const ItemRef& key, const Bytes& digest) override;
  KeyExport exportKey(const ItemRef& key) override;
  KeystoreStatus addKey(const PrivateKey& key, const std::string& label,
                        const std::string& applicationTag) override;
  KeyGeneration generatePermanentP256(const std::string& label,
                                      const std::string& applicationTag) override;
  KeystoreStatus deleteKeysWithLabel(const std::string& label) override;
  KeystoreStatus deleteKeysWithTag(const std::string& applicationTag) override;
  KeystoreStatus addCertificate(const Bytes& der, const std::string& label) override;
  KeystoreStatus deleteCertificates(const std::string& label) override;
  PasswordRead copyPassword(const std::string& service, const std::string& account) override;
  KeystoreStatus addPassword(const std::string& service, const std::string& account,
                             const Bytes& secret) override;
  KeystoreStatus updatePassword(const std::string& service, const std::string& account,
                                const Bytes& secret) override;
  KeystoreStatus deletePassword(const std::string& service, const std::string& account) override;

 private:
  using Attributes = std::map<std::string, std::string>;
  struct ItemFile {
    std::string name;
    Attributes attributes;
    std::string pem;  // from the first "-----BEGIN" line on
    mode_t mode = 0;
  };
  struct ItemRead {
    KeystoreStatus status = KeystoreStatus::notFound;
    ItemFile item;
  };
  struct Listing {
    KeystoreStatus status = KeystoreStatus::notFound;
    std::vector<ItemRead> items;  // in file-name order; unreadable files with their status
  };
  struct SecretKey {
    KeystoreStatus status = KeystoreStatus::notFound;
    PrivateKey key;
    std::string why;  // when status is not success
  };

  std::string pathOf(std::string_view name) const;
  ItemRead readItem(const std::string& name) const;
  Listing list(std::string_view kind) const;
  // A private key item, refused when its file is open to group or others.
  SecretKey loadKey(const ItemRef& ref);
  bool refuseOpenSecret(const ItemFile& item, const char* what);
  KeystoreStatus writeItem(const std::string& name, const Attributes& attributes,
                           const std::string& pem);
  KeystoreStatus writeNewItem(std::string_view kind, const Attributes& attributes,
                              const std::string& pem, std::string* name = nullptr);
  KeystoreStatus removeItems(std::string_view kind,
                             const std::function<bool(const Attributes&)>& matches);
  std::optional<ItemFile> findPassword(const std::string& service, const std::string& account,
                                       KeystoreStatus* status) const;
  void logOnce(const std::string& path, const std::string& line);

  std::string directory_;
  Log log_;
  std::set<std::string> logged_;  // paths already reported, so repeated lookups stay quiet
};

}  // namespace lumivane::linux_platform
