/*
 * Builds and parses the text messages peers exchange, each a keyword followed by space-separated
 * fields. classify sorts an incoming message by its keyword, and name turns that kind back into
 * text for logs. Each message type has a build that writes its fields in a fixed order and a parse
 * that checks the keyword, then the field count, then the values through the WireSyntax helpers.
 * Most parsers ignore extra trailing fields. Optional fields are positional, so a later one is
 * only written when every earlier one is present. classify only inspects the keyword, so a message
 * it sorts can still fail its type's parse.
 */
#include "core/wire/Wire.hpp"

#include <nlohmann/json.hpp>

#include "core/layout/TopologyEntry.hpp"
#include "core/wire/WireSyntax.hpp"

namespace lumivane::Wire {

using WireSyntax::formatReal;
using WireSyntax::parseInt32;
using WireSyntax::parseInt64;
using WireSyntax::parseReal;
using WireSyntax::parseUInt32;
using WireSyntax::parseUInt64;
using WireSyntax::splitFields;
using WireSyntax::startsWith;

namespace {

// The fields after "<keyword> "; nothing when the message does not start with it.
std::optional<std::vector<std::string_view>> fieldsAfter(std::string_view message,
                                                         std::string_view prefix) {
  // Prefixes carry their trailing space, so "KEYBOARD 1" does not match "KEY ".
  if (!startsWith(message, prefix)) return std::nullopt;
  return splitFields(message.substr(prefix.size()));
}

std::string integer(std::int64_t value) {
  return std::to_string(value);
}

// None when the key is absent; otherwise TopologyJson::integerValue decides whether the value is
// an integer.
std::optional<std::int64_t> jsonInt64(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return TopologyJson::integerValue(*it);
}

constexpr std::string_view kAuthChallenge = "AUTH_CHALLENGE ";
constexpr std::string_view kAuthResponse = "AUTH_RESPONSE ";
constexpr std::string_view kPeerHello = "PEER_HELLO ";
constexpr std::string_view kDisplayInfo = "DISPLAY_INFO ";
constexpr std::string_view kDisplayScreens = "DISPLAY_SCREENS ";
constexpr std::string_view kLayoutSnapshot = "LAYOUT_SNAPSHOT ";
constexpr std::string_view kTopologySync = "TOPOLOGY_SYNC ";
constexpr std::string_view kCanvasPosition = "CANVAS_POSITION ";
constexpr std::string_view kTakeControl = "TAKE_CONTROL ";
// No trailing space, because the release may be sent as the bare keyword.
constexpr std::string_view kReleaseControl = "RELEASE_CONTROL";
constexpr std::string_view kPeerLayout = "PEER_LAYOUT ";
constexpr std::string_view kForward = "FORWARD ";
constexpr std::string_view kRemoteLog = "REMOTE_LOG ";
constexpr std::string_view kClipboardText = "CLIPBOARD_TEXT ";
constexpr std::string_view kMouseDelta = "MOUSE_DELTA ";
constexpr std::string_view kMouseButton = "MOUSE_BUTTON ";
constexpr std::string_view kKey = "KEY ";
constexpr std::string_view kFlags = "FLAGS ";
constexpr std::string_view kScroll = "SCROLL ";
constexpr std::string_view kOtherMouseButton = "OTHER_MOUSE_BUTTON ";
// The protocol tag each authentication message carries as its first field; parse refuses any other
// tag.
constexpr std::string_view kVersion = "v2";

}  // namespace

// Checks run in this order and the first match wins; fixed texts are compared whole, keywords by
// prefix.
Kind classify(std::string_view m) {
  if (m == LivenessProbe::text) return Kind::livenessProbe;
  if (startsWith(m, kAuthChallenge)) return Kind::authChallenge;
  if (startsWith(m, kAuthResponse)) return Kind::authResponse;
  if (startsWith(m, kPeerHello)) return Kind::peerHello;
  if (m == PeerReady::text) return Kind::peerReady;
  if (startsWith(m, kDisplayInfo)) return Kind::displayInfo;
  if (startsWith(m, kDisplayScreens)) return Kind::displayScreens;
  if (startsWith(m, kLayoutSnapshot)) return Kind::layoutSnapshot;
  if (startsWith(m, kTopologySync)) return Kind::topologySync;
  if (startsWith(m, kCanvasPosition)) return Kind::canvasPosition;
  if (startsWith(m, kTakeControl)) return Kind::takeControl;
  if (m == PanicReset::text) return Kind::panicReset;
  // The bare keyword, or the keyword and a space; "RELEASE_CONTROLX" stays unknown.
  if (m == kReleaseControl || startsWith(m, "RELEASE_CONTROL ")) return Kind::releaseControl;
  if (startsWith(m, kPeerLayout)) return Kind::peerLayout;
  if (startsWith(m, kForward)) return Kind::forward;
  if (startsWith(m, kRemoteLog)) return Kind::remoteLog;
  if (startsWith(m, kClipboardText)) return Kind::clipboardText;
  if (startsWith(m, kMouseDelta)) return Kind::mouseDelta;
  if (startsWith(m, kMouseButton)) return Kind::mouseButton;
  if (startsWith(m, kKey)) return Kind::key;
  if (startsWith(m, kFlags)) return Kind::flags;
  // This kind is recognised by a full InputDegradedNotice::decode rather than by a keyword check.
  if (InputDegradedNotice::decode(m)) return Kind::inputDegraded;
  if (m == InputRestored::text) return Kind::inputRestored;
  if (startsWith(m, kScroll)) return Kind::scroll;
  if (m == Ping::text) return Kind::ping;
  if (m == CursorCenter::text) return Kind::cursorCenter;
  if (m == Pong::text) return Kind::pong;
  if (m == TakeControlAck::text) return Kind::takeControlAck;
  if (startsWith(m, kOtherMouseButton)) return Kind::otherMouseButton;
  return Kind::unknown;
}

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::livenessProbe:
      return "LIVENESS_PROBE";
    case Kind::authChallenge:
      return "AUTH_CHALLENGE";
    case Kind::authResponse:
      return "AUTH_RESPONSE";
    case Kind::peerHello:
      return "PEER_HELLO";
    case Kind::peerReady:
      return "PEER_READY";
    case Kind::displayInfo:
      return "DISPLAY_INFO";
    case Kind::displayScreens:
      return "DISPLAY_SCREENS";
    case Kind::layoutSnapshot:
      return "LAYOUT_SNAPSHOT";
    case Kind::topologySync:
      return "TOPOLOGY_SYNC";
    case Kind::canvasPosition:
      return "CANVAS_POSITION";
    case Kind::takeControl:
      return "TAKE_CONTROL";
    case Kind::panicReset:
      return "PANIC_RESET";
    case Kind::releaseControl:
      return "RELEASE_CONTROL";
    case Kind::peerLayout:
      return "PEER_LAYOUT";
    case Kind::forward:
      return "FORWARD";
    case Kind::remoteLog:
      return "REMOTE_LOG";
    case Kind::clipboardText:
      return "CLIPBOARD_TEXT";
    case Kind::mouseDelta:
      return "MOUSE_DELTA";
    case Kind::mouseButton:
      return "MOUSE_BUTTON";
    case Kind::key:
      return "KEY";
    case Kind::flags:
      return "FLAGS";
    case Kind::inputDegraded:
      return "INPUT_DEGRADED";
    case Kind::inputRestored:
      return "INPUT_RESTORED";
    case Kind::scroll:
      return "SCROLL";
    case Kind::ping:
      return "PING";
    case Kind::cursorCenter:
      return "CURSOR_CENTER";
    case Kind::pong:
      return "PONG";
    case Kind::takeControlAck:
      return "TAKE_CONTROL_ACK";
    case Kind::otherMouseButton:
      return "OTHER_MOUSE_BUTTON";
    case Kind::unknown:
      return "unknown";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

// ---- Connection and trust

std::string AuthChallenge::build() const {
  // E.g. "AUTH_CHALLENGE v2 <salt> <nonce>", with the two hex fields copied as given.
  return std::string(kAuthChallenge) + std::string(kVersion) + " " + saltHex + " " + nonceHex;
}

std::optional<AuthChallenge> AuthChallenge::parse(std::string_view message) {
  auto f = fieldsAfter(message, kAuthChallenge);
  // Exactly three fields: unlike most parsers here, an extra field rejects the message.
  if (!f || f->size() != 3 || (*f)[0] != kVersion) return std::nullopt;
  if (!WireSyntax::isHex((*f)[1], 16) || !WireSyntax::isHex((*f)[2], 32)) return std::nullopt;
  return AuthChallenge{std::string((*f)[1]), std::string((*f)[2])};
}

std::string AuthResponse::build() const {
  return std::string(kAuthResponse) + std::string(kVersion) + " " + proofHex;
}

std::optional<AuthResponse> AuthResponse::parse(std::string_view message) {
  auto f = fieldsAfter(message, kAuthResponse);
  // Exactly two fields, the tag and the proof.
  if (!f || f->size() != 2 || (*f)[0] != kVersion) return std::nullopt;
  if (!WireSyntax::isHex((*f)[1], 32)) return std::nullopt;
  return AuthResponse{std::string((*f)[1])};
}

std::string PeerHello::build() const {
  std::string text = std::string(kPeerHello) + deviceId;
  if (hostName) {
    text += " " + *hostName;
    // Fields are positional, so the platform is only written after a host name; on its own it
    // would be read back as the host name.
    if (platform) text += " " + *platform;
  }
  return text;
}

std::optional<PeerHello> PeerHello::parse(std::string_view message) {
  auto f = fieldsAfter(message, kPeerHello);
  // An empty identifier would become a connection key that names nobody.
  if (!f || (*f)[0].empty()) return std::nullopt;
  PeerHello hello{std::string((*f)[0]), std::nullopt, std::nullopt};
  // Fields past the third are ignored.
  if (f->size() >= 2) hello.hostName = std::string((*f)[1]);
  if (f->size() >= 3) hello.platform = std::string((*f)[2]);
  return hello;
}

// ---- Display geometry and layout

std::string DisplayInfo::build() const {
  return std::string(kDisplayInfo) + integer(width) + " " + integer(height);
}

std::optional<DisplayInfo> DisplayInfo::parse(std::string_view message) {
  auto f = fieldsAfter(message, kDisplayInfo);
  if (!f || f->size() < 2) return std::nullopt;
  auto w = parseInt64((*f)[0]);
  auto h = parseInt64((*f)[1]);
  // Both sizes must be at least 1; fields after the second are ignored.
  if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
  return DisplayInfo{*w, *h};
}

DisplayScreens DisplayScreens::fromRects(const std::vector<Rect>& rects) {
  DisplayScreens message;
  for (const auto& r : rects)
    message.screens.push_back(
        {truncatedPoints(r.x), truncatedPoints(r.y), truncatedPoints(r.w), truncatedPoints(r.h)});
  return message;
}

std::string DisplayScreens::build() const {
  std::string text(kDisplayScreens);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& r = screens[i];
    if (i > 0) text += ";";
    // E.g. two screens give "DISPLAY_SCREENS 0,0,1920,1080;1920,0,1280,1024"; an empty list gives
    // the keyword and its space only.
    text += integer(r.x) + "," + integer(r.y) + "," + integer(r.w) + "," + integer(r.h);
  }
  return text;
}

