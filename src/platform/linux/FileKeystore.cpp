/*
 * Keeps TLS keys, certificates and passwords as files in one private directory. Each item is
 * "<kind>-<hex>.pem", holding "Attribute: value" lines followed by a PEM block. readItem opens and
 * parses one file, list reads every item of a kind in name order, and the Keystore methods search
 * those listings by attribute, public key or certificate bytes. writeItem and writeNewItem store
 * items through AtomicFile, and private keys and passwords are refused when their file is readable
 * by group or others.
 */
#include "platform/linux/FileKeystore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/trust/OpenSsl.hpp"
#include "platform/linux/AtomicFile.hpp"

namespace lumivane::linux_platform {

namespace {

constexpr auto ok = KeystoreStatus::success;
constexpr std::string_view kKey = "key";
constexpr std::string_view kCertificate = "certificate";
constexpr std::string_view kPassword = "password";
constexpr const char* kLabel = "Label";
constexpr const char* kTag = "Application-Tag";
constexpr const char* kService = "Service";
constexpr const char* kAccount = "Account";
constexpr const char* kPasswordPem = "LUMIVANE PASSWORD";
// Items are a few hundred bytes; anything far larger is not ours.
constexpr off_t kMaxItemBytes = 1 << 20;

// A missing file becomes notFound, permission and read-only errors notAccessible, and everything
// else other.
KeystoreStatus statusForErrno(int error) {
  switch (error) {
    case ENOENT:
      return KeystoreStatus::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return KeystoreStatus::notAccessible;
    default:
      return KeystoreStatus::other;
  }
}

// Only names this store makes: "<kind>-<hex>.pem".
bool isItemName(std::string_view name, std::string_view kind) {
  // The shortest valid name has one hex digit: for "key", "key-a.pem" has 9 characters against 8
  // for the kind, the dash and ".pem".
  if (name.size() <= kind.size() + 5 || name.substr(0, kind.size()) != kind ||
      name[kind.size()] != '-' || name.substr(name.size() - 4) != ".pem")
    return false;
  // Only hex digits may stand between the dash and ".pem", so a name holding "/" or ".." never
  // passes and pathOf stays inside the directory.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kind.size()) + 1, name.end() - 4,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string octalMode(mode_t mode) {
  char buf[8];
  // Only the permission bits, as four octal digits: a regular file with mode 0100644 prints
  // "0644".
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Re-encodes the certificate's public key as SubjectPublicKeyInfo DER for comparison with
// PrivateKey::publicKeyDer; any failure gives empty bytes.
Bytes publicKeyOfCertificate(const Bytes& der) {
  const unsigned char* p = der.data();
  OpenSsl::Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  unsigned char* out = nullptr;
  int n = key ? i2d_PUBKEY(key, &out) : 0;
  if (n <= 0) {
    OpenSsl::takeError();
    return {};
  }
  Bytes bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

// OpenSSL writes no PEM block without data, so an empty password is spelt out by hand.
std::string emptyPasswordPem() {
  return std::string("-----BEGIN ") + kPasswordPem + "-----\n-----END " + kPasswordPem + "-----\n";
}

std::string passwordPem(const Bytes& secret) {
  if (secret.empty()) return emptyPasswordPem();
  return OpenSsl::pemArmour(kPasswordPem, secret);
}

std::optional<Bytes> passwordFromPem(const std::string& pem) {
  // Only the exact hand-written text maps back to empty bytes; anything else goes to pemUnarmour.
  if (pem == emptyPasswordPem()) return Bytes{};
  return OpenSsl::pemUnarmour(kPasswordPem, pem);
}

}  // namespace

std::string FileKeystore::defaultDirectory(const XdgPaths& paths) {
  // An unknown data home gives an empty directory, which the constructor treats as no store.
  if (paths.dataHome.empty()) return {};
  return paths.dataHome + "/lumivane/keystore";
}

FileKeystore::FileKeystore(std::string directory, Log log)
    : directory_(std::move(directory)), log_(std::move(log)) {
  // With directory_ empty, lookups report notFound and writes report other.
  if (directory_.empty()) {
    log_("Keystore: the home directory is unknown; TLS identities cannot be stored.");
    return;
  }
  // Keys in a folder that another user owns or may write to are not ours to trust.
  if (auto unsafe = XdgPaths::makePrivateDirectory(directory_)) {
    log_("Keystore: refusing " + directory_ + ": " + *unsafe +
         "; TLS identities cannot be stored.");
    // Cleared so that the store behaves as if no directory were known.
    directory_.clear();
    return;
  }
  // Temporary files of writes that were cut short.
  AtomicFile::removeLeftovers(directory_,
                              [](std::string_view target) { return target.ends_with(".pem"); });
}

std::string FileKeystore::pathOf(std::string_view name) const {
  return directory_ + "/" + std::string(name);
}

void FileKeystore::logOnce(const std::string& path, const std::string& line) {
  // One line per path for the life of this object, so a refusal met on every call does not flood
  // the log.
  if (logged_.insert(path).second) log_(line);
}

FileKeystore::ItemRead FileKeystore::readItem(const std::string& name) const {
  // Names of other kinds or shapes are reported as missing without touching the disk.
  if (directory_.empty() ||
      (!isItemName(name, kKey) && !isItemName(name, kCertificate) && !isItemName(name, kPassword)))
    return {KeystoreStatus::notFound, {}};
  const std::string path = pathOf(name);
  // O_NOFOLLOW makes a symbolic link at the item's name fail to open (ELOOP, which maps to other).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {statusForErrno(errno), {}};
  struct stat st {};
  std::string text;
  KeystoreStatus status = ok;
  // Anything that is not a regular file, or is larger than the limit, is refused before reading.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxItemBytes) {
    status = KeystoreStatus::other;
  } else {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A read error keeps its errno status; a read of 0 (end of file) ends the loop with the
      // status still ok.
      if (n < 0) status = statusForErrno(errno);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (static_cast<off_t>(text.size()) > kMaxItemBytes) {
        status = KeystoreStatus::other;
        break;
      }
    }
  }
  ::close(fd);
  if (status != ok) return {status, {}};

