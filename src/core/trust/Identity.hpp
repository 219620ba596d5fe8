#pragma once

#include <string>

#include "core/common/Bytes.hpp"
#include "core/trust/PrivateKey.hpp"

namespace lumivane {

// A certificate paired with its private key: what this copy presents in every TLS handshake.
struct Identity {
  Bytes certificateDer;
  PrivateKey key;

  // "CERTIFICATE" PEM of certificateDer; empty text when it is not a certificate.
  std::string certificatePem() const;
  // PKCS#8 "PRIVATE KEY" PEM.
  std::string privateKeyPem() const { return key.pkcs8Pem(); }
};

}  // namespace lumivane
