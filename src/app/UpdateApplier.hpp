#pragma once

#include <string>

namespace lumivane::app {

// Puts a downloaded update in place of the running version and starts it.
class UpdateApplier {
 public:
  virtual ~UpdateApplier() = default;
  // False for a copy installed by the package manager, which updates it instead.
  virtual bool canInstall() const = 0;
  // Installs `archive` (its bytes) after checking `signature`; empty on success, otherwise
  // the reason shown under "Update failed". A failure leaves the running version in place.
  virtual std::string install(const std::string& archive, const std::string& signature,
                              const std::string& version) = 0;
  // Starts the installed version, which takes over from this copy, and ends this one.
  virtual void relaunch() = 0;
};

}  // namespace lumivane::app