  ItemFile item;
  item.name = name;
  // The mode is kept so that refuseOpenSecret can judge the file without another stat.
  item.mode = st.st_mode;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // Everything from the first "-----BEGIN " line to the end is the PEM. Earlier lines holding ":
    // " become attributes, so "Label: main" gives Label "main"; other lines are skipped.
    if (line.starts_with("-----BEGIN ")) {
      item.pem = text.substr(pos);
      break;
    }
    if (auto colon = line.find(": "); colon != std::string_view::npos)
      item.attributes.emplace(std::string(line.substr(0, colon)),
                              std::string(line.substr(colon + 2)));
    pos = end + 1;
  }
  return {ok, std::move(item)};
}

FileKeystore::Listing FileKeystore::list(std::string_view kind) const {
  // The directory is listed once, then each matching file is read by name; a file removed between
  // the two is left out.
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return {statusForErrno(errno), {}};
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir))
    if (isItemName(entry->d_name, kind)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  // Sorted so that repeated searches, such as findPassword, meet items in the same order.
  std::sort(names.begin(), names.end());

  Listing out;
  for (const auto& name : names) {
    auto read = readItem(name);
    if (read.status == KeystoreStatus::notFound) continue;  // removed meanwhile
    // Set even for failed reads, so callers can name the file in their messages.
    read.item.name = name;
    out.items.push_back(std::move(read));
  }
  // An existing directory with no item of this kind still reports notFound.
  out.status = out.items.empty() ? KeystoreStatus::notFound : ok;
  return out;
}

bool FileKeystore::refuseOpenSecret(const ItemFile& item, const char* what) {
  // Only read bits count: mode 0620 (group may write) passes, while 0640 is refused.
  if ((item.mode & (S_IRGRP | S_IROTH)) == 0) return false;
  const std::string path = pathOf(item.name);
  logOnce(path, "Keystore: refusing to use " + path + " — the " + what +
                    " in it is readable by group or others (mode " + octalMode(item.mode) +
                    "). Run chmod 600 on it (or remove it) and relaunch.");
  return true;
}

