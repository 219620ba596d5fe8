#pragma once

#include <cstdint>
#include <vector>

namespace lumivane {

using Bytes = std::vector<std::uint8_t>;

}  // namespace lumivane
