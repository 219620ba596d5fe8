/*
 * Passes the whole command line, program name included, to the control client, with replies on
 * standard output and errors on standard error.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/Lumivane.hpp"
#include "platform/linux/ControlClient.hpp"

namespace lumivane::app {

int runControlCommand(int argc, char** argv) {
  namespace Client = linux_platform::ControlClient;
  std::vector<std::string> words(argv, argv + argc);
  return Client::run(words, Client::locate(false), std::cout, std::cerr);
}

}  // namespace lumivane::app
