/*
 * Applies an interface allow-list to browse results and builds the choices for that list, one
 * entry per interface name.
 */
#include "core/discovery/InterfaceAllowlist.hpp"

#include <map>

namespace lumivane::InterfaceAllowlist {

bool allows(const std::optional<std::string>& interface, const std::set<std::string>& allowed) {
  if (allowed.empty() || !interface) return true;
  return allowed.contains(*interface);
}

bool allowsAnyOf(const std::vector<std::string>& seenOn, const std::set<std::string>& allowed) {
  // Each name becomes a present optional, so an empty name is checked against the list and only an
  // empty list admits it.
  if (seenOn.empty()) return true;
  for (const auto& name : seenOn)
    if (allows(name, allowed)) return true;
  return false;
}

std::vector<std::pair<std::string, std::string>> availableInterfaces(
    const std::vector<std::pair<std::string, std::string>>& networkInterfaces) {
  std::map<std::string, std::string> chosen;
  for (const auto& [name, address] : networkInterfaces) {
    auto it = chosen.find(name);
    if (it == chosen.end())
      chosen.emplace(name, address);
    else if (it->second.find('.') == std::string::npos && address.find('.') != std::string::npos)
      it->second = address;
  }
  return {chosen.begin(), chosen.end()};
}

}  // namespace lumivane::InterfaceAllowlist
