#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/connection/ConnectionLiveness.hpp"
#include "core/trust/PskAuth.hpp"
#include "core/wire/ReceiveBuffer.hpp"
#include "engine/Published.hpp"
#include "ports/Discovery.hpp"
#include "ports/Network.hpp"

namespace lumivane {

// Everything that belongs to one connection in the table. It moves as one when the
// connection's key changes, and goes as one when the connection does.
struct ConnectionRecord {
  std::shared_ptr<Connection> connection;
  // The unterminated tail of the stream and its decoding state.
  ReceiveBuffer buffer;
  // Set at registration; a record without one is measured from the next sweep on.
  std::optional<ConnectionLiveness::Health> health;
  // The leaf certificate the peer presented, when it could be read.
  std::optional<std::string> capturedFingerprint;
  // The challenge this side sent and awaits an answer to.
  std::optional<PskAuth::Challenge> pendingChallenge;
  // The key the expected answer is made with, derived away from the loop as soon as the
  // challenge is sent; an answer that comes before it waits for it.
  enum class ChallengeKey { none, deriving, ready, failed };
  ChallengeKey challengeKeyState = ChallengeKey::none;
  Bytes challengeKey;
  std::optional<std::string> heldResponse;
  // What the peer sent after its answer while the answer waits for that key: heard, in order,
  // once the answer has verified. The peer greets right after answering.
  std::vector<std::string> heardBeforeProof;
  std::size_t heardBeforeProofBytes = 0;
  // Whether this side's answer to the peer's challenge is still being made; the greeting
  // waits for it, so that the peer hears the answer first.
  bool answering = false;
  bool greetAfterAnswer = false;
  // Whether this connection proved the passphrase (or none is asked for).
  bool authenticated = false;
  // Whether this side answered the peer's challenge on this connection: one answer each.
  bool answeredChallenge = false;
  // Whether a further challenge on it has been logged already.
  bool extraChallengeLogged = false;
  // Whether the peer greeted on it, naming itself.
  bool identified = false;
  // When it joined the table.
  double registeredAt = 0;
  // The host name the peer greeted with on this connection. It becomes the peer's saved name
  // only once the peer is trusted; until then it is a claim.
  std::optional<std::string> claimedHostname;
};

// The connection table, keyed by connection key (provisional until the peer greets), the
// listener that fills it, and what peers said about themselves in their greeting.
struct ConnectionsState {
  struct Properties {
    Published<std::int64_t> activeConnectionCount{0};
    Published<std::vector<std::string>> connectedPeerIds;
    Published<bool> isPeerReady{false};
  } published;

  std::map<std::string, ConnectionRecord> table;
  std::shared_ptr<Listener> listener;
  std::shared_ptr<Advertisement> advertisement;
  // Connections the listener handed over, held from acceptance until they end; which side
  // dialled decides between duplicates.
  std::set<std::shared_ptr<Connection>> accepted;
  std::map<std::string, std::string> peerHostnames;
  std::map<std::string, std::string> peerPlatforms;

  bool contains(const std::string& key) const { return table.contains(key); }
  // The record under `key`, or null.
  ConnectionRecord* find(const std::string& key) {
    auto found = table.find(key);
    return found != table.end() ? &found->second : nullptr;
  }
  const ConnectionRecord* find(const std::string& key) const {
    auto found = table.find(key);
    return found != table.end() ? &found->second : nullptr;
  }
  // The connection under `key`, or null.
  std::shared_ptr<Connection> connection(const std::string& key) const {
    const auto* record = find(key);
    return record ? record->connection : nullptr;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(table.size());
    for (const auto& [key, record] : table)
      out.push_back(key);
    return out;
  }
  // The keys and connections of the table as they are now; a walk that may tear down
  // connections walks this copy.
  std::map<std::string, std::shared_ptr<Connection>> connections() const {
    std::map<std::string, std::shared_ptr<Connection>> out;
    for (const auto& [key, record] : table)
      out.emplace(key, record.connection);
    return out;
  }
  bool isAuthenticated(const std::string& key) const {
    const auto* record = find(key);
    return record && record->authenticated;
  }
  // The keys of connections that proved the passphrase.
  std::set<std::string> authenticatedPeers() const {
    std::set<std::string> out;
    for (const auto& [key, record] : table)
      if (record.authenticated) out.insert(key);
    return out;
  }
  // The keys of connections with a challenge outstanding.
  std::set<std::string> pendingChallenges() const {
    std::set<std::string> out;
    for (const auto& [key, record] : table)
      if (record.pendingChallenge) out.insert(key);
    return out;
  }
  std::optional<std::string> capturedFingerprint(const std::string& key) const {
    const auto* record = find(key);
    return record ? record->capturedFingerprint : std::nullopt;
  }
};

}  // namespace lumivane
