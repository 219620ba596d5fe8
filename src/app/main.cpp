#include <openssl/crypto.h>

#include <string_view>

#include "app/Lumivane.hpp"

int main(int argc, char** argv) {
  // Qt's worker threads (the network manager's, the host lookups') are detached and may still
  // be ending when main returns; OpenSSL's exit handler would free the thread state their own
  // clean-up frees after it. The process's end releases that memory anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (argc >= 2 && std::string_view(argv[1]) == "ctl")
    return lumivane::app::runControlCommand(argc - 2, argv + 2);
  return lumivane::app::runLumivane(argc, argv);
}
