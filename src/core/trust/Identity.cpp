#include "core/trust/Identity.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/trust/OpenSsl.hpp"

namespace lumivane {

std::string Identity::certificatePem() const {
  const unsigned char* p = certificateDer.data();
  OpenSsl::Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
  OpenSsl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!cert || !bio || !PEM_write_bio_X509(bio.get(), cert.get())) {
    OpenSsl::takeError();
    return {};
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace lumivane
