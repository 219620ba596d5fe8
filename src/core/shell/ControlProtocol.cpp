#include "core/shell/ControlProtocol.hpp"

#include "core/common/Text.hpp"
#include "core/trust/Fingerprint.hpp"

namespace lumivane::ControlProtocol {

namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kError = "ERROR";

struct Name {
  Command command;
  std::string_view word;
  bool takesId;
};
constexpr Name kNames[] = {
    {Command::status, "status", false},   {Command::peers, "peers", false},
    {Command::pending, "pending", false}, {Command::trust, "trust", true},
    {Command::reject, "reject", true},    {Command::resetPins, "reset-pins", false},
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

bool isHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

std::string peerName(const std::string& name) {
  return name.empty() ? std::string("(no name)") : printable(name);
}

}  // namespace

std::optional<Request> fromArguments(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  const Name* n = named(words[0]);
  if (!n || words.size() != (n->takesId ? 2u : 1u)) return std::nullopt;
  if (n->takesId && !isIdWord(words[1])) return std::nullopt;
  return Request{n->command, n->takesId ? words[1] : std::string()};
}

std::string requestLine(const Request& request) {
  const Name& n = nameOf(request.command);
  return n.takesId ? std::string(n.word) + " " + request.id : std::string(n.word);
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
  return {
      std::string("Sharing: ") + (s.sharing ? "on" : "off"),
      "Status: " + printable(s.connectionStatus),
      "Device: " + printable(s.deviceId),
      "Host: " + printable(s.hostName),
      "Fingerprint: " +
          (s.fingerprint ? Fingerprint::grouped(printable(*s.fingerprint)) : std::string("none")),
      "Passphrase: " + passphrase,
      "Connections: " + std::to_string(s.connectionCount),
      "Awaiting trust: " + std::to_string(s.pendingCount),
  };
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

Reply decisionReply(Command command, const std::string& id, Decision decision) {
  const std::string who = printable(id);
  switch (decision) {
    case Decision::done:
      return {true,
              {command == Command::trust ? "Trusted " + who + "; its fingerprint is pinned."
                                         : "Rejected " + who + "; its connection is dropped."}};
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
  std::string out;
  out.reserve(text.size());
  Text::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (isHidden(c) || c == U'\uFFFD')
      Text::appendScalar(out, U'\uFFFD');
    else
      out.append(text.substr(offset, length));
  });
  return out;
}

}  // namespace lumivane::ControlProtocol
