#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trust/PassphraseStrength.hpp"
#include "core/trust/PeerConfirmation.hpp"

namespace lumivane::ControlProtocol {

// The local control channel of `lumivane ctl`: one request line per connection, answered by
// "OK" or "ERROR" on the first line and the text to show on the lines after it; the running
// copy closes the connection after its answer.
//
//   client: trust 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B 3a4f5b6c
//   copy:   OK
//           Trusted 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B; its fingerprint 3a 4f 5b 6c … is
//           pinned.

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
  // trust only: the start of the fingerprint the user compared, lower-case hexadecimal.
  std::string fingerprintPrefix;
  friend bool operator==(const Request&, const Request&) = default;

  static Request trust(std::string id, std::string fingerprintPrefix) {
    Request request(Command::trust, std::move(id));
    request.fingerprintPrefix = std::move(fingerprintPrefix);
    return request;
  }
};

// Whether a request changes something (the commands after resetPins).
bool isChange(Command command);

// The fewest hexadecimal digits of a fingerprint that `trust` accepts: a guessed prefix of
// that length matches a stranger's certificate once in four billion.
inline constexpr std::size_t minFingerprintPrefix = 8;

// The fingerprint start a user typed (grouping blanks ignored, either case) in lower case;
// nothing when it is not 8 to 64 hexadecimal digits.
std::optional<std::string> fingerprintPrefix(const std::vector<std::string>& words);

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
  // Of the passphrase in force, when one is set.
  std::optional<PassphraseStrength::Estimate> passphraseStrength;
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
  // The certificate awaiting trust is not the one the user compared: nothing was pinned.
  fingerprintMismatch,
};

// How a trust or reject request ended, with the fingerprint it was about (empty when no
// request was pending).
struct Outcome {
  Decision decision = Decision::unknownId;
  std::string fingerprint;
};

std::vector<std::string> statusLines(const Status& status);
std::vector<std::string> peerLines(const std::vector<Peer>& peers);
std::vector<std::string> pendingLines(const std::vector<PeerConfirmation>& pending);
Reply decisionReply(const Request& request, const Outcome& outcome);
Reply resetReply(std::size_t forgottenPins);
// The usage text of `lumivane ctl`.
std::string usage();

// Peer-supplied text as one harmless line: control characters (C0, DEL, C1) and invalid
// bytes become U+FFFD.
std::string printable(std::string_view text);

}  // namespace lumivane::ControlProtocol
