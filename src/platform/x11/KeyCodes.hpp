#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumivane::x11 {

// One table between the wire's key codes (macOS virtual key codes) and the Linux input
// (evdev) codes, by the key's physical position. The X server's key codes are the evdev
// codes plus 8.
namespace KeyCodes {

struct Pair {
  std::uint16_t mac;
  std::uint16_t evdev;
};

inline constexpr unsigned x11Offset = 8;

// Keys that both sides have: each maps both ways.
std::span<const Pair> pairs();
// Keys of PC keyboards that a Mac reads as its own key at the same place (Print Screen as
// F13, Muhenkan as Eisu, ...); they map from evdev only, since the Mac key already maps back
// to its own evdev code.
std::span<const Pair> evdevAliases();

std::optional<std::uint16_t> evdevFromMac(std::uint16_t mac);
std::optional<std::uint16_t> macFromEvdev(std::uint16_t evdev);

std::optional<std::uint8_t> x11FromMac(std::uint16_t mac);
std::optional<std::uint16_t> macFromX11(unsigned x11KeyCode);

}  // namespace KeyCodes

}  // namespace lumivane::x11