FileKeystore::SecretKey FileKeystore::loadKey(const ItemRef& ref) {
  // The name is checked before any path is built from it.
  if (!isItemName(ref, kKey)) return {KeystoreStatus::notFound, {}, "no such key"};
  auto read = readItem(ref);
  if (read.status != ok)
    return {read.status,
            {},
            "cannot read " + pathOf(ref) + " (status " + std::to_string(statusNumber(read.status)) +
                ")"};
  // Judged after a successful read, so a file open to others is refused even when its content is
  // fine.
  if (refuseOpenSecret(read.item, "private key"))
    return {KeystoreStatus::notAccessible, {}, pathOf(ref) + " is readable by group or others"};
  auto key = PrivateKey::fromPem(read.item.pem);
  if (!key) return {KeystoreStatus::other, {}, pathOf(ref) + " holds no readable private key"};
  return {ok, std::move(key), {}};
}

KeystoreStatus FileKeystore::writeItem(const std::string& name, const Attributes& attributes,
                                       const std::string& pem) {
  // An empty PEM is refused, so every written item has a PEM block for readItem to find.
  if (pem.empty() || directory_.empty()) return KeystoreStatus::other;
  std::string text;
  for (const auto& [attribute, value] : attributes) {
    // One attribute per line: a line break in a value would forge another attribute.
    if (value.find_first_of("\r\n") != std::string::npos) return KeystoreStatus::other;
    text += attribute + ": " + value + "\n";
  }
  text += pem;
  const std::string path = pathOf(name);
  // Written with mode 0600, so new items pass refuseOpenSecret.
  if (AtomicFile::write(path, text, 0600)) return ok;
  // Saved before logging, since log_ may change errno.
  const int error = errno;
  log_("Keystore: could not write " + path + " (" + std::strerror(error) + ").");
  // ENOENT here means the directory is gone rather than an item missing, so it is reported as
  // other.
  return statusForErrno(error) == KeystoreStatus::notFound ? KeystoreStatus::other
                                                           : statusForErrno(error);
}

KeystoreStatus FileKeystore::writeNewItem(std::string_view kind, const Attributes& attributes,
                                          const std::string& pem, std::string* name) {
  std::string fresh;
  // Up to eight random names are drawn, stopping at the first one with no file yet; 8 random bytes
  // give 16 hex digits after the kind and dash.
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
      OpenSsl::takeError();
      return KeystoreStatus::other;
    }
    char hex[17];
    for (int i = 0; i < 8; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    fresh = std::string(kind) + "-" + hex + ".pem";
    if (::access(pathOf(fresh).c_str(), F_OK) != 0) break;
  }
  auto status = writeItem(fresh, attributes, pem);
  // The new name is reported only on success, and only when the caller asked for it.
  if (status == ok && name) *name = fresh;
  return status;
}

KeystoreStatus FileKeystore::removeItems(std::string_view kind,
                                         const std::function<bool(const Attributes&)>& matches) {
  auto listing = list(kind);
  if (listing.status != ok) return listing.status;
  int removed = 0;
  KeystoreStatus failure = ok;
  for (const auto& read : listing.items) {
    // Unreadable items are skipped rather than failing the whole removal.
    if (read.status != ok || !matches(read.item.attributes)) continue;
    const std::string path = pathOf(read.item.name);
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      failure = statusForErrno(errno);
      log_("Keystore: could not remove " + path + " (" + std::strerror(errno) + ").");
    }
  }
  if (failure != ok) return failure;
  // Any removal failure wins; otherwise notFound when nothing matched.
  return removed > 0 ? ok : KeystoreStatus::notFound;
}

Keystore::IdentityList FileKeystore::copyIdentities(const std::string& label) {
  auto listing = list(kCertificate);
  if (listing.status != ok) return {listing.status, {}};
  IdentityList out{ok, {}};
  for (const auto& read : listing.items) {
    if (read.status != ok) {
      // It may be the identity every peer has pinned: better no identity than another one.
      const std::string path = pathOf(read.item.name);
      logOnce(path, "Keystore: cannot read " + path + " (status " +
                        std::to_string(statusNumber(read.status)) + ").");
      // One unreadable certificate fails the whole lookup, even when a readable one carries the
      // label.
      return {read.status, {}};
    }
    auto it = read.item.attributes.find(kLabel);
    if (it != read.item.attributes.end() && it->second == label)
      out.identities.push_back(read.item.name);
  }
  if (out.identities.empty()) out.status = KeystoreStatus::notFound;
  return out;
}

Keystore::CertificateRead FileKeystore::identityCertificate(const ItemRef& identity) {
  if (!isItemName(identity, kCertificate)) return {KeystoreStatus::notFound, {}};
  auto read = readItem(identity);
  if (read.status != ok) return {read.status, {}};
  auto der = OpenSsl::certificateDerFromPem(read.item.pem);
  if (!der) return {KeystoreStatus::other, {}};
  return {ok, std::move(*der)};
}