// A bad item is skipped rather than being fatal: "0,0,10,10;junk;5,5,0,1" keeps only the first
// screen, and none is returned only when no item survives.
std::optional<DisplayScreens> DisplayScreens::parse(std::string_view message) {
  if (!startsWith(message, kDisplayScreens)) return std::nullopt;
  DisplayScreens result;
  std::string_view list = listText(message);
  std::size_t start = 0;
  // After the last item, start becomes list.size() + 1, which ends the loop; the <= still visits
  // an empty item after a final ';'.
  while (start <= list.size()) {
    auto end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(start, end - start);
    start = end + 1;

    std::vector<std::int64_t> values;
    std::size_t from = 0;
    bool valid = true;
    while (valid && from <= item.size()) {
      auto comma = item.find(',', from);
      if (comma == std::string_view::npos) comma = item.size();
      auto value = parseInt64(item.substr(from, comma - from));
      // A fifth value marks the item invalid, as does any value parseInt64 rejects.
      if (!value || values.size() == 4) valid = false;
      if (value) values.push_back(*value);
      from = comma + 1;
    }
    // Width and height must be positive; x and y may be any value parseInt64 accepts.
    if (!valid || values.size() != 4 || values[2] <= 0 || values[3] <= 0) continue;
    result.screens.push_back({values[0], values[1], values[2], values[3]});
  }
  if (result.screens.empty()) return std::nullopt;
  return result;
}

