#pragma once

#include <map>
#include <string>

namespace lumivane::InterfaceDisplayName {

// How the settings window names an interface. `localizedNames` maps system names to the names
// people know them by; on Linux there are none, so the kernel name is shown.
std::string title(const std::string& bsd, const std::map<std::string, std::string>& localizedNames);
std::string subtitle(const std::string& bsd, const std::string& address,
                     const std::map<std::string, std::string>& localizedNames);

}  // namespace lumivane::InterfaceDisplayName