Keystore::KeyRead FileKeystore::identityPrivateKey(const ItemRef& identity) {
  auto certificate = identityCertificate(identity);
  if (certificate.status != ok) return {certificate.status, {}};
  // The key is found by public key, not by label: each readable key file is parsed and its public
  // key compared with the certificate's.
  const Bytes publicKey = publicKeyOfCertificate(certificate.der);
  if (publicKey.empty()) return {KeystoreStatus::other, {}};

  auto listing = list(kKey);
  KeystoreStatus unreadable = ok;
  for (const auto& read : listing.items) {
    // An unreadable key file does not stop the search but is remembered in case no readable key
    // matches.
    if (read.status != ok) {
      unreadable = read.status;
      continue;
    }
    auto key = PrivateKey::fromPem(read.item.pem);
    if (!key || key.publicKeyDer() != publicKey) continue;
    // A matching key in a file open to group or others is refused at once, and no further key is
    // tried.
    if (refuseOpenSecret(read.item, "private key")) return {KeystoreStatus::notAccessible, {}};
    return {ok, read.item.name};
  }
  // A key file we cannot read may be this certificate's key.
  if (unreadable != ok) return {unreadable, {}};
  // An empty or missing key directory gives notFound; other listing failures are passed on.
  if (listing.status != ok && listing.status != KeystoreStatus::notFound)
    return {listing.status, {}};
  return {KeystoreStatus::notFound, {}};
}

std::optional<std::string> FileKeystore::keyClass(const ItemRef& key) {
  // Only private keys are ever stored as key items.
  if (!isItemName(key, kKey) || ::access(pathOf(key).c_str(), F_OK) != 0) return std::nullopt;
  return "private";
}

bool FileKeystore::keySupportsEcdsaSha256(const ItemRef& key) {
  auto loaded = loadKey(key);
  // A key we cannot load now is judged when it is asked to sign.
  return loaded.status != ok || loaded.key.isEllipticCurve();
}

Keystore::Signature FileKeystore::signSha256Digest(const ItemRef& key, const Bytes& digest) {
  auto loaded = loadKey(key);
  // A load failure keeps its status and the reason loadKey gave.
  if (loaded.status != ok) return {std::nullopt, KeystoreError{loaded.status, loaded.why}};
  auto signature = loaded.key.signSha256Digest(digest);
  if (!signature.bytes)
    return {std::nullopt, KeystoreError{KeystoreStatus::other, signature.error}};
  return {std::move(signature.bytes), std::nullopt};
}

Keystore::KeyExport FileKeystore::exportKey(const ItemRef& key) {
  auto loaded = loadKey(key);
  return {loaded.status, std::move(loaded.key)};
}

KeystoreStatus FileKeystore::addKey(const PrivateKey& key, const std::string& label,
                                    const std::string& applicationTag) {
  const Bytes publicKey = key.publicKeyDer();
  if (publicKey.empty()) return KeystoreStatus::other;
  // Duplicates are judged by public key, so the same key under a new label is still refused;
  // unreadable key files are not compared.
  for (const auto& read : list(kKey).items) {
    if (read.status != ok) continue;
    auto stored = PrivateKey::fromPem(read.item.pem);
    if (stored && stored.publicKeyDer() == publicKey) return KeystoreStatus::duplicateItem;
  }
  // Stored as PKCS#8 PEM under a fresh random name, with the label and tag as attributes.
  return writeNewItem(kKey, {{kLabel, label}, {kTag, applicationTag}}, key.pkcs8Pem());
}

Keystore::KeyGeneration FileKeystore::generatePermanentP256(const std::string& label,
                                                            const std::string& applicationTag) {
  auto key = PrivateKey::generateP256();
  if (!key)
    return {std::nullopt, KeystoreError{KeystoreStatus::other, "P-256 key generation failed"}};
  std::string name;
  auto status =
      writeNewItem(kKey, {{kLabel, label}, {kTag, applicationTag}}, key.pkcs8Pem(), &name);
  // On failure the generated key is discarded.
  if (status != ok)
    return {std::nullopt, KeystoreError{status, "could not write the key into " + directory_}};
  // The new item's file name serves as the caller's reference to the key.
  return {name, std::nullopt};
}

