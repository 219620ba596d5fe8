#pragma once

namespace lumivane::app {

// Builds the engine on the real adapters and runs the event loop until SIGINT or SIGTERM.
int runLumivane(int argc, char** argv);

// `lumivane ctl <words>`: asks the running copy over its local control socket.
int runControlCommand(int argc, char** argv);

}  // namespace lumivane::app
