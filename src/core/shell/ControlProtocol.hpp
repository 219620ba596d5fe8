#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trust/PeerConfirmation.hpp"

namespace lumivane::ControlProtocol {

// The local control channel of `lumivane ctl`: one request line per connection, answered by
// "OK" or "ERROR" on the first line and the text to show on the lines after it; the running
// copy closes the connection after its answer.
//
//   client: trust 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B
//   copy:   OK
//           Trusted 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B (studio); its fingerprint is pinned.

enum class Command {
  status,
  peers,
  pending,
  trust,
  reject,
  resetPins,
  // What the status menu and the settings window do, for machines without a desktop.
  start,
  stop,
  recall,
  passphraseSet,
  passphraseOff,
  setClipboard,
  setHotkey,
  setInterfaces,
  setDebug,
  setLogin,
};

//   client: set interfaces eth0 wlan0
//   client: passphrase set 736563726574     (the passphrase in hexadecimal; on the command
//                                            line only "passphrase set", it is never typed there)
struct Request {
  Request(Command command = Command::status, std::string id = {},
          std::vector<std::string> arguments = {})
      : command(command), id(std::move(id)), arguments(std::move(arguments)) {}

  Command command = Command::status;
  std::string id;  // trust and reject only
  // The settings commands: "on" or "off"; the hotkey text; interface names or "all"; the
  // passphrase itself.
  std::vector<std::string> arguments;
  friend bool operator==(const Request&, const Request&) = default;
};

// Whether a request changes something (the commands after resetPins).
bool isChange(Command command);

// A request line is far shorter; anything longer is refused unread.
inline constexpr std::size_t maxRequestBytes = 1024;

// The words after "ctl" on the command line. "passphrase set" comes without its passphrase,
// which the client reads from the terminal or standard input into `arguments`.
std::optional<Request> fromArguments(const std::vector<std::string>& words);
// The line sent for a request, without its line end.
std::string requestLine(const Request& request);
// A received request line without its line end; nothing when it is not one.
std::optional<Request> parseRequestLine(std::string_view line);

struct Reply {
  bool ok = false;
  std::vector<std::string> lines;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Lines are made printable first, so no text can add lines or reach a terminal as control
// characters.
std::string encodeReply(const Reply& reply);
// The whole text a copy sent; nothing when it is not a reply.
std::optional<Reply> decodeReply(std::string_view text);

// --- What the running copy reports.

struct Status {
  bool sharing = false;
  std::string connectionStatus;
  std::string deviceId;
  std::string hostName;
  std::optional<std::string> fingerprint;  // of this copy's certificate
  bool passphraseEnabled = false;
  bool unprotected = true;
  std::size_t connectionCount = 0;
  std::size_t pendingCount = 0;
  // Further lines, after the ones above: the settings and the warnings the status menu shows.
  std::vector<std::string> details;
};

enum class PeerTrust { trusted, awaitingTrust, notTrusted };

struct Peer {
  std::string id;
  std::string name;
  PeerTrust trust = PeerTrust::notTrusted;
};

// How a trust or reject request ended.
enum class Decision {
  done,
  // No request is pending under that id.
  unknownId,
  // Approved, but the peer's certificate changed or went since it asked: nothing was pinned.
  notPinned,
};

std::vector<std::string> statusLines(const Status& status);
std::vector<std::string> peerLines(const std::vector<Peer>& peers);
std::vector<std::string> pendingLines(const std::vector<PeerConfirmation>& pending);
Reply decisionReply(Command command, const std::string& id, Decision decision);
Reply resetReply(std::size_t forgottenPins);
// The usage text of `lumivane ctl`.
std::string usage();

// Peer-supplied text as one harmless line: control characters (C0, DEL, C1) and invalid
// bytes become U+FFFD.
std::string printable(std::string_view text);

}  // namespace lumivane::ControlProtocol
