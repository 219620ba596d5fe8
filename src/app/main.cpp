#include <string_view>

#include "app/Lumivane.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "ctl")
    return lumivane::app::runControlCommand(argc - 2, argv + 2);
  return lumivane::app::runLumivane(argc, argv);
}