std::string_view DisplayScreens::listText(std::string_view message) {
  // std::min keeps substr in range when the message is shorter than the keyword.
  return message.substr(std::min(message.size(), kDisplayScreens.size()));
}

std::optional<std::string> TopologySync::build() const {
  nlohmann::json object = {{"deviceId", deviceId}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
  // Optional members are only written when set, so parse leaves them unset when they are missing.
  if (hostname) object["hostname"] = *hostname;
  if (topologyConfigured) object["topologyConfigured"] = *topologyConfigured;
  try {
    // dump throws on text that is not valid UTF-8; that becomes none instead of an exception.
    return std::string(kTopologySync) + object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<TopologySync> TopologySync::parse(std::string_view message) {
  if (!startsWith(message, kTopologySync)) return std::nullopt;
  const auto object = nlohmann::json::parse(payload(message), nullptr, false);
  // A parse failure yields a discarded value, which is not an object and so is refused here too.
  if (!object.is_object()) return std::nullopt;
  auto id = object.find("deviceId");
  if (id == object.end() || !id->is_string()) return std::nullopt;
  auto x = jsonInt64(object, "x");
  auto y = jsonInt64(object, "y");
  auto w = jsonInt64(object, "w");
  auto h = jsonInt64(object, "h");
  if (!x || !y || !w || !h) return std::nullopt;
  TopologySync sync{id->get<std::string>(), *x, *y, *w, *h, std::nullopt, std::nullopt};
  // hostname and topologyConfigured stay none unless present with the right type; a wrong type is
  // ignored, not rejected.
  if (auto host = object.find("hostname"); host != object.end() && host->is_string())
    sync.hostname = host->get<std::string>();
  if (auto c = object.find("topologyConfigured"); c != object.end() && c->is_boolean())
    sync.topologyConfigured = c->get<bool>();
  return sync;
}

std::string_view TopologySync::payload(std::string_view message) {
  return message.substr(std::min(message.size(), kTopologySync.size()));
}

std::string LayoutSnapshot::build() const {
  return std::string(kLayoutSnapshot) + integer(version) + " " + origin + " " + machines;
}

std::optional<LayoutSnapshot> LayoutSnapshot::parse(std::string_view message) {
  if (!startsWith(message, kLayoutSnapshot)) return std::nullopt;
  auto parts = splitFields(message.substr(kLayoutSnapshot.size()), 3);
  if (parts.size() != 3) return std::nullopt;
  auto version = parseInt64(parts[0]);
  if (!version) return std::nullopt;
  // Origin and machines are kept as raw text; only the version is read as a number.
  return LayoutSnapshot{*version, std::string(parts[1]), std::string(parts[2])};
}

std::string CanvasPosition::build() const {
  return std::string(kCanvasPosition) + integer(x) + " " + integer(y);
}

std::optional<CanvasPosition> CanvasPosition::parse(std::string_view message) {
  auto f = fieldsAfter(message, kCanvasPosition);
  // Fields after the second are ignored; both must parse as 64-bit integers.
  if (!f || f->size() < 2) return std::nullopt;
  auto x = parseInt64((*f)[0]);
  auto y = parseInt64((*f)[1]);
  if (!x || !y) return std::nullopt;
  return CanvasPosition{*x, *y};
}

std::string PeerLayout::build() const {
  return std::string(kPeerLayout) + edge + " " + formatReal(offsetX) + " " + formatReal(offsetY);
}

std::optional<PeerLayout> PeerLayout::parse(std::string_view message) {
  auto f = fieldsAfter(message, kPeerLayout);
  if (!f || f->size() < 3) return std::nullopt;
  auto x = parseReal((*f)[1]);
  auto y = parseReal((*f)[2]);
  if (!x || !y) return std::nullopt;
  // The edge word is kept as given and not checked here; fields after the third are ignored.
  return PeerLayout{std::string((*f)[0]), *x, *y};
}

// ---- Control of the shared input

TakeControl TakeControl::make(SelectedEdge edge, Point cursor, Point fractions,
                              std::string target) {
  // The cursor and the fractions are written through formatReal, the edge as rawValue's text.
  return TakeControl{std::string(rawValue(edge)), formatReal(cursor.x),    formatReal(cursor.y),
                     formatReal(fractions.x),     formatReal(fractions.y), std::move(target)};
}

TakeControl TakeControl::makeRedirect(SelectedEdge edge, Point fractions, std::string target) {
  // A redirect sends "0" for both cursor coordinates, beside the edge, fractions and target.
  return TakeControl{std::string(rawValue(edge)),
                     "0",
                     "0",
                     formatReal(fractions.x),
                     formatReal(fractions.y),
                     std::move(target)};
}

Point TakeControl::cursor() const {
  // Coordinates that do not parse read as 0.
  return Point{parseReal(x).value_or(0), parseReal(y).value_or(0)};
}

std::optional<Point> TakeControl::fractions() const {
  // None unless both fractions were received and both parse.
  if (!normX || !normY) return std::nullopt;
  auto fx = parseReal(*normX);
  auto fy = parseReal(*normY);
  if (!fx || !fy) return std::nullopt;
  return Point{*fx, *fy};
}

std::string TakeControl::build() const {
  std::string text = std::string(kTakeControl) + edge + " " + x + " " + y;
  // Nested like PeerHello: each optional field is written only when all fields before it are
  // present.
  if (normX) {
    text += " " + *normX;
    if (normY) {
      text += " " + *normY;
      if (target) text += " " + *target;
    }
  }
  return text;
}

std::optional<TakeControl> TakeControl::parse(std::string_view message) {
  auto f = fieldsAfter(message, kTakeControl);
  if (!f || f->size() < 3) return std::nullopt;
  // Fields are kept as raw text; numbers are only checked when cursor() and fractions() read them.
  TakeControl request{std::string((*f)[0]), std::string((*f)[1]), std::string((*f)[2]),
                      std::nullopt,         std::nullopt,         std::nullopt};
  if (f->size() >= 4) request.normX = std::string((*f)[3]);
  if (f->size() >= 5) request.normY = std::string((*f)[4]);
  if (f->size() >= 6) request.target = std::string((*f)[5]);
  return request;
}

std::string ReleaseControl::build() const {
  // Without fractions the message is the bare keyword, which classify and parse both accept.
  if (!fractions) return std::string(kReleaseControl);
  return std::string(kReleaseControl) + " " + formatReal(fractions->x) + " " +
         formatReal(fractions->y);
}

std::optional<ReleaseControl> ReleaseControl::parse(std::string_view message) {
  // The bare keyword is a release without fractions.
  if (message == kReleaseControl) return ReleaseControl{};
  auto f = fieldsAfter(message, "RELEASE_CONTROL ");
  if (!f) return std::nullopt;
  ReleaseControl release;
  // Fewer than two fields, or fractions that do not parse, still give a release, only without
  // fractions.
  if (f->size() >= 2) {
    auto x = parseReal((*f)[0]);
    auto y = parseReal((*f)[1]);
    if (x && y) release.fractions = Point{*x, *y};
  }
  return release;
}

std::string Forward::build() const {
  return std::string(kForward) + target + " " + edge + " " + formatReal(normX) + " " +
         formatReal(normY);
}

std::optional<Forward> Forward::parse(std::string_view message) {
  auto f = fieldsAfter(message, kForward);
  // Needs four fields: target and edge as text, then the two fractions as reals; target and edge
  // are not checked.
  if (!f || f->size() < 4) return std::nullopt;
  auto x = parseReal((*f)[2]);
  auto y = parseReal((*f)[3]);
  if (!x || !y) return std::nullopt;
  return Forward{std::string((*f)[0]), std::string((*f)[1]), *x, *y};
}

// ---- Forwarded input

std::string MouseDelta::build() const {
  // dx and dy go through WireSyntax::truncateToInt64 and are sent as integers, though parse reads
  // them back as reals.
  return std::string(kMouseDelta) + std::to_string(type) + " " +
         integer(WireSyntax::truncateToInt64(dx)) + " " + integer(WireSyntax::truncateToInt64(dy));
}

std::optional<MouseDelta> MouseDelta::parse(std::string_view message) {
  auto f = fieldsAfter(message, kMouseDelta);
  if (!f || f->size() < 3) return std::nullopt;
  // The type must parse as a 32-bit unsigned value and both deltas as reals.
  auto type = parseUInt32((*f)[0]);
  auto dx = parseReal((*f)[1]);
  auto dy = parseReal((*f)[2]);
  if (!type || !dx || !dy) return std::nullopt;
  return MouseDelta{*type, *dx, *dy};
}

std::string MouseButton::build() const {
  std::string text =
      std::string(kMouseButton) + std::to_string(type) + " " + formatReal(x) + " " + formatReal(y);
  // clickState is the only optional field and goes last.
  if (clickState) text += " " + integer(*clickState);
  return text;
}

std::optional<MouseButton> MouseButton::parse(std::string_view message) {
  auto f = fieldsAfter(message, kMouseButton);
  if (!f || f->size() < 3) return std::nullopt;
  auto type = parseUInt32((*f)[0]);
  if (!type) return std::nullopt;
  // Only the type must parse; unreadable coordinates become 0.
  MouseButton button{*type, parseReal((*f)[1]).value_or(0), parseReal((*f)[2]).value_or(0),
                     std::nullopt};
  // A fourth field that parseInt64 rejects leaves clickState empty rather than failing the
  // message.
  if (f->size() >= 4) button.clickState = parseInt64((*f)[3]);
  return button;
}

std::string Key::build() const {
  return std::string(kKey) + std::to_string(type) + " " + std::to_string(keyCode) + " " +
         std::to_string(flags);
}

std::optional<Key> Key::parse(std::string_view message) {
  auto f = fieldsAfter(message, kKey);
  if (!f || f->size() < 3) return std::nullopt;
  auto type = parseUInt32((*f)[0]);
  auto code = parseUInt32((*f)[1]);
  auto flags = parseUInt64((*f)[2]);
  // All three fields must parse; the flags field is read as a 64-bit unsigned value.
  if (!type || !code || !flags) return std::nullopt;
  return Key{*type, *code, *flags};
}

std::string Flags::build() const {
  // The first field is the constant "12"; parse requires a first field but does not read it.
  return std::string(kFlags) + "12 " + std::to_string(flags);
}

std::optional<Flags> Flags::parse(std::string_view message) {
  auto f = fieldsAfter(message, kFlags);
  if (!f || f->size() < 2) return std::nullopt;
  auto flags = parseUInt64((*f)[1]);
  if (!flags) return std::nullopt;
  return Flags{*flags};
}

std::string Scroll::build() const {
  return std::string(kScroll) + "22 " + std::to_string(dx) + " " + std::to_string(dy);
}

std::optional<Scroll> Scroll::parse(std::string_view message) {
  auto f = fieldsAfter(message, kScroll);
  if (!f || f->size() < 3) return std::nullopt;
  // As with Flags, the first field (written as "22") is required but not read; the deltas must fit
  // 32 bits.
  auto dx = parseInt32((*f)[1]);
  auto dy = parseInt32((*f)[2]);
  if (!dx || !dy) return std::nullopt;
  return Scroll{*dx, *dy};
}

std::string OtherMouseButton::build() const {
  std::string text =
      std::string(kOtherMouseButton) + std::to_string(type) + " " + std::to_string(button);
  if (clickState) text += " " + integer(*clickState);
  return text;
}

std::optional<OtherMouseButton> OtherMouseButton::parse(std::string_view message) {
  auto f = fieldsAfter(message, kOtherMouseButton);
  if (!f || f->size() < 2) return std::nullopt;
  auto type = parseUInt32((*f)[0]);
  auto button = parseUInt32((*f)[1]);
  // E.g. "OTHER_MOUSE_BUTTON 25 3" is accepted, while a type other than 25 or 26, or a button
  // outside 2 to 4, rejects the message.
  if (!type || (*type != 25 && *type != 26) || !button || *button < 2 || *button > 4)
    return std::nullopt;
  OtherMouseButton parsed{*type, *button, std::nullopt};
  // As in MouseButton, an unreadable third field leaves clickState empty.
  if (f->size() >= 3) parsed.clickState = parseInt64((*f)[2]);
  return parsed;
}

// ---- Clipboard and diagnostics

std::string ClipboardText::build() const {
  return std::string(kClipboardText) + text;
}

std::optional<ClipboardText> ClipboardText::parse(std::string_view message) {
  if (!startsWith(message, kClipboardText)) return std::nullopt;
  // Everything after the keyword's space is the text, spaces included, with no field splitting.
  return ClipboardText{std::string(message.substr(kClipboardText.size()))};
}

RemoteLog RemoteLog::make(std::string_view timestamp, std::string_view text) {
  std::string payload;
  payload.reserve(timestamp.size() + 1 + text.size());
  // The payload is the timestamp, one space and the text; parse keeps it whole and does not split
  // it back.
  payload.append(timestamp).append(" ").append(text);
  return RemoteLog{std::move(payload)};
}

std::string RemoteLog::build() const {
  return std::string(kRemoteLog) + payload;
}

std::optional<RemoteLog> RemoteLog::parse(std::string_view message) {
  if (!startsWith(message, kRemoteLog)) return std::nullopt;
  return RemoteLog{std::string(message.substr(kRemoteLog.size()))};
}

}  // namespace lumivane::Wire
