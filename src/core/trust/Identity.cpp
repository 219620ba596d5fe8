/*
 * Converts certificateDer to PEM through OpenSsl, with empty text on failure.
 */
#include "core/trust/Identity.hpp"

#include "core/trust/OpenSsl.hpp"

namespace lumivane {

std::string Identity::certificatePem() const {
  return OpenSsl::certificatePemFromDer(certificateDer).value_or(std::string());
}

}  // namespace lumivane
