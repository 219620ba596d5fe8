/*
 * Builds the labels the settings window shows for an interface. title prefers a trimmed localized
 * name and falls back to the system name. subtitle puts the system name before the address only
 * when the title differs from it. friendlyName guesses a Linux interface's kind from the first
 * matching kernel name prefix.
 */
#include "core/discovery/InterfaceDisplayName.hpp"

#include "core/common/Text.hpp"

namespace lumivane::InterfaceDisplayName {

std::string title(const std::string& bsd,
                  const std::map<std::string, std::string>& localizedNames) {
  auto it = localizedNames.find(bsd);
  // A name missing from the map or blank after trimming falls back to the system name.
  if (it == localizedNames.end()) return bsd;
  std::string name = Text::trimmed(it->second);
  return name.empty() ? bsd : name;
}

std::string subtitle(const std::string& bsd, const std::string& address,
                     const std::map<std::string, std::string>& localizedNames) {
  if (title(bsd, localizedNames) != bsd) return bsd + " \u00B7 " + address;
  return address;
}

std::optional<std::string> friendlyName(const std::string& kernelName) {
  // Longest prefixes first where one prefix starts another ("veth" before "ve...", "virbr"
  // before "vi...").
  struct Kind {
    std::string_view prefix;
    const char* name;
  };
  static constexpr Kind kinds[] = {
      {"veth", "Virtual Ethernet"},
      {"virbr", "Bridge"},
      {"docker", "Container bridge"},
      {"br", "Bridge"},
      {"eth", "Ethernet"},
      {"en", "Ethernet"},
      {"wlan", "Wi-Fi"},
      {"wl", "Wi-Fi"},
      {"ww", "Mobile broadband"},
      {"tun", "VPN/tunnel"},
      {"tap", "VPN/tunnel"},
      {"wg", "VPN/tunnel"},
      {"tailscale", "VPN/tunnel"},
      {"zt", "VPN/tunnel"},
      {"ppp", "PPP"},
      {"usb", "USB network"},
      {"bond", "Bonded link"},
      {"vlan", "VLAN"},
  };
  // Table order decides, so "veth0" is Virtual Ethernet, not Ethernet. The name must be longer
  // than the prefix, so a bare "eth" or "br" gives nothing, while "enp3s0" matches "en".
  for (const auto& kind : kinds)
    if (kernelName.size() > kind.prefix.size() && kernelName.starts_with(kind.prefix))
      return std::string(kind.name);
  return std::nullopt;
}

}  // namespace lumivane::InterfaceDisplayName
