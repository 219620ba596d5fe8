#pragma once

#include "core/shell/LaunchGate.hpp"

namespace lumivane::app::LaunchAlert {

// The process-wide launch gate, made on first use after the application object exists. The
// launch counts as finished when the event loop starts.
LaunchGate& gate();

}  // namespace lumivane::app::LaunchAlert
