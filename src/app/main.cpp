#include <csignal>

#include "app/Lumivane.hpp"

int main(int argc, char** argv) { return lumivane::app::runLumivane(argc, argv); }
