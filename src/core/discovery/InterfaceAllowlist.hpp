#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::InterfaceAllowlist {

// An empty allow-list admits every interface, and so does an interface that cannot be told.
bool allows(const std::optional<std::string>& interface, const std::set<std::string>& allowed);

// A browse result is dialled when nothing is known about where it was seen, or when at least
// one of the interfaces it was seen on is allowed. An interface that could not be named comes
// as an empty name, which only an empty allow-list admits.
bool allowsAnyOf(const std::vector<std::string>& seenOn, const std::set<std::string>& allowed);

// The choices offered for the allow-list: one (name, address) per interface, with its first
// IPv4 address if it has one, else its first address; sorted by name.
std::vector<std::pair<std::string, std::string>> availableInterfaces(
    const std::vector<std::pair<std::string, std::string>>& networkInterfaces);

}  // namespace lumivane::InterfaceAllowlist