KeystoreStatus FileKeystore::deleteKeysWithLabel(const std::string& label) {
  return removeItems(kKey, [&](const Attributes& a) {
    auto it = a.find(kLabel);
    return it != a.end() && it->second == label;
  });
}

KeystoreStatus FileKeystore::deleteKeysWithTag(const std::string& applicationTag) {
  return removeItems(kKey, [&](const Attributes& a) {
    auto it = a.find(kTag);
    return it != a.end() && it->second == applicationTag;
  });
}

KeystoreStatus FileKeystore::addCertificate(const Bytes& der, const std::string& label) {
  auto pem = OpenSsl::certificatePemFromDer(der);
  if (!pem) return KeystoreStatus::other;
  // Duplicates are judged by the DER bytes, whatever their label.
  for (const auto& read : list(kCertificate).items)
    if (read.status == ok && OpenSsl::certificateDerFromPem(read.item.pem) == der)
      return KeystoreStatus::duplicateItem;
  return writeNewItem(kCertificate, {{kLabel, label}}, *pem);
}

KeystoreStatus FileKeystore::deleteCertificates(const std::string& label) {
  return removeItems(kCertificate, [&](const Attributes& a) {
    auto it = a.find(kLabel);
    return it != a.end() && it->second == label;
  });
}

std::optional<FileKeystore::ItemFile> FileKeystore::findPassword(const std::string& service,
                                                                 const std::string& account,
                                                                 KeystoreStatus* status) const {
  auto listing = list(kPassword);
  KeystoreStatus unreadable = ok;
  // Returns the first readable item in name order that matches both service and account; later
  // items with the same pair are not looked at.
  for (const auto& read : listing.items) {
    if (read.status != ok) {
      unreadable = read.status;
      continue;
    }
    const auto& a = read.item.attributes;
    auto s = a.find(kService);
    auto c = a.find(kAccount);
    if (s != a.end() && c != a.end() && s->second == service && c->second == account) {
      *status = ok;
      return read.item;
    }
  }
  // With no match, an unreadable item takes precedence since it might be the wanted one; an empty
  // or missing directory gives notFound.
  if (unreadable != ok)
    *status = unreadable;
  else if (listing.status != ok && listing.status != KeystoreStatus::notFound)
    *status = listing.status;
  else
    *status = KeystoreStatus::notFound;
  return std::nullopt;
}

Keystore::PasswordRead FileKeystore::copyPassword(const std::string& service,
                                                  const std::string& account) {
  KeystoreStatus status = ok;
  auto item = findPassword(service, account, &status);
  if (!item) return {status, {}};
  // Refused when group or others can read it, even though the file was read.
  if (refuseOpenSecret(*item, "password")) return {KeystoreStatus::notAccessible, {}};
  auto secret = passwordFromPem(item->pem);
  if (!secret) return {KeystoreStatus::other, {}};
  return {ok, std::move(*secret)};
}

KeystoreStatus FileKeystore::addPassword(const std::string& service, const std::string& account,
                                         const Bytes& secret) {
  KeystoreStatus status = ok;
  // An existing password for the pair is a duplicate; any status but notFound, such as an
  // unreadable item, also stops the write.
  if (findPassword(service, account, &status)) return KeystoreStatus::duplicateItem;
  if (status != KeystoreStatus::notFound) return status;
  return writeNewItem(kPassword, {{kService, service}, {kAccount, account}}, passwordPem(secret));
}

KeystoreStatus FileKeystore::updatePassword(const std::string& service, const std::string& account,
                                            const Bytes& secret) {
  KeystoreStatus status = ok;
  auto item = findPassword(service, account, &status);
  if (!item) return status;
  // Rewritten under the same file name; a missing or unreadable item returns the lookup's status.
  return writeItem(item->name, {{kService, service}, {kAccount, account}}, passwordPem(secret));
}

KeystoreStatus FileKeystore::deletePassword(const std::string& service,
                                            const std::string& account) {
  KeystoreStatus status = ok;
  auto item = findPassword(service, account, &status);
  if (!item) return status;
  // The unlink error maps like any other errno value, so a file removed meanwhile gives notFound.
  if (::unlink(pathOf(item->name).c_str()) != 0) return statusForErrno(errno);
  return ok;
}

}  // namespace lumivane::linux_platform
