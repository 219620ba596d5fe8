#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimEnvironment.hpp"

namespace lumivane::sim {

// A party on the mesh that is not the program: a host with a certificate of its own whose
// connection the test drives byte by byte, for what a real copy would never send (a made-up,
// malformed or legacy message). It dials a machine's advertised listener.
class ScriptedPeer {
 public:
  ScriptedPeer(SimEventLoop& loop, Network& network, std::string id, std::string host,
               TlsCredentials credentials, std::string fingerprint);
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& id() const { return id_; }
  const std::string& host() const { return host_; }
  // The fingerprint of the certificate it presents, known before any connection.
  const std::string& fingerprint() const { return fingerprint_; }

  // Opens a connection to `endpoint` (any earlier one is closed first).
  void dial(const Endpoint& endpoint);
  // One message, terminated as on the wire; or raw bytes as they are.
  void send(const std::string& message);
  void sendBytes(const std::string& bytes);
  void close();
  bool ready() const;
  // Whether the machine has closed or reset the connection.
  bool closedByPeer() const { return closedByPeer_; }
  // Every message the machine sent on it, without the terminator, in order.
  const std::vector<std::string>& received() const { return received_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  void readMore(std::shared_ptr<Connection> connection);

  SimEventLoop& loop_;
  Network& network_;
  std::string id_;
  std::string host_;
  TlsCredentials credentials_;
  std::string fingerprint_;
  std::shared_ptr<Connection> connection_;
  std::string partial_;
  std::vector<std::string> received_;
  bool closedByPeer_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Copies of the program on one virtual clock, one simulated network and one multicast DNS.
// Each machine has its own identifier, host name, address, displays and a TLS identity made
// up front, so that its fingerprint is known before any engine exists and can be pinned in
// another's settings: a pair made trusted so connects, greets and shares its layout without a
// prompt, as after the user's "Trust" on both sides. The first use of any engine builds every
// engine not built yet, so pins go in before that.
class Mesh {
 public:
  struct MachineSpec {
    std::string id = {};
    std::string host = {};
    std::string address = {};
    std::vector<Rect> displays = {{0, 0, 1920, 1080}};
    bool discovers = true;  // joins the shared multicast DNS
    // Presents the identity of the machine with this identifier (added earlier).
    std::string sharesIdentityOf = {};
    // Runs on the machine's settings and ports before its engine is built.
    std::function<void(SimMachine&)> prepare = {};
  };
  // A frame an engine handed its transport: `to` is the connection key it went under.
  struct Frame {
    std::string from;
    std::string to;
    std::string text;  // without the terminator
  };

  explicit Mesh(SimNetwork::Options options = {});
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  SimEventLoop loop;
  SimNetwork net;
  DiscoveryRegistry registry;

  SimMachine& add(MachineSpec spec);
  // A scripted party with a certificate of its own on host `host` at `address`.
  ScriptedPeer& addScriptedPeer(const std::string& id, const std::string& host,
                                const std::string& address);

  // Pins each side's certificate in the other's settings. Both must be machines (or one a
  // scripted peer, pinned on the machine's side) whose engines are not built yet.
  void trust(const std::string& a, const std::string& b);
  // One way only: `at` has pinned `peer`'s certificate; `peer` may still ask its user.
  void trustOneWay(const std::string& at, const std::string& peer);
  // Every pair of the machines added so far.
  void trustAll();

  // The first machine added with identifier `id`.
  SimMachine& machine(const std::string& id);
  ShareManager& engine(const std::string& id);
  ScriptedPeer& scriptedPeer(const std::string& id);
  const std::string& fingerprint(const std::string& id) const;
  bool has(const std::string& id) const;
  std::vector<std::string> ids() const;

  // Builds every machine's engine that is not built yet; starts one machine or all of them.
  void build();
  void start(const std::string& id);
  void start(SimMachine& machine);
  void startAll();
  // Runs the clock until nothing but liveness probes has happened for `quietFor` seconds:
  // no frame sent, no connection opened or closed, no service advertised or withdrawn.
  // False when that takes longer than `limit`.
  bool settle(double quietFor = 3, double limit = 120);

  // Link faults between the hosts of two machines or scripted peers.
  void partition(const std::string& a, const std::string& b);
  void heal(const std::string& a, const std::string& b);
  void setLatency(const std::string& a, const std::string& b, double seconds);
  // Resets one end of a connection; the other learns of it when the reset reaches it.
  void drop(const Connection& end) { net.drop(end); }

  // `peer` dials `target`'s advertised listener and, unless `hello` is empty, greets with it
  // ("PEER_HELLO <id> <host> linux" by default); the clock runs until that has been heard.
  void connectScripted(const std::string& peer, const std::string& target,
                       std::optional<std::string> hello = std::string());

  // Every frame every engine sent, in order.
  std::vector<Frame> sent;

 private:
  struct Entry;
  Entry& entry(const std::string& id);
  const Entry& entry(const std::string& id) const;
  void pin(Entry& at, const std::string& peerId, const std::string& fingerprint);
  const std::string& hostOf(const std::string& id) const;
  // What settle() watches: frames other than liveness probes, open connection ends, services.
  struct Activity {
    std::size_t frames, openConnections, advertised;
    friend bool operator==(const Activity&, const Activity&) = default;
  };
  Activity activity() const;

  // Finds a machine's listener for a scripted peer, as a browsing copy would.
  std::unique_ptr<SimDiscovery> resolver_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::unique_ptr<ScriptedPeer>> scripted_;
};

}  // namespace lumivane::sim
