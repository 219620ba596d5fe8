/*
 * Keeps the shared canvas layout in step between machines on two layers. The versioned layer sends
 * whole snapshots ordered by (layoutVersion, layoutOrigin): a newer one is adopted, an older one
 * is answered with ours. The unversioned layer is TOPOLOGY_SYNC, CANVAS_POSITION and PEER_LAYOUT,
 * which place machines mainly while layoutVersion is 0. Editor saves and removals change the
 * published maps, and broadcastTopology bumps the version and sends the result. Tombstones in
 * removedPeers keep removed machines from being re-created, and each published map is copied,
 * changed and set back whole.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/layout/GhostMigration.hpp"
#include "core/layout/LayoutSnapshotCodec.hpp"
#include "core/layout/LayoutVersion.hpp"
#include "core/layout/LegacyPlacement.hpp"
#include "core/layout/TombstoneReconciliation.hpp"
#include "core/layout/TopologyRouting.hpp"
#include "core/wire/DosGuard.hpp"
#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

using LayoutSupport::boxSize;
using LayoutSupport::fullName;
using LayoutSupport::idPrefix;
using LayoutSupport::selfTombstoned;
using LayoutSupport::shortName;

namespace {

std::string str(std::int64_t value) {
  return std::to_string(value);
}

// The next layout version. A peer can hand us the largest version there is; staying there
// keeps the arithmetic defined, and the origin still tells the layouts apart.
std::int64_t nextVersion(std::int64_t version) {
  return version < INT64_MAX ? version + 1 : version;
}

// Removes every edge assigned to id, not just the first, since one peer may hold several edges. It
// works on any map whose values are peer ids.
template <class Map>
void eraseAssignmentsTo(Map& edges, const std::string& id) {
  std::erase_if(edges, [&](const auto& entry) { return entry.second == id; });
}

}  // namespace

// ---- Ordering and sending snapshots

bool ShareManager::layoutIsNewer(std::int64_t version, const std::string& origin) const {
  // Compares the incoming pair against our current (version, origin) through
  // layoutSnapshotIsNewer; handleLayoutSnapshot adopts only when this is true.
  return layoutSnapshotIsNewer(version, origin, layout_.published.layoutVersion.get(),
                               layout_.published.layoutOrigin.get());
}

std::optional<std::string> ShareManager::layoutSnapshotJSON() const {
  // Our own entry comes from our canvas position plus the live measured box and host name, not
  // from peerTopology. Peers and tombstones come from the published maps.
  const auto box = boxSize(*this);
  const TopologyEntry self{layout_.published.myCanvasX.get(), layout_.published.myCanvasY.get(),
                           box.w, box.h, ports_.system.hostName()};
  return LayoutSnapshotCodec::encodeMachines(identity_.deviceId, self, selfTombstoned(*this),
                                             layout_.published.peerTopology.get(),
                                             layout_.published.removedPeers.get());
}

void ShareManager::broadcastLayoutSnapshot() {
  // Version 0 means no versioned layout exists yet, so there is nothing to announce. When encoding
  // fails nothing is sent either.
  if (layout_.published.layoutVersion.get() < 1) return;
  auto machines = layoutSnapshotJSON();
  if (!machines) return;
  broadcast(Wire::LayoutSnapshot{layout_.published.layoutVersion.get(),
                                 layout_.published.layoutOrigin.get(), *machines}
                .build());
  debugLog("LAYOUT_SNAPSHOT broadcast v=" + str(layout_.published.layoutVersion.get()) +
           " origin=" + idPrefix(layout_.published.layoutOrigin.get()) +
           " machines=" + std::to_string(layout_.published.peerTopology.get().size() + 1));
}

void ShareManager::sendLayoutSnapshot(const std::string& key) {
  // Replies only to a connection that still exists. Like the broadcast, it sends nothing at
  // version 0.
  if (layout_.published.layoutVersion.get() < 1 || !connections_.contains(key)) return;
  auto machines = layoutSnapshotJSON();
  if (!machines) return;
  sendDirect(key, Wire::LayoutSnapshot{layout_.published.layoutVersion.get(),
                                       layout_.published.layoutOrigin.get(), *machines}
                      .build());
  debugLog("LAYOUT_SNAPSHOT sent to " + fullName(*this, key) +
           ": v=" + str(layout_.published.layoutVersion.get()));
}

// ---- Receiving and adopting snapshots

void ShareManager::handleLayoutSnapshot(const std::string& key,
                                        const Wire::LayoutSnapshot& snapshot) {
  // When holdUntilTrusted takes the message, it is not handled now.
  if (holdUntilTrusted(key, snapshot)) return;
  // Layouts are versioned from 1; anything lower would be adopted by a machine at version 0
  // as a "newer" unversioned layout, which no machine ever makes.
  if (snapshot.version < 1) {
    debugLog("LAYOUT_SNAPSHOT malformed \u2014 ignoring.");
    return;
  }
  auto machines = LayoutSnapshotCodec::parseMachines(snapshot.machines);
  if (!machines) {
    debugLog("LAYOUT_SNAPSHOT unparseable JSON \u2014 ignoring.");
    return;
  }
  const std::int64_t v = snapshot.version;
  const std::string& o = snapshot.origin;
  // Example: ours is (3, A). A snapshot (5, B) is adopted, and the new pair becomes ours before
  // the machines are applied.
  if (layoutIsNewer(v, o)) {
    debugLog("LAYOUT_SNAPSHOT from " + fullName(*this, key) + ": v=" + str(v) + " origin=" +
             idPrefix(o) + " NEWER than (" + str(layout_.published.layoutVersion.get()) + "," +
             idPrefix(layout_.published.layoutOrigin.get()) + ") \u2014 adopting " +
             std::to_string(machines->size()) + " machines.");
    layout_.published.layoutVersion.set(v);
    layout_.published.layoutOrigin.set(o);
    applyLayoutSnapshot(*machines);
    // The adopted layout is passed on to the other peers, but only while the layout sheet is
    // closed.
    if (!layout_.published.layoutSheetOpen.get()) broadcastLayoutSnapshot();
    return;
  }
  // The same layout: saying nothing ends the exchange between two machines that agree.
  if (v == layout_.published.layoutVersion.get() && o == layout_.published.layoutOrigin.get())
    return;
  // Any snapshot that is neither newer nor equal gets our layout sent to its sender alone, so that
  // the sender can adopt it in turn.
  debugLog("LAYOUT_SNAPSHOT from " + fullName(*this, key) + ": v=" + str(v) + " OLDER than ours (" +
           str(layout_.published.layoutVersion.get()) + ") \u2014 sending ours back.");
  sendLayoutSnapshot(key);
}

void ShareManager::applyLayoutSnapshot(const nlohmann::json& machines) {
  // decodeLayoutSnapshot splits the machines into our own entry, placed peers and tombstones,
  // using our device id to find ourselves.
  const SnapshotAdoption adoption = decodeLayoutSnapshot(machines, identity_.deviceId);

  // Stays true when the snapshot places us or does not mention us at all. Only our own tombstone
  // clears it.
  bool configured = true;
  if (adoption.selfEntry) {
    if (adoption.selfEntry->kind == SnapshotMachine::Kind::removed) {
      // Being removed resets our position to the origin and drops every edge assignment.
      layout_.published.myCanvasX.set(0);
      layout_.published.myCanvasY.set(0);
      layout_.published.edgePeerMap.set({});
      debugLog("Removed from shared layout \u2014 self-reset to unconfigured (#165).");
      configured = false;
    } else {
      // Only the position: the size is this machine's own measurement.
      layout_.published.myCanvasX.set(adoption.selfEntry->entry.x);
      layout_.published.myCanvasY.set(adoption.selfEntry->entry.y);
    }
  }

  // Each map is written once: a snapshot may name thousands of machines.
  TopologyMap topology = layout_.published.peerTopology.get();
  // Placed peers are merged into our topology rather than replacing it. Entries the snapshot lacks
  // are judged by the ghost loop below.
  for (const auto& [id, entry] : adoption.placedPeers)
    topology[id] = entry;
  // Tombstones are replaced wholesale, so a tombstone we held that the snapshot lacks is gone
  // after adoption.
  layout_.published.removedPeers.set(adoption.removedPeers);

  auto edges = layout_.published.edgePeerMap.get();
  auto offsets = layout_.published.peerOffsets.get();
  for (const auto& [id, tombstone] : adoption.removedPeers) {
    // Our own tombstone was handled through selfEntry above.
    if (id == identity_.deviceId) continue;
    if (topology.erase(id) > 0)
      debugLog("Peer " + tombstone.hostname +
               " tombstoned in adopted snapshot \u2014 pruned from layout (#165).");
    eraseAssignmentsTo(edges, id);
    offsets.erase(id);
  }

  // Entries the snapshot does not know are ghosts, unless the peer is here and proven now.
  for (auto it = topology.begin(); it != topology.end();) {
    // An entry is kept when the snapshot's machines carry its id or when that peer is
    // authenticated now. Example: P sits in our topology, is absent from the snapshot and is not
    // connected, so P is erased.
    if (machines.contains(it->first) || connections_.isAuthenticated(it->first)) {
      ++it;
      continue;
    }
    debugLog("Topology entry " + idPrefix(it->first) +
             " absent from adopted snapshot \u2014 pruned (#98).");
    it = topology.erase(it);
  }

  // The topology is always set. Edges and offsets are set only when they differ, so unchanged maps
  // are not published again.
  layout_.published.peerTopology.set(std::move(topology));
  if (edges != layout_.published.edgePeerMap.get())
    layout_.published.edgePeerMap.set(std::move(edges));
  if (offsets != layout_.published.peerOffsets.get())
    layout_.published.peerOffsets.set(std::move(offsets));
  layout_.published.topologyConfigured.set(configured);
  // Runs after every map is final, so that it sees the adopted layout.
  reconcileEdgePeerMap("snapshot adoption");
}

// ---- The editor's save

void ShareManager::applyTopology(const std::map<std::string, Point>& positions) {
  // A removed machine can only save a layout that places itself again. Such a save clears its own
  // tombstone in the loop and re-enables topologyConfigured below.
  if (selfTombstoned(*this) && !positions.contains(identity_.deviceId)) {
    debugLog(
        "Layout save ignored \u2014 this machine is removed from the shared layout (#186); "
        "drag its rect from the unplaced strip to re-join.");
    return;
  }
  TopologyMap topology = layout_.published.peerTopology.get();
  const auto box = boxSize(*this);
  for (const auto& [id, p] : positions) {
    // Any id the editor places loses its tombstone, including this machine's own.
    if (layout_.published.removedPeers.get().contains(id)) {
      auto removed = layout_.published.removedPeers.get();
      removed.erase(id);
      layout_.published.removedPeers.set(std::move(removed));
      debugLog("Tombstone cleared for " + shortName(*this, id) +
               " \u2014 re-placed in layout (#165).");
    }
    // The editor's fractional points become whole points, as the stored entries keep them.
    const std::int64_t x = truncatedPoints(p.x), y = truncatedPoints(p.y);
    auto size = geometry_.published.peerDisplaySizes.get().find(id);
    const bool hasSize = size != geometry_.published.peerDisplaySizes.get().end();
    if (id == identity_.deviceId) {
      layout_.published.myCanvasX.set(x);
      layout_.published.myCanvasY.set(y);
    } else if (auto placed = topology.find(id); placed != topology.end()) {
      TopologyEntry& e = placed->second;
      // An existing entry takes a new size only from a known positive display size; otherwise it
      // keeps the size it had.
      if (hasSize && size->second.w > 0 && size->second.h > 0) {
        e.w = truncatedPoints(size->second.w);
        e.h = truncatedPoints(size->second.h);
      }
      e.x = x;
      e.y = y;
    } else {
      // A new entry uses the peer's known display size, or this machine's own box when that size
      // is unknown.
      topology[id] = hasSize ? TopologyEntry{x, y, truncatedPoints(size->second.w),
                                             truncatedPoints(size->second.h), fullName(*this, id)}
                             : TopologyEntry{x, y, box.w, box.h, fullName(*this, id)};
    }
  }
  layout_.published.peerTopology.set(std::move(topology));
  // False only when this machine is still removed after the save.
  layout_.published.topologyConfigured.set(!selfTombstoned(*this));
  reconcileEdgePeerMap("layout save");
}

void ShareManager::removePeers(const std::set<std::string>& ids) {
  // A removed machine cannot remove others.
  if (selfTombstoned(*this)) {
    debugLog("removePeers ignored \u2014 this machine is removed from the shared layout (#186).");
    return;
  }
  for (const auto& id : ids) {
    if (id == identity_.deviceId) continue;
    // A peer that is in a control session with us is recalled before it is tombstoned.
    if (id == handoff_.controllingPeerId || id == handoff_.controlledByPeerId) {
      debugLog("Removing peer " + fullName(*this, id) +
               " with an active session \u2014 recalling first (#165).");
      recall();
    }
    TopologyMap topology = layout_.published.peerTopology.get();
    // An unplaced peer's tombstone carries only its short name and, when known, its display size.
    TopologyEntry tombstone;
    if (auto placed = topology.find(id); placed != topology.end()) {
      tombstone = placed->second;
    } else {
      tombstone.hostname = shortName(*this, id);
      if (auto size = geometry_.published.peerDisplaySizes.get().find(id);
          size != geometry_.published.peerDisplaySizes.get().end()) {
        tombstone.w = truncatedPoints(size->second.w);
        tombstone.h = truncatedPoints(size->second.h);
      }
    }
    // Each id publishes its own changes to removedPeers, peerTopology, edgePeerMap and peerOffsets
    // before the next id is handled. This method changes no version and sends nothing.
    auto removed = layout_.published.removedPeers.get();
    removed[id] = tombstone;
    layout_.published.removedPeers.set(std::move(removed));
    topology.erase(id);
    layout_.published.peerTopology.set(std::move(topology));
    auto edges = layout_.published.edgePeerMap.get();
    eraseAssignmentsTo(edges, id);
    layout_.published.edgePeerMap.set(std::move(edges));
    auto offsets = layout_.published.peerOffsets.get();
    offsets.erase(id);
    layout_.published.peerOffsets.set(std::move(offsets));
    debugLog("Peer " + tombstone.hostname + " removed from layout \u2014 tombstoned (#165).");
  }
}

void ShareManager::broadcastTopology() {
  if (selfTombstoned(*this)) {
    debugLog(
        "Layout save not broadcast \u2014 this machine is removed from the shared layout "
        "(#186); re-place it first.");
    return;
  }
  // Example: (4, B) becomes (5, self). The origin changes to this machine even when the version
  // cannot grow past INT64_MAX.
  layout_.published.layoutVersion.set(nextVersion(layout_.published.layoutVersion.get()));
  layout_.published.layoutOrigin.set(identity_.deviceId);
  broadcastLayoutSnapshot();
  // The snapshot goes out first, then our own position on the unversioned layer.
  sendTopologySync();
  // For peers that do not speak snapshots; the others already hold these positions.
  for (const auto& [id, e] : layout_.published.peerTopology.get()) {
    // Only placed peers with a connection under their id get a message.
    if (!connections_.contains(id)) continue;
    sendDirect(id, Wire::CanvasPosition{e.x, e.y}.build());
    debugLog("CANVAS_POSITION sent to " + fullName(*this, id) + ": x=" + str(e.x) +
             " y=" + str(e.y));
  }
}

// ---- Position announcements and the unversioned layer

std::optional<std::string> ShareManager::topologySyncMessage() const {
  const auto box = boxSize(*this);
  // Carries our place, our live box and whether our layout is configured, so that receivers can
  // tell an unplaced machine from a placed one.
  return Wire::TopologySync{.deviceId = identity_.deviceId,
                            .x = layout_.published.myCanvasX.get(),
                            .y = layout_.published.myCanvasY.get(),
                            .w = box.w,
                            .h = box.h,
                            .hostname = ports_.system.hostName(),
                            .topologyConfigured = layout_.published.topologyConfigured.get()}
      .build();
}

void ShareManager::sendTopologySync(const std::optional<std::string>& alsoTo) {
  const auto box = boxSize(*this);
  auto message = topologySyncMessage();
  if (!message) return;
  broadcast(*message);
  // A direct copy goes to alsoTo only when isTrustedRecipient is false for it.
  if (alsoTo && !isTrustedRecipient(*alsoTo)) sendDirect(*alsoTo, *message);
  debugLog("TOPOLOGY_SYNC sent: x=" + str(layout_.published.myCanvasX.get()) + " y=" +
           str(layout_.published.myCanvasY.get()) + " w=" + str(box.w) + " h=" + str(box.h));
}

void ShareManager::handleTopologySync(const std::string& key, const Wire::TopologySync& sync) {
  if (holdUntilTrusted(key, sync)) return;
  const std::string& id = sync.deviceId;
  // This machine's own place is myCanvasX/myCanvasY; an entry under its own id would make it
  // a peer of itself.
  if (id == identity_.deviceId) {
    debugLog("TOPOLOGY_SYNC from " + fullName(*this, key) + " names this machine \u2014 ignoring.");
    return;
  }
  // A missing host name falls back to our name for the id. A missing configured flag counts as
  // configured.
  const std::string hostname = sync.hostname.value_or(fullName(*this, id));
  const bool configured = sync.topologyConfigured.value_or(true);
  const std::int64_t x = sync.x, y = sync.y, w = sync.w, h = sync.h;

  // A tombstoned peer only refreshes its stored size and name and keeps its old x and y, so
  // announcing itself does not bring it back.
  if (auto removed = layout_.published.removedPeers.get(); removed.contains(id)) {
    TopologyEntry& t = removed[id];
    t = TopologyEntry{t.x, t.y, w, h, hostname};
    layout_.published.removedPeers.set(std::move(removed));
    debugLog("TOPOLOGY_SYNC from " + hostname +
             ": peer is tombstoned (#165) \u2014 layout entry not re-created.");
    return;
  }

  TopologyMap topology = layout_.published.peerTopology.get();
  auto placed = topology.find(id);
  // New entries stop at DosGuard::maxAnnouncedMachines. Peers already placed still update.
  if (placed == topology.end() && topology.size() >= DosGuard::maxAnnouncedMachines) {
    debugLog("TOPOLOGY_SYNC from " + hostname + ": the layout already places " +
             std::to_string(topology.size()) + " machines \u2014 entry not created.");
    return;
  }
  // The cases in order. Versioned and placed: keep the position and refresh the size. Configured
  // sender: take its position. Unconfigured but placed: keep the saved position. Unconfigured and
  // unknown: take its position anyway.
  if (layout_.published.layoutVersion.get() >= 1 && placed != topology.end()) {
    const TopologyEntry e = placed->second;
    placed->second = TopologyEntry{e.x, e.y, w, h, hostname};
    debugLog("TOPOLOGY_SYNC from " + hostname + ": versioned layout owns position \u2014 kept (" +
             str(e.x) + "," + str(e.y) + "), updated w=" + str(w) + " h=" + str(h));
  } else if (configured) {
    topology[id] = TopologyEntry{x, y, w, h, hostname};
    debugLog("TOPOLOGY_SYNC from " + hostname + ": x=" + str(x) + " y=" + str(y) + " w=" + str(w) +
             " h=" + str(h));
  } else if (placed != topology.end()) {
    const TopologyEntry e = placed->second;
    placed->second = TopologyEntry{e.x, e.y, w, h, hostname};
    debugLog("TOPOLOGY_SYNC from " + hostname + " (not configured): kept saved pos (" + str(e.x) +
             "," + str(e.y) + ") updated w=" + str(w) + " h=" + str(h));
  } else {
    topology[id] = TopologyEntry{x, y, w, h, hostname};
    debugLog("TOPOLOGY_SYNC from " + hostname + " (not configured, no saved entry): x=" + str(x) +
             " y=" + str(y) + " w=" + str(w) + " h=" + str(h));
  }
  layout_.published.peerTopology.set(std::move(topology));
  // A peer's new entry may let an unconfigured machine place itself beside it.
  inferOwnPositionFromPeer(id);
}

void ShareManager::handleCanvasPosition(const std::string& key,
                                        const Wire::CanvasPosition& position) {
  if (holdUntilTrusted(key, position)) return;
  // A peer may set our position only while no versioned layout exists.
  if (layout_.published.layoutVersion.get() != 0) {
    debugLog("CANVAS_POSITION from " + fullName(*this, key) +
             " ignored \u2014 versioned layout v=" + str(layout_.published.layoutVersion.get()) +
             " is authoritative.");
    return;
  }
  layout_.published.myCanvasX.set(position.x);
  layout_.published.myCanvasY.set(position.y);
  // Being placed by a peer counts as configured, which stops inferOwnPositionFromPeer from moving
  // us later.
  layout_.published.topologyConfigured.set(true);
  debugLog("CANVAS_POSITION from " + fullName(*this, key) + ": x=" + str(position.x) +
           " y=" + str(position.y) + " \u2014 updating own position and re-broadcasting.");
  if (!layout_.published.layoutSheetOpen.get()) sendTopologySync();
}

void ShareManager::inferOwnPositionFromPeer(const std::string& peerId) {
  // Inference works only for an unconfigured machine in an unversioned layout.
  if (layout_.published.topologyConfigured.get() || layout_.published.layoutVersion.get() != 0)
    return;
  auto placed = layout_.published.peerTopology.get().find(peerId);
  if (placed == layout_.published.peerTopology.get().end()) return;
  std::optional<SelectedEdge> edge;
  // The first edge in map order that is assigned to this peer decides the side.
  for (const auto& [e, id] : layout_.published.edgePeerMap.get())
    if (id == peerId) {
      edge = e;
      break;
    }
  const auto box = boxSize(*this);
  // Without an edge or a measured box of at least 1 × 1 there is no position to infer.
  if (!edge || box.w < 1 || box.h < 1) return;
  auto position = TopologyRouting::ownPositionBeside(*edge, placed->second, box.w, box.h);
  if (!position) return;
  layout_.published.myCanvasX.set(position->x);
  layout_.published.myCanvasY.set(position->y);
  layout_.published.topologyConfigured.set(true);
  debugLog("Inferred own canvas position x=" + str(position->x) + " y=" + str(position->y) +
           " from " + fullName(*this, peerId) + " on " + std::string(rawValue(*edge)) + " edge");
  if (!layout_.published.layoutSheetOpen.get()) sendTopologySync();
}

void ShareManager::handlePeerLayout(const std::string& key, const Wire::PeerLayout& layout) {
  if (holdUntilTrusted(key, layout)) return;
  // An unknown edge name drops the message. The sender gets the opposite edge: it reporting right
  // means it sits on our left.
  auto senderEdge = edgeFromRaw(layout.edge);
  if (!senderEdge) return;
  const LegacyPlacement::Placement placement{*senderEdge, layout.offsetX, layout.offsetY};
  const SelectedEdge assigned = oppositeEdge(*senderEdge);

  // An unknown peer size counts as 1 × 1.
  Size peer{1, 1};
  if (auto size = geometry_.published.peerDisplaySizes.get().find(key);
      size != geometry_.published.peerDisplaySizes.get().end())
    peer = size->second;
  // Our extent comes from the cached display bounds.
  const double myW = geometry_.cachedMaxX - geometry_.cachedMinX;
  const double myH = geometry_.cachedMaxY - geometry_.cachedMinY;
  const Point offsets = LegacyPlacement::entryOffsets(placement, myW, myH, peer.w, peer.h);
  // Huge offsets or a stored size of 0 divide out to infinities that no cursor can use.
  if (!std::isfinite(offsets.x) || !std::isfinite(offsets.y)) return;

  auto edges = layout_.published.edgePeerMap.get();
  // The sender loses every earlier edge before taking the assigned one. Any other peer on that
  // edge is replaced.
  eraseAssignmentsTo(edges, key);
  edges[assigned] = key;
  layout_.published.edgePeerMap.set(std::move(edges));
  auto allOffsets = layout_.published.peerOffsets.get();
  allOffsets[key] = offsets;
  layout_.published.peerOffsets.set(std::move(allOffsets));
  debugLog("PEER_LAYOUT from " + fullName(*this, key) + ": placed on " + layout.edge +
           " \u2192 assigned to " + std::string(rawValue(assigned)));

  // A topology entry is inferred only for a peer that is not placed yet, so a real TOPOLOGY_SYNC
  // entry is never overwritten.
  if (peer.w > 0 && peer.h > 0 && !layout_.published.peerTopology.get().contains(key)) {
    auto position = LegacyPlacement::inferredPeerPosition(
        placement, {layout_.published.myCanvasX.get(), layout_.published.myCanvasY.get()}, myW, myH,
        peer.w, peer.h);
    if (position) {
      TopologyMap topology = layout_.published.peerTopology.get();
      topology[key] = TopologyEntry{position->x, position->y, truncatedPoints(peer.w),
                                    truncatedPoints(peer.h), fullName(*this, key)};
      layout_.published.peerTopology.set(std::move(topology));
      debugLog("PEER_LAYOUT topology inferred (no TOPOLOGY_SYNC yet): " + fullName(*this, key) +
               " canvas=(" + str(position->x) + "," + str(position->y) + ")");
    }
  }
  inferOwnPositionFromPeer(key);
}

// ---- Identity clean-ups

void ShareManager::migrateGhostPeerEntries(const std::string& newId, const std::string& hostname) {
  std::set<std::string> connectionKeys;
  for (const auto& [key, record] : connections_.table)
    connectionKeys.insert(key);
  // GhostMigration::ghostIds picks the ids whose entries belong to this host under newId; with
  // none there is nothing to do.
  const auto ghosts = GhostMigration::ghostIds(
      newId, hostname, identity_.deviceId, connections_.peerHostnames,
      layout_.published.peerTopology.get(), connectionKeys, connections_.authenticatedPeers());
  if (ghosts.empty()) return;

  // Values of a ghost go to the new id unless that is this machine, which keeps no peer
  // values about itself, or the new id already has its own.
  const bool toSelf = newId == identity_.deviceId;
  // The ghost's value is always removed. newId gets it only when newId is a peer without its own
  // value. Example: ghost offsets exist and newId has none, so they move; if newId has some, the
  // ghost's are dropped.
  auto carry = [&](auto& map, const std::string& ghost) {
    auto node = map.extract(ghost);
    if (!node.empty() && !toSelf && !map.contains(newId)) map.emplace(newId, node.mapped());
  };

  auto edges = layout_.published.edgePeerMap.get();
  auto offsets = layout_.published.peerOffsets.get();
  auto sizes = geometry_.published.peerDisplaySizes.get();
  auto screens = geometry_.published.peerScreenLayouts.get();
  TopologyMap topology = layout_.published.peerTopology.get();
  bool topologyChanged = false;
  for (const auto& ghost : ghosts) {
    debugLog("UUID migration: " + idPrefix(ghost) + " \u2192 " + idPrefix(newId) + " for host " +
             hostname + " (#98)");
    // Edges go to newId, or are dropped when newId is this machine.
    if (toSelf) {
      eraseAssignmentsTo(edges, ghost);
    } else {
      for (auto& [edge, id] : edges)
        if (id == ghost) id = newId;
    }
    carry(offsets, ghost);
    carry(sizes, ghost);
    carry(screens, ghost);
    auto entry = topology.extract(ghost);
    if (!entry.empty()) {
      topologyChanged = true;
      // A ghost's entry moves only when newId is a peer that is neither placed nor tombstoned;
      // otherwise it is just removed.
      if (!toSelf && !topology.contains(newId) &&
          !layout_.published.removedPeers.get().contains(newId)) {
        TopologyEntry moved = entry.mapped();
        moved.hostname = hostname;
        topology.emplace(newId, std::move(moved));
      }
    }
    // peerPlatforms is changed in place; the other maps are published only when they differ.
    carry(connections_.peerPlatforms, ghost);
  }
  if (edges != layout_.published.edgePeerMap.get())
    layout_.published.edgePeerMap.set(std::move(edges));
  if (offsets != layout_.published.peerOffsets.get())
    layout_.published.peerOffsets.set(std::move(offsets));
  if (sizes != geometry_.published.peerDisplaySizes.get())
    geometry_.published.peerDisplaySizes.set(std::move(sizes));
  if (screens != geometry_.published.peerScreenLayouts.get())
    geometry_.published.peerScreenLayouts.set(std::move(screens));
  if (!topologyChanged) return;
  layout_.published.peerTopology.set(std::move(topology));
  // An unversioned layout needs no bump. A versioned one is bumped with this machine as origin, so
  // that peers adopt the pruned layout and drop the ghost too.
  if (layout_.published.layoutVersion.get() < 1) return;
  layout_.published.layoutVersion.set(nextVersion(layout_.published.layoutVersion.get()));
  layout_.published.layoutOrigin.set(identity_.deviceId);
  broadcastLayoutSnapshot();
  debugLog("Ghost topology pruned \u2014 layout bumped to v" +
           str(layout_.published.layoutVersion.get()) + " and re-broadcast (#98).");
}

void ShareManager::dropContradictoryTombstones() {
  std::set<std::string> placed, removed;
  for (const auto& [id, entry] : layout_.published.peerTopology.get())
    placed.insert(id);
  for (const auto& [id, entry] : layout_.published.removedPeers.get())
    removed.insert(id);
  // TombstoneReconciliation chooses from the placed and removed id sets, with our own id passed
  // in. The placed entry is kept and the tombstone dropped.
  const auto stale =
      TombstoneReconciliation::contradictoryTombstones(placed, removed, identity_.deviceId);
  if (stale.empty()) return;
  auto kept = layout_.published.removedPeers.get();
  std::vector<std::string> names;
  for (const auto& id : stale) {
    kept.erase(id);
    names.push_back(shortName(*this, id));
  }
  layout_.published.removedPeers.set(std::move(kept));
  // Names are sorted so that the log line lists them in a stable order.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names)
    joined += (joined.empty() ? "" : ", ") + name;
  debugLog("Dropped stale tombstones contradicting placed topology entries (#187): " + joined +
           ".");
}

}  // namespace lumivane
