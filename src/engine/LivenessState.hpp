#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ports/EventLoop.hpp"

namespace lumivane {

// The sweep that finds dead connections and the reconnection schedule of peers that dropped.
// Each connection's health lives in its record of the connection table.
struct LivenessState {
  Timer livenessTimer;
  std::map<std::string, std::int64_t> reconnectAttempts;
  std::map<std::string, Timer> reconnectWorkItems;
  std::map<std::string, double> reconnectDeadlines;
};

}  // namespace lumivane
