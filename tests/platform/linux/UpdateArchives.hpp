/*
 * Builds update packages for tests. writeTarGz packs a list of TarEntry values into a
 * gzip-compressed pax tar exactly as given, so tests can include traversal paths, links, devices
 * and fifos that a real release would not. TestSigningKey makes a fresh Ed25519 key pair:
 * publicKey configures an installer and sign produces the raw signature over the archive's bytes.
 * The small factory functions fill in the kind and a usual mode for each entry.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/UpdateSignature.hpp"

namespace lumivane::testing {

// One entry of a tar archive written for a test, hostile ones included.
struct TarEntry {
  // kind decides the file type written to the header and what data means for the entry.
  enum class Kind { file, folder, symlink, hardlink, characterDevice, fifo };
  std::string path;
  Kind kind = Kind::file;
  std::string data;  // a file's contents, or a link's target
  // Permission bits only; the file type comes from kind.
  int mode = 0644;
};

inline TarEntry file(std::string path, std::string data, int mode = 0644) {
  return {std::move(path), TarEntry::Kind::file, std::move(data), mode};
}
inline TarEntry folder(std::string path) {
  return {std::move(path), TarEntry::Kind::folder, "", 0755};
}
inline TarEntry symlink(std::string path, std::string target) {
  // 0777 is the customary mode of a symbolic link.
  return {std::move(path), TarEntry::Kind::symlink, std::move(target), 0777};
}
inline TarEntry hardlink(std::string path, std::string target) {
  // The target names another entry's path; the header is regular-file typed and
  // archive_entry_set_hardlink marks it as a link to that path.
  return {std::move(path), TarEntry::Kind::hardlink, std::move(target), 0644};
}

// Writes the entries, unchanged, as a gzip-compressed pax tar.
inline bool writeTarGz(const std::string& out, const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  // The pax restricted format keeps long names while staying readable as plain tar where possible.
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // The unique_ptr frees the archive on every return, including this early one.
  if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) return false;
  for (const TarEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    // The path goes in unchanged, so a name such as "../x" reaches the reader as written.
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size in the header must equal the number of bytes written for this entry below.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
      case TarEntry::Kind::characterDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // A character device gets a device number and no data.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return false;
    // Only regular files with contents get a body; empty files, folders, links, devices and fifos
    // are header only.
    if (e.kind == TarEntry::Kind::file && !e.data.empty() &&
        archive_write_data(a.get(), e.data.data(), e.data.size()) < 0)
      return false;
  }
  // Closing writes the tar trailer and flushes the gzip stream; failing here means the archive is
  // incomplete.
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

// An Ed25519 key pair standing in for the maker's.
class TestSigningKey {
 public:
  // Each instance generates its own key, so a signature by one instance does not verify under
  // another's public key.
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

  linux_platform::UpdateKey publicKey() const {
    linux_platform::UpdateKey raw{};
    size_t length = raw.size();
    // length starts at the capacity of UpdateKey and receives the count of raw public-key bytes
    // written.
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    return raw;
  }

  // The raw 64-byte signature of `message`.
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes.
    std::string signature(64, '\0');
    size_t length = signature.size();
    // Ed25519 takes no separate digest, so the message is signed in a single EVP_DigestSign call
    // with a null digest type rather than update and final steps.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace lumivane::testing
