#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/ShareManager.hpp"
#include "platform/sim/Mesh.hpp"
#include "support/ShareManagerTestPeer.hpp"

// What the mesh tests read of an engine, in one place: when the engine's surface changes,
// these change and the tests do not.
namespace lumivane::test {

// The helpers below only read; the test peer is not const because tests also act through it.
inline ShareManagerTestPeer peerOf(const ShareManager& e) {
  return testPeer(const_cast<ShareManager&>(e));
}

// The canvas as one machine sees it: every placed machine's top-left corner, its own included.
inline std::map<std::string, CanvasPoint> canvas(const ShareManager& e) {
  std::map<std::string, CanvasPoint> out;
  if (!e.view().layout.removedPeers.get().contains(e.deviceId()))
    out[e.deviceId()] = {e.view().layout.myCanvasX.get(), e.view().layout.myCanvasY.get()};
  for (const auto& [peer, entry] : e.view().layout.peerTopology.get())
    out[peer] = {entry.x, entry.y};
  return out;
}
inline std::vector<std::string> connectedPeers(const ShareManager& e) {
  return e.view().connections.connectedPeerIds.get();
}
inline std::int64_t layoutVersion(const ShareManager& e) {
  return e.view().layout.layoutVersion.get();
}
inline std::string layoutOrigin(const ShareManager& e) {
  return e.view().layout.layoutOrigin.get();
}
inline std::vector<std::string> pendingConfirmationIds(const ShareManager& e) {
  std::vector<std::string> ids;
  for (const auto& request : e.view().trust.pendingConfirmations.get())
    ids.push_back(request.id);
  return ids;
}
// The connection held under `key`, if any.
inline std::shared_ptr<Connection> connectionOf(const ShareManager& e, const std::string& key) {
  return peerOf(e).connection(key);
}
inline std::uint16_t listenPort(const ShareManager& e) {
  const auto& listener = peerOf(e).connections().listener;
  return listener && listener->port() ? *listener->port() : 0;
}
inline std::optional<std::string> capturedFingerprint(const ShareManager& e,
                                                      const std::string& key) {
  return peerOf(e).connections().capturedFingerprint(key);
}
inline std::optional<std::string> ownFingerprint(const ShareManager& e) {
  return e.localFingerprint();
}
inline std::set<std::string> authenticatedPeers(const ShareManager& e) {
  return peerOf(e).connections().authenticatedPeers();
}
// The certificate this copy presents, when it has an identity.
inline std::optional<Bytes> ownCertificate(const ShareManager& e) {
  const auto& identity = peerOf(e).identity().localIdentity;
  if (!identity) return std::nullopt;
  return identity->certificateDer;
}
inline std::shared_ptr<Listener> listenerOf(const ShareManager& e) {
  return peerOf(e).connections().listener;
}
inline bool isAuthenticated(const ShareManager& e, const std::string& key) {
  return peerOf(e).connections().isAuthenticated(key);
}
// How many layout messages of `key` wait for the user's trust.
inline std::size_t heldLayoutMessages(const ShareManager& e, const std::string& key) {
  const auto& held = peerOf(e).layout().held;
  auto found = held.find(key);
  return found == held.end() ? 0 : found->second.size();
}
// The connection keys whose layout messages are held.
inline std::vector<std::string> heldLayoutKeys(const ShareManager& e) {
  std::vector<std::string> keys;
  for (const auto& [key, queue] : peerOf(e).layout().held)
    keys.push_back(key);
  return keys;
}
inline std::size_t heldLayoutBytes(const ShareManager& e, const std::string& key) {
  const auto& held = peerOf(e).layout().held;
  auto found = held.find(key);
  return found == held.end() ? 0 : found->second.bytes();
}
inline bool holdsLayoutMessages(const ShareManager& e) {
  return !peerOf(e).layout().held.empty();
}
inline std::optional<Size> peerDisplaySize(const ShareManager& e, const std::string& peer) {
  const auto& sizes = e.view().geometry.peerDisplaySizes.get();
  auto found = sizes.find(peer);
  if (found == sizes.end()) return std::nullopt;
  return found->second;
}
// The box around the local displays, as measured.
struct ScreenBox {
  double minX, maxX, minY, maxY;
};
inline ScreenBox screenBox(const ShareManager& e) {
  const auto& g = e.localGeometry();
  return {g.cachedMinX, g.cachedMaxX, g.cachedMinY, g.cachedMaxY};
}

// ---- The console of a machine.
inline std::size_t count(const sim::SimMachine& m, const std::string& prefix) {
  auto all = m.console.messages();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}
inline bool logged(const sim::SimMachine& m, const std::string& line) {
  return m.console.hasMessage(line);
}
inline std::optional<std::string> firstMatch(const sim::SimMachine& m, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : m.console.messages())
    if (std::regex_match(line, re)) return line;
  return std::nullopt;
}

struct CopyOptions {
  bool discovers = true;              // joins the shared multicast DNS
  std::string sharesIdentityOf = {};  // presents that copy's certificate
};

// Copies of the program on one mesh, each built as it is added (and not started).
class OnMesh : public ::testing::Test {
 protected:
  sim::Mesh mesh;
  sim::SimEventLoop& loop = mesh.loop;
  sim::SimNetwork& net = mesh.net;
  sim::DiscoveryRegistry& registry = mesh.registry;

  sim::SimMachine& add(const std::string& id, const std::string& host, const std::string& address,
                       CopyOptions options = {}) {
    auto& machine = mesh.add({.id = id,
                              .host = host,
                              .address = address,
                              .discovers = options.discovers,
                              .sharesIdentityOf = options.sharesIdentityOf});
    mesh.build();
    return machine;
  }
  static std::vector<std::string> keys(const sim::SimMachine& machine) {
    return connectedPeers(*machine.engine);
  }
};

}  // namespace lumivane::test
