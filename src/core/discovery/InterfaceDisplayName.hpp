#pragma once

#include <map>
#include <optional>
#include <string>

namespace lumivane::InterfaceDisplayName {

// How the settings window names an interface. `localizedNames` maps system names to the names
// people know them by; on Linux those come from friendlyName().
std::string title(const std::string& bsd, const std::map<std::string, std::string>& localizedNames);
std::string subtitle(const std::string& bsd, const std::string& address,
                     const std::map<std::string, std::string>& localizedNames);

// The kind of a Linux interface told by its kernel name ("Ethernet" for eth0 or enp3s0,
// "Wi-Fi" for wlan0, "VPN/tunnel" for tun0 or wg0, ...); none when the name says nothing.
std::optional<std::string> friendlyName(const std::string& kernelName);

}  // namespace lumivane::InterfaceDisplayName
