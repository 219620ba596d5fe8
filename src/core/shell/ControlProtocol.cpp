#include "core/shell/ControlProtocol.hpp"

#include <cctype>

#include "core/common/Text.hpp"
#include "core/trust/Fingerprint.hpp"

namespace lumivane::ControlProtocol {

namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kError = "ERROR";

enum class Takes { nothing, id, idAndFingerprint };

struct Name {
  Command command;
  std::string_view word;
  Takes takes;
};
constexpr Name kNames[] = {
    {Command::status, "status", Takes::nothing},
    {Command::peers, "peers", Takes::nothing},
    {Command::pending, "pending", Takes::nothing},
    {Command::trust, "trust", Takes::idAndFingerprint},
    {Command::reject, "reject", Takes::id},
    {Command::resetPins, "reset-pins", Takes::nothing},
};

const Name* named(std::string_view word) {
  for (const Name& n : kNames)
    if (n.word == word) return &n;
  return nullptr;
}

const Name& nameOf(Command command) {
  for (const Name& n : kNames)
    if (n.command == command) return n;
  return kNames[0];
}

// An id travels as one word of printable ASCII.
bool isIdWord(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string peerName(const std::string& name) {
  return name.empty() ? std::string("(no name)") : printable(name);
}

}  // namespace

std::optional<std::string> fingerprintPrefix(const std::vector<std::string>& words) {
  std::string prefix;
  for (const std::string& word : words)
    for (char c : word) {
      if (c == ' ' || c == '\t') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  if (prefix.size() < minFingerprintPrefix || prefix.size() > 64) return std::nullopt;
  return prefix;
}

std::optional<Request> fromArguments(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  const Name* n = named(words[0]);
  if (!n) return std::nullopt;
  switch (n->takes) {
    case Takes::nothing:
      if (words.size() != 1) return std::nullopt;
      return Request{n->command, {}, {}};
    case Takes::id:
      if (words.size() != 2 || !isIdWord(words[1])) return std::nullopt;
      return Request{n->command, words[1], {}};
    case Takes::idAndFingerprint: {
      if (words.size() < 3 || !isIdWord(words[1])) return std::nullopt;
      auto prefix = fingerprintPrefix({words.begin() + 2, words.end()});
      if (!prefix) return std::nullopt;
      return Request{n->command, words[1], *prefix};
    }
  }
  return std::nullopt;
}

std::string requestLine(const Request& request) {
  const Name& n = nameOf(request.command);
  switch (n.takes) {
    case Takes::nothing:
      break;
    case Takes::id:
      return std::string(n.word) + " " + request.id;
    case Takes::idAndFingerprint:
      return std::string(n.word) + " " + request.id + " " + request.fingerprintPrefix;
  }
  return std::string(n.word);
}

std::optional<Request> parseRequestLine(std::string_view line) {
  if (line.size() > maxRequestBytes) return std::nullopt;
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = line.find(' ', start);
    words.emplace_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fromArguments(words);
}

std::string encodeReply(const Reply& reply) {
  std::string out(reply.ok ? kOk : kError);
  out += '\n';
  for (const std::string& line : reply.lines) {
    out += printable(line);
    out += '\n';
  }
  return out;
}

std::optional<Reply> decodeReply(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  Reply reply;
  if (lines.front() == kOk)
    reply.ok = true;
  else if (lines.front() != kError)
    return std::nullopt;
  reply.lines.assign(lines.begin() + 1, lines.end());
  return reply;
}

std::vector<std::string> statusLines(const Status& s) {
  std::string passphrase = !s.passphraseEnabled ? "off"
                           : s.unprotected      ? "on, but no passphrase is set"
                                                : "on";
  std::vector<std::string> lines{
      std::string("Sharing: ") + (s.sharing ? "on" : "off"),
      "Status: " + printable(s.connectionStatus),
      "Device: " + printable(s.deviceId),
      "Host: " + printable(s.hostName),
      "Fingerprint: " +
          (s.fingerprint ? Fingerprint::grouped(printable(*s.fingerprint)) : std::string("none")),
      "Passphrase: " + passphrase,
  };
  if (s.passphraseStrength && s.passphraseStrength->rating != PassphraseStrength::Rating::none) {
    std::string line =
        "Passphrase strength: " + PassphraseStrength::ratingWord(s.passphraseStrength->rating) +
        " (about " + std::to_string(s.passphraseStrength->bits) + " bits)";
    if (s.passphraseStrength->rating != PassphraseStrength::Rating::strong)
      line += "; a host that connects can guess it offline, so make it longer";
    lines.push_back(std::move(line));
  }
  lines.push_back("Connections: " + std::to_string(s.connectionCount));
  lines.push_back("Awaiting trust: " + std::to_string(s.pendingCount));
  return lines;
}

std::vector<std::string> peerLines(const std::vector<Peer>& peers) {
  if (peers.empty()) return {"No peers connected."};
  std::vector<std::string> lines;
  for (const Peer& p : peers) {
    const char* trust = p.trust == PeerTrust::trusted         ? "trusted"
                        : p.trust == PeerTrust::awaitingTrust ? "awaiting trust"
                                                              : "not trusted";
    lines.push_back(printable(p.id) + "  " + peerName(p.name) + "  " + trust);
  }
  return lines;
}

std::vector<std::string> pendingLines(const std::vector<PeerConfirmation>& pending) {
  if (pending.empty()) return {"No devices awaiting trust."};
  std::vector<std::string> lines;
  for (const PeerConfirmation& c : pending)
    lines.push_back(printable(c.id) + "  " + peerName(c.name) + "  " +
                    Fingerprint::grouped(printable(c.fingerprint)));
  return lines;
}

Reply decisionReply(const Request& request, const Outcome& outcome) {
  const std::string who = printable(request.id);
  const std::string fingerprint = Fingerprint::grouped(printable(outcome.fingerprint));
  switch (outcome.decision) {
    case Decision::done:
      return {true,
              {request.command == Command::trust
                   ? "Trusted " + who + "; its fingerprint " + fingerprint + " is pinned."
                   : "Rejected " + who + "; its connection is dropped."}};
    case Decision::fingerprintMismatch:
      return {false,
              {"Not trusted: the certificate " + who + " presents has the fingerprint " +
                   fingerprint + ", which does not begin with " +
                   Fingerprint::grouped(printable(request.fingerprintPrefix)) + ".",
               "Compare the fingerprints again (lumivane ctl status on that computer); a "
               "device that is not the one you compared may be using its id."}};
    case Decision::unknownId:
      return {false, {"No device with id " + who + " is awaiting trust."}};
    case Decision::notPinned:
      return {false,
              {"Not trusted: the certificate of " + who +
               " changed or went away since it asked; it will ask again when it reconnects."}};
  }
  return {false, {}};
}

Reply resetReply(std::size_t forgottenPins) {
  return {true,
          {"Forgot " + std::to_string(forgottenPins) +
           " trusted peer fingerprint(s); every peer will be asked for again."}};
}

std::string printable(std::string_view text) {
  return Text::printable(text);
}

}  // namespace lumivane::ControlProtocol
