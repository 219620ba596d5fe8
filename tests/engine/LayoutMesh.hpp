#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/layout/DisplayGeometry.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane::test {

// Several engines on one virtual clock whose sent frames are carried by hand: every frame an
// engine sends to a connection key is delivered to the engine with that device id, over the
// link between the two, for as long as that link is up.
class LayoutMesh {
 public:
  struct Frame {
    std::string from;
    std::string to;
    std::string text;  // without the terminator
  };

  explicit LayoutMesh(sim::SimEventLoop& loop) : loop_(loop) {}

  // A machine with one 1920 × 1080 display unless `displays` says otherwise. `prepare` may
  // seed its settings before the engine is built.
  ShareManager& add(const std::string& id, const std::string& host,
                    std::vector<Rect> displays = {{0, 0, 1920, 1080}},
                    const std::function<void(sim::SimMachine&)>& prepare = {}) {
    auto machine = std::make_unique<sim::SimMachine>(loop_, machines_.size() + 1);
    machine->system.host = host;
    machine->settings.set(SettingsKeys::deviceId, id);
    std::vector<DisplayFrame> frames;
    for (const auto& r : displays)
      frames.push_back(sim::SimDisplays::display(r));
    machine->displays.setDisplays(frames);
    if (prepare) prepare(*machine);
    ShareManager& engine = machine->build();
    engine.onSendForTest = [this, id](const std::string& key, const std::string& frame) {
      std::string text = frame;
      if (!text.empty() && text.back() == ShareManager::DELIMITER) text.pop_back();
      queue_.push_back({id, key, text});
      sent.push_back({id, key, text});
    };
    hosts_[id] = host;
    machines_[id] = std::move(machine);
    return engine;
  }

  ShareManager& engine(const std::string& id) { return *machines_.at(id)->engine; }
  sim::SimMachine& machine(const std::string& id) { return *machines_.at(id); }

  // A connection between two machines; each side trusts the other unless told otherwise.
  void link(const std::string& a, const std::string& b, bool aTrustsB = true,
            bool bTrustsA = true) {
    connectOneWay(a, b, aTrustsB);
    connectOneWay(b, a, bTrustsA);
  }
  void unlink(const std::string& a, const std::string& b) {
    disconnectOneWay(a, b);
    disconnectOneWay(b, a);
  }
  // What the user's trust decision leaves in the tables: the presented certificate pinned.
  void trust(const std::string& at, const std::string& peer) {
    auto& e = engine(at);
    testPeer(e).trust().peerFingerprints[peer] = "fp-" + peer;
    testPeer(e).record(peer).capturedFingerprint = "fp-" + peer;
  }

  // The layout part of a connection's greeting, sent by `from` to `to`.
  void greet(const std::string& from, const std::string& to) {
    auto& e = engine(from);
    const auto& g = e.localGeometry();
    e.sendDirect(to, DisplayGeometry::displayInfoMessage(DisplayGeometry::boxSize(
                         g.cachedMinX, g.cachedMaxX, g.cachedMinY, g.cachedMaxY)));
    e.sendDirect(to, testPeer(e).displayScreensMessage());
    testPeer(e).sendTopologySync();
    testPeer(e).sendLayoutSnapshot(to);
  }
  // Both ends of a new connection greet, and everything that follows is delivered.
  void connectAndGreet(const std::string& a, const std::string& b) {
    link(a, b);
    greet(a, b);
    greet(b, a);
    pump();
  }

  // Delivers queued frames until none is left. A layout exchange that never ends is a fault.
  void pump() {
    std::size_t delivered = 0;
    while (!queue_.empty()) {
      Frame f = std::move(queue_.front());
      queue_.pop_front();
      if (++delivered > 10000) {
        ADD_FAILURE() << "the machines keep exchanging frames";
        queue_.clear();
        return;
      }
      auto target = machines_.find(f.to);
      if (target == machines_.end()) continue;
      auto& receiver = *target->second->engine;
      auto link = testPeer(receiver).connection(f.from);
      if (!link) continue;  // the link is down
      testPeer(receiver).processChunk(f.text + ShareManager::DELIMITER, f.from, link);
    }
  }
  // Frames waiting to be delivered are lost, as on a link that went down with them in flight.
  void discardQueued() { queue_.clear(); }

  // The canvas as one machine sees it: every placed machine's top-left corner, its own
  // included.
  std::map<std::string, CanvasPoint> canvas(const std::string& id) {
    auto& e = engine(id);
    std::map<std::string, CanvasPoint> out;
    if (!e.view().layout.removedPeers.get().contains(e.deviceId()))
      out[e.deviceId()] = {e.view().layout.myCanvasX.get(), e.view().layout.myCanvasY.get()};
    for (const auto& [peer, entry] : e.view().layout.peerTopology.get())
      out[peer] = {entry.x, entry.y};
    return out;
  }

  std::vector<Frame> sent;

 private:
  void connectOneWay(const std::string& at, const std::string& peer, bool trusted) {
    auto& e = engine(at);
    testPeer(e).addConnection(peer, std::make_shared<sim::InertConnection>());
    testPeer(e).record(peer).authenticated = true;
    testPeer(e).connections().peerHostnames[peer] = hosts_.at(peer);
    if (trusted) trust(at, peer);
    testPeer(e).publishConnectionTable();
  }
  void disconnectOneWay(const std::string& at, const std::string& peer) {
    testPeer(engine(at)).cleanupConnection(peer);
  }

  sim::SimEventLoop& loop_;
  std::map<std::string, std::unique_ptr<sim::SimMachine>> machines_;
  std::map<std::string, std::string> hosts_;
  std::deque<Frame> queue_;
};

}  // namespace lumivane::test
