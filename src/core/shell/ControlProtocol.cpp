/*
 * Defines the local control channel. Requests are space-separated words, parsed against one name
 * table and rendered back by requestLine, and an argument kind in the table decides how the
 * trailing words are checked. Replies are an OK or ERROR line followed by text lines, each made
 * printable. The remaining functions build the human-readable lines for status, peers, pending
 * devices and trust decisions.
 */
#include "core/shell/ControlProtocol.hpp"

#include "core/common/Text.hpp"
#include "core/trust/Fingerprint.hpp"

namespace lumivane::ControlProtocol {

namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kError = "ERROR";

// Printable ASCII without spaces: what an id or an interface name travels as.
bool isIdWord(std::string_view id) {
  // Valid ids are 1 to 128 bytes, each from 0x21 to 0x7E. Bytes of 0x80 and above fail whether
  // char is signed (then negative, so at most ' ') or unsigned (then above '~').
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

struct Name {
  Command command;
  std::string_view first;
  std::string_view second;  // empty for one-word commands
  enum class Args { none, id, onOff, text, names, passphrase } args;
};
// parseWords tries the rows in order and skips any row whose words do not match. "set" rows
// therefore need their second word to match, and "passphrase set" and "passphrase off" are told
// apart the same way.
constexpr Name kNames[] = {
    {Command::status, "status", "", Name::Args::none},
    {Command::peers, "peers", "", Name::Args::none},
    {Command::pending, "pending", "", Name::Args::none},
    {Command::trust, "trust", "", Name::Args::id},
    {Command::reject, "reject", "", Name::Args::id},
    {Command::resetPins, "reset-pins", "", Name::Args::none},
    {Command::start, "start", "", Name::Args::none},
    {Command::stop, "stop", "", Name::Args::none},
    {Command::recall, "recall", "", Name::Args::none},
    {Command::passphraseSet, "passphrase", "set", Name::Args::passphrase},
    {Command::passphraseOff, "passphrase", "off", Name::Args::none},
    {Command::setClipboard, "set", "clipboard", Name::Args::onOff},
    {Command::setHotkey, "set", "hotkey", Name::Args::text},
    {Command::setInterfaces, "set", "interfaces", Name::Args::names},
    {Command::setDebug, "set", "debug", Name::Args::onOff},
    {Command::setLogin, "set", "login", Name::Args::onOff},
};

const Name& nameOf(Command command) {
  for (const Name& n : kNames)
    if (n.command == command) return n;
  // Returned only for a command absent from the table.
  return kNames[0];
}

std::string hexOf(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first, lower-case digits. Byte 0xA7 becomes "a7".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Only lower-case digits are accepted, which matches what hexOf writes. "A7" is refused.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// `words` as a request; `fromLine` when they came over the socket, where "passphrase set"
// carries its passphrase.
std::optional<Request> parseWords(const std::vector<std::string>& words, bool fromLine) {
  if (words.empty()) return std::nullopt;
  for (const Name& n : kNames) {
    if (words[0] != n.first) continue;
    std::size_t used = 1;
    if (!n.second.empty()) {
      if (words.size() < 2 || words[1] != n.second) continue;
      used = 2;
    }
    // `used` is 1 or 2, and both words were checked to exist, so the slice start is in range.
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(used),
                                        words.end());
    Request request{n.command, {}, {}};
    switch (n.args) {
      case Name::Args::none:
        // With Args::none, an extra word, even an empty one produced by a trailing space, rejects
        // the request.
        if (!rest.empty()) return std::nullopt;
        return request;
      case Name::Args::id:
        if (rest.size() != 1 || !isIdWord(rest[0])) return std::nullopt;
        request.id = rest[0];
        return request;
      case Name::Args::onOff:
        if (rest.size() != 1 || (rest[0] != "on" && rest[0] != "off")) return std::nullopt;
        request.arguments = rest;
        return request;
      case Name::Args::text: {
        if (rest.empty()) return std::nullopt;
        std::string text;
        for (const std::string& word : rest) {
          if (!isIdWord(word)) return std::nullopt;
          // Hotkey words are rejoined with single spaces. "ctrl+opt k" stays "ctrl+opt k".
          text += (text.empty() ? "" : " ") + word;
        }
        request.arguments = {text};
        return request;
      }
      case Name::Args::names:
        if (rest.empty()) return std::nullopt;
        for (const std::string& word : rest)
          if (!isIdWord(word) || (word == "all" && rest.size() != 1)) return std::nullopt;
        request.arguments = rest;
        return request;
      case Name::Args::passphrase:
        // From command-line words, "passphrase set" takes nothing further. Over the socket it
        // needs exactly one hex word.
        if (!fromLine) {
          if (!rest.empty()) return std::nullopt;
          return request;
        }
        if (rest.size() != 1) return std::nullopt;
        // An empty passphrase is hex-encoded as an empty word, and bytesOfHex refuses that.
        if (auto secret = bytesOfHex(rest[0])) {
          request.arguments = {*secret};
          return request;
        }
        return std::nullopt;
    }
  }
  return std::nullopt;
}

bool isHidden(char32_t c) {
  // Covers C0 and C1 controls, bidirectional embeddings, overrides and isolates, and the line and
  // paragraph separators.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

std::string peerName(const std::string& name) {
  return name.empty() ? std::string("(no name)") : printable(name);
}

}  // namespace

bool isChange(Command command) {
  // Relies on the declared order of Command: every command declared after resetPins counts as a
  // change.
  return command > Command::resetPins;
}

std::optional<Request> fromArguments(const std::vector<std::string>& words) {
  return parseWords(words, false);
}

std::string requestLine(const Request& request) {
  const Name& n = nameOf(request.command);
  std::string line(n.first);
  if (!n.second.empty()) line += " " + std::string(n.second);
  // Args::id writes request.id. The arguments loop below adds nothing for it, because parseWords
  // leaves arguments empty for ids.
  if (n.args == Name::Args::id) line += " " + request.id;
  if (n.args == Name::Args::passphrase)
    line += " " + hexOf(request.arguments.empty() ? std::string() : request.arguments[0]);
  else
    for (const std::string& argument : request.arguments)
      line += " " + argument;
  return line;
}

std::optional<Request> parseRequestLine(std::string_view line) {
  // The length is checked before splitting, which bounds the number of words.
  if (line.size() > maxRequestBytes) return std::nullopt;
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = line.find(' ', start);
    // Splits on each single space, so two spaces in a row yield an empty word, and that word fails
    // every argument check.
    words.emplace_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return parseWords(words, true);
}

std::string encodeReply(const Reply& reply) {
  std::string out(reply.ok ? kOk : kError);
  out += '\n';
  for (const std::string& line : reply.lines) {
    // printable turns any newline inside a line into U+FFFD, so each reply line stays one line for
    // decodeReply.
    out += printable(line);
    out += '\n';
  }
  return out;
}

std::optional<Reply> decodeReply(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  // After the final newline is removed, "OK\nx\n" splits into "OK" and "x". A lone "OK\n" yields
  // just the status line.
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
  // The split always yields at least one element, so front() exists.
  if (lines.front() == kOk)
    reply.ok = true;
  else if (lines.front() != kError)
    return std::nullopt;
  reply.lines.assign(lines.begin() + 1, lines.end());
  return reply;
}

// The lines every copy reports, before the details.
static std::vector<std::string> baseStatusLines(const Status& s);

std::vector<std::string> statusLines(const Status& s) {
  std::vector<std::string> lines = baseStatusLines(s);
  for (const std::string& line : s.details)
    lines.push_back(printable(line));
  return lines;
}

std::string usage() {
  return "usage: lumivane ctl status | peers | pending | trust <id> | reject <id> | reset-pins\n"
         "       lumivane ctl start | stop | recall\n"
         "       lumivane ctl passphrase set | passphrase off\n"
         "       lumivane ctl set clipboard on|off | set debug on|off | set login on|off\n"
         "       lumivane ctl set hotkey <keys, e.g. ctrl+opt+k>\n"
         "       lumivane ctl set interfaces <name>... | set interfaces all\n";
}

static std::vector<std::string> baseStatusLines(const Status& s) {
  // "on, but no passphrase is set" reports the feature enabled while `unprotected` is set.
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
  // Reached only for a Decision value outside its named cases.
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
  // Each scalar arrives with its byte offset and length, so kept scalars are copied from the
  // source bytes unchanged.
  Text::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (isHidden(c) || c == U'\uFFFD')
      Text::appendScalar(out, U'\uFFFD');
    else
      out.append(text.substr(offset, length));
  });
  return out;
}

}  // namespace lumivane::ControlProtocol
