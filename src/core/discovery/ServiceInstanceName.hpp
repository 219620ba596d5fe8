#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane::ServiceInstanceName {

// The peer identifier an advertised instance name stands for. When two instances collide the
// responder renames one by appending " (2)", " (3)", ...; one such trailing suffix is removed.
std::string peerId(std::string_view instanceName);

// The name to advertise after `collisions` name collisions (0 gives the name itself).
std::string afterCollisions(std::string_view name, std::uint64_t collisions);

}  // namespace lumivane::ServiceInstanceName
