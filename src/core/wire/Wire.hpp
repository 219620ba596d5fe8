#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Geometry.hpp"
#include "core/input/InputDegradedNotice.hpp"
#include "core/layout/SelectedEdge.hpp"

// The wire protocol between copies, in one place.
//
// Every message is a UTF-8 text followed by one zero byte (WireSyntax::frame); nothing else is
// on the wire. A text starts with an upper-case keyword, matched case-sensitively at the very
// start; a message with fields has one space after the keyword and its fields separated by
// single spaces. Receivers split at every space and keep empty fields ("A  B" has an empty
// middle field, which then fails any number conversion), ignore fields beyond those they read,
// and take everything after a fixed prefix as the text of a free-text message.
//
// Field forms (WireSyntax):
//   integer  optional "+" or "-", ASCII digits, within the receiving type's range
//   real     written as the shortest text that reads back exactly, "2.0" for whole numbers;
//            read as any decimal literal ("0.5", "-3", "1e-05")
//   edge     "Left", "Right", "Top" or "Bottom"; kept as the word received, since some
//            receivers tolerate other words from old peers
//   hex      hexadecimal digits of either case, twice the byte count
//   flags    the modifier-flags word as a 64-bit unsigned integer: 0x20000 Shift,
//            0x40000 Control, 0x80000 Option, 0x100000 Command (0xFF0000 selects modifiers)
//   event    input event type: 1/2 left down/up, 3/4 right down/up, 5 moved, 6 left drag,
//            7 right drag, 10/11 key down/up, 12 modifiers changed, 22 scroll wheel
//
// Each type below has build(), the text this copy sends, and parse(), which applies the
// receiver's checks to a whole message text and gives nothing for a message to be dropped.
// In the directions, "controller" is the machine whose keyboard and mouse are shared and
// "controlled" the machine they currently drive.
namespace lumivane::Wire {

// The message kinds, in the order a received text is recognised: the first that matches
// decides, even when its checks then drop the message. With the passphrase on, only the first
// three reach their handlers before the peer has proved it.
enum class Kind {
  livenessProbe,     // "LIVENESS_PROBE"
  authChallenge,     // "AUTH_CHALLENGE " ...
  authResponse,      // "AUTH_RESPONSE " ...
  peerHello,         // "PEER_HELLO " ...
  peerReady,         // "PEER_READY"
  displayInfo,       // "DISPLAY_INFO " ...
  displayScreens,    // "DISPLAY_SCREENS " ...
  layoutSnapshot,    // "LAYOUT_SNAPSHOT " ...
  topologySync,      // "TOPOLOGY_SYNC " ...
  canvasPosition,    // "CANVAS_POSITION " ...
  takeControl,       // "TAKE_CONTROL " ... (the space keeps TAKE_CONTROL_ACK out)
  panicReset,        // "PANIC_RESET"
  releaseControl,    // "RELEASE_CONTROL" or "RELEASE_CONTROL " ...
  peerLayout,        // "PEER_LAYOUT " ...
  forward,           // "FORWARD " ...
  remoteLog,         // "REMOTE_LOG " ...
  clipboardText,     // "CLIPBOARD_TEXT " ...
  mouseDelta,        // "MOUSE_DELTA " ...
  mouseButton,       // "MOUSE_BUTTON " ...
  key,               // "KEY " ...
  flags,             // "FLAGS " ...
  inputDegraded,     // a text InputDegradedNotice::decode accepts; others with that keyword
                     // go on down this list
  inputRestored,     // "INPUT_RESTORED"
  scroll,            // "SCROLL " ...
  ping,              // "PING"
  cursorCenter,      // "CURSOR_CENTER"
  pong,              // "PONG"
  takeControlAck,    // "TAKE_CONTROL_ACK"
  otherMouseButton,  // "OTHER_MOUSE_BUTTON " ... (between two copies of this edition only)
  unknown,           // anything else, the empty text included: ignored without a log line
};

Kind classify(std::string_view message);
std::string_view name(Kind kind);

// A message that is one fixed word and nothing else.
template <class M>
struct Word {
  std::string build() const { return std::string(M::text); }
  static std::optional<M> parse(std::string_view message) {
    if (message == M::text) return M{};
    return std::nullopt;
  }
  friend bool operator==(const M&, const M&) { return true; }
};

// ---- Connection and trust

// LIVENESS_PROBE — any copy → one peer, on a connection idle for a while. Its arrival keeps the
// connection alive; it is dropped before authentication is checked.
//   LIVENESS_PROBE
struct LivenessProbe : Word<LivenessProbe> {
  static constexpr std::string_view text = "LIVENESS_PROBE";
};

// AUTH_CHALLENGE — each side of a new connection → the other, when the passphrase is on.
//   AUTH_CHALLENGE v2 <salt: hex of 16 bytes> <nonce: hex of 32 bytes>
//   AUTH_CHALLENGE v2 00112233445566778899aabbccddeeff 0011…(64 digits)
// Exactly three fields, the first "v2".
struct AuthChallenge {
  std::string saltHex;
  std::string nonceHex;
  std::string build() const;
  static std::optional<AuthChallenge> parse(std::string_view message);
  friend bool operator==(const AuthChallenge&, const AuthChallenge&) = default;
};

// AUTH_RESPONSE — the challenged side → the challenger: the proof of the passphrase.
//   AUTH_RESPONSE v2 <proof: hex of 32 bytes>
// Exactly two fields, the first "v2".
struct AuthResponse {
  std::string proofHex;
  std::string build() const;
  static std::optional<AuthResponse> parse(std::string_view message);
  friend bool operator==(const AuthResponse&, const AuthResponse&) = default;
};

// PEER_HELLO — each side → the other, once the connection is usable (after the passphrase
// exchange when it is on). Renames the connection to the sender's device identifier.
//   PEER_HELLO <deviceId> <host name> <platform>
//   PEER_HELLO 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B studio linux
// Old peers send only the first one or two fields; further fields are ignored. This edition's
// platform word is "linux"; "windows" means the peer sends Windows key codes. An empty
// identifier is refused.
struct PeerHello {
  std::string deviceId;
  std::optional<std::string> hostName;
  std::optional<std::string> platform;  // only with a host name
  std::string build() const;
  static std::optional<PeerHello> parse(std::string_view message);
  friend bool operator==(const PeerHello&, const PeerHello&) = default;
};
inline constexpr std::string_view kPlatformWord = "linux";

// PEER_READY — old peers only; never sent by this copy.
//   PEER_READY
struct PeerReady : Word<PeerReady> {
  static constexpr std::string_view text = "PEER_READY";
};

// ---- Display geometry and layout

// DISPLAY_INFO — any copy → one or all peers, with the greeting and when its displays change:
// the size of the bounding box of all its displays (truncated toward zero).
//   DISPLAY_INFO <width> <height>
//   DISPLAY_INFO 3840 1080
// At least two fields, both 64-bit integers of at least 1.
struct DisplayInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string build() const;
  static std::optional<DisplayInfo> parse(std::string_view message);
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// DISPLAY_SCREENS — sent right after DISPLAY_INFO: one rectangle per display, inside the
// bounding box, as integers joined by ";" without blanks.
//   DISPLAY_SCREENS <x>,<y>,<w>,<h>;<x>,<y>,<w>,<h>;…
//   DISPLAY_SCREENS 0,0,1920,1080;1920,0,1920,1080
// Items that are not exactly four integers with positive width and height are skipped; a
// message without a valid item is dropped.
struct ScreenRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
struct DisplayScreens {
  std::vector<ScreenRect> screens;
  // What this copy sends: its displays' rectangles in whole points, truncated toward zero.
  static DisplayScreens fromRects(const std::vector<Rect>& rects);
  std::string build() const;
  static std::optional<DisplayScreens> parse(std::string_view message);
  // The list as received (the text after the keyword), for the receiver's log.
  static std::string_view listText(std::string_view message);
  friend bool operator==(const DisplayScreens&, const DisplayScreens&) = default;
};

// TOPOLOGY_SYNC — any copy → all peers: its own rectangle on the shared canvas.
//   TOPOLOGY_SYNC <JSON object>
//   TOPOLOGY_SYNC {"deviceId":"0F8E…","h":1080,"hostname":"studio","topologyConfigured":true,
//                  "w":1920,"x":0,"y":0}
// The object needs "deviceId" as a string and "x", "y", "w", "h" as 64-bit integers (a whole
// number written with a fraction or an exponent counts, as in the layout snapshot); "hostname"
// and "topologyConfigured" are read when they have the right type. This copy sends all seven
// keys.
struct TopologySync {
  std::string deviceId;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::optional<std::string> hostname;
  std::optional<bool> topologyConfigured;
  // None when a text is not valid UTF-8: such an announcement is not sent at all.
  std::optional<std::string> build() const;
  static std::optional<TopologySync> parse(std::string_view message);
  // The text after the keyword, for the receiver's log of a payload it could not read.
  static std::string_view payload(std::string_view message);
  friend bool operator==(const TopologySync&, const TopologySync&) = default;
};

// LAYOUT_SNAPSHOT — any copy → one or all peers: a whole versioned layout.
//   LAYOUT_SNAPSHOT <version> <origin deviceId> <machines: JSON object, may hold spaces>
//   LAYOUT_SNAPSHOT 3 0F8E1C2A-… {"0F8E1C2A-…":{"x":0,"y":0,"w":1920,"h":1080,…}}
// Split at single spaces into at most three parts; exactly three, the first a 64-bit integer.
// The JSON is checked by the layout code (LayoutSnapshotCodec::parseMachines).
struct LayoutSnapshot {
  std::int64_t version = 0;
  std::string origin;
  std::string machines;
  std::string build() const;
  static std::optional<LayoutSnapshot> parse(std::string_view message);
  friend bool operator==(const LayoutSnapshot&, const LayoutSnapshot&) = default;
};

// CANVAS_POSITION — a copy that arranged the layout → one peer: that peer's own top-left
// corner on the canvas.
//   CANVAS_POSITION <x> <y>
//   CANVAS_POSITION -1920 0
// At least two fields, both 64-bit integers.
struct CanvasPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::string build() const;
  static std::optional<CanvasPosition> parse(std::string_view message);
  friend bool operator==(const CanvasPosition&, const CanvasPosition&) = default;
};

// PEER_LAYOUT — old peers only; never sent by this copy. The edge of the sender's screen on
// which it placed the receiver, and two offsets.
//   PEER_LAYOUT <edge> <offsetX: real> <offsetY: real>
//   PEER_LAYOUT Right 0.0 0.25
// At least three fields, the offsets reals. The edge word is checked by the layout code.
struct PeerLayout {
  std::string edge;
  double offsetX = 0;
  double offsetY = 0;
  std::string build() const;
  static std::optional<PeerLayout> parse(std::string_view message);
  friend bool operator==(const PeerLayout&, const PeerLayout&) = default;
};

// ---- Control of the shared input

// TAKE_CONTROL — controller → the peer it wants to drive, when the cursor crosses an edge.
//   TAKE_CONTROL <edge> <x: real> <y: real> <normX: real> <normY: real> <target deviceId>
//   TAKE_CONTROL Right 1919.0 540.5 1.0 0.5 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B
// edge: the sender's edge the cursor crossed; x, y: the sender's cursor ("0" for both on a
// redirect); normX, normY: the crossing point as fractions; target: the addressee.
// At least three fields. Old peers send three to five: with fewer than five, or an unreadable
// fraction, the receiver uses x and y. x and y read as 0 when unreadable. The receiver drops
// a message whose sixth field names another machine.
struct TakeControl {
  // Every field as received: old peers and the receiver's log need the texts themselves.
  std::string edge;
  std::string x;
  std::string y;
  std::optional<std::string> normX;
  std::optional<std::string> normY;
  std::optional<std::string> target;
  // What this copy sends at a crossing, and on a redirect (no cursor position: "0 0").
  static TakeControl make(SelectedEdge edge, Point cursor, Point fractions, std::string target);
  static TakeControl makeRedirect(SelectedEdge edge, Point fractions, std::string target);
  // The cursor position, each coordinate 0 when unreadable.
  Point cursor() const;
  // Both fractions, when the message has at least five fields and both read as reals.
  std::optional<Point> fractions() const;
  std::string build() const;
  static std::optional<TakeControl> parse(std::string_view message);
  friend bool operator==(const TakeControl&, const TakeControl&) = default;
};

// TAKE_CONTROL_ACK — the newly controlled machine → its controller: request accepted.
//   TAKE_CONTROL_ACK
struct TakeControlAck : Word<TakeControlAck> {
  static constexpr std::string_view text = "TAKE_CONTROL_ACK";
};

// RELEASE_CONTROL — either side of a session → the other.
//   RELEASE_CONTROL                        refusal, or the controller ending the session
//   RELEASE_CONTROL <normX> <normY>        the controlled machine handing control back, with
//   RELEASE_CONTROL 0.0 0.4166666666666667 where on the return edge the cursor reappears
// The fractions are used only when there are at least two fields and both read as reals;
// anything else counts as the bare form.
struct ReleaseControl {
  std::optional<Point> fractions;
  std::string build() const;
  static std::optional<ReleaseControl> parse(std::string_view message);
  friend bool operator==(const ReleaseControl&, const ReleaseControl&) = default;
};

// FORWARD — controlled machine → its controller, when the virtual cursor reaches an edge
// behind which a third machine lies; a RELEASE_CONTROL with fractions follows at once.
//   FORWARD <target deviceId> <edge> <normX> <normY>
//   FORWARD 5A6B7C8D-1111-2222-3333-444455556666 Right 0.0 0.5
// At least four fields, both fractions reals. An edge word that is not one of the four is
// refused by the receiver with a log line, so it is kept here as received.
struct Forward {
  std::string target;
  std::string edge;
  double normX = 0;
  double normY = 0;
  std::string build() const;
  static std::optional<Forward> parse(std::string_view message);
  friend bool operator==(const Forward&, const Forward&) = default;
};

// CURSOR_CENTER — controller ending a session → controlled, just before a bare
// RELEASE_CONTROL.
//   CURSOR_CENTER
struct CursorCenter : Word<CursorCenter> {
  static constexpr std::string_view text = "CURSOR_CENTER";
};

// PANIC_RESET — any copy → all peers, from the recall hotkey: end every session, recentre.
//   PANIC_RESET
struct PanicReset : Word<PanicReset> {
  static constexpr std::string_view text = "PANIC_RESET";
};

// PING — controller → controlled, every 2 seconds of a session.
//   PING
struct Ping : Word<Ping> {
  static constexpr std::string_view text = "PING";
};

// PONG — controlled → controller, in answer to PING.
//   PONG
struct Pong : Word<Pong> {
  static constexpr std::string_view text = "PONG";
};

// ---- Forwarded input: controller → controlled, only during a session. The receiver admits
// them from its controller alone, before it reads any field.

// MOUSE_DELTA — relative motion in whole pixels (written as integers, read as reals).
//   MOUSE_DELTA <event type 5|6|7> <dx> <dy>
//   MOUSE_DELTA 5 12 -3
// At least three fields: a 32-bit unsigned type and two reals.
struct MouseDelta {
  std::uint32_t type = 5;
  double dx = 0;
  double dy = 0;
  std::string build() const;
  static std::optional<MouseDelta> parse(std::string_view message);
  friend bool operator==(const MouseDelta&, const MouseDelta&) = default;
};

// MOUSE_BUTTON — a button press or release; the click lands at the receiver's own cursor.
//   MOUSE_BUTTON <event type 1…4> <x: real> <y: real> <clickState: 1 single, 2 double, 3 triple>
//   MOUSE_BUTTON 1 812.5 400.0 2
// At least three fields and a 32-bit unsigned type; x and y are not used (0 when unreadable);
// without a readable 64-bit fourth field the receiver counts clicks itself.
struct MouseButton {
  std::uint32_t type = 1;
  double x = 0;
  double y = 0;
  std::optional<std::int64_t> clickState;
  std::string build() const;
  static std::optional<MouseButton> parse(std::string_view message);
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

// KEY — a key going down (10) or up (any other type), with the modifier flags.
//   KEY <event type 10|11> <key code> <flags>
//   KEY 10 40 786432
// At least three fields: 32-bit unsigned type and key code, 64-bit unsigned flags. The key
// code is a macOS virtual key code, or a Windows one when the sender's platform is "windows".
struct Key {
  std::uint32_t type = 10;
  std::uint32_t keyCode = 0;
  std::uint64_t flags = 0;
  std::string build() const;
  static std::optional<Key> parse(std::string_view message);
  friend bool operator==(const Key&, const Key&) = default;
};

// FLAGS — the modifier keys changed.
//   FLAGS 12 <flags>
//   FLAGS 12 131072
// At least two fields; the type is not checked, the flags are 64-bit unsigned.
struct Flags {
  std::uint64_t flags = 0;
  std::string build() const;
  static std::optional<Flags> parse(std::string_view message);
  friend bool operator==(const Flags&, const Flags&) = default;
};

// SCROLL — scroll wheel lines summed over the sending interval.
//   SCROLL 22 <dx> <dy>
//   SCROLL 22 0 -3
// At least three fields; the type is not checked, dx and dy are 32-bit signed.
struct Scroll {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::string build() const;
  static std::optional<Scroll> parse(std::string_view message);
  friend bool operator==(const Scroll&, const Scroll&) = default;
};

// OTHER_MOUSE_BUTTON — the middle button and the two side buttons, which the other editions
// never forward. Sent only to a peer whose greeting said "linux", by a copy whose greeting said
// so too. Its keyword begins with no other message's keyword, so every other edition's
// dispatcher ignores it like any unknown message.
//   OTHER_MOUSE_BUTTON <event type 25 down|26 up> <button 2 middle|3 back|4 forward> <clickState>
//   OTHER_MOUSE_BUTTON 25 2 1
// At least two fields: the type 25 or 26 and the button 2, 3 or 4, both 32-bit unsigned; the
// click state is read as 64-bit signed when a third field is there and readable.
struct OtherMouseButton {
  std::uint32_t type = 25;
  std::uint32_t button = 2;
  std::optional<std::int64_t> clickState;
  std::string build() const;
  static std::optional<OtherMouseButton> parse(std::string_view message);
  friend bool operator==(const OtherMouseButton&, const OtherMouseButton&) = default;
};

// ---- Session health: controller → controlled (InputDegradedNotice::encode / decode)

// INPUT_DEGRADED — the controller's keyboard capture is blocked, and by whom when known.
//   INPUT_DEGRADED <reason: secure_input|unknown>[ <holder: free text, ≤ 64 characters>]
//   INPUT_DEGRADED secure_input Password Manager
// INPUT_RESTORED — the capture works again.
//   INPUT_RESTORED
struct InputRestored : Word<InputRestored> {
  static constexpr std::string_view text = "INPUT_RESTORED";
};

// ---- Clipboard and diagnostics

// CLIPBOARD_TEXT — any copy → all peers, when its clipboard text changes. Everything after
// the 15-character prefix is the text, blanks and line breaks included.
//   CLIPBOARD_TEXT <text>
//   CLIPBOARD_TEXT Hello, world
struct ClipboardText {
  std::string text;
  std::string build() const;
  static std::optional<ClipboardText> parse(std::string_view message);
  friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};

// REMOTE_LOG — any copy in debug mode → all peers: one of its log lines.
//   REMOTE_LOG <yyyy-MM-dd HH:mm:ss.SSS> <text>
//   REMOTE_LOG 2026-01-01 12:00:00.000 Connection SUCCESS with 0F8E…. Total: 1
// The payload is everything after "REMOTE_LOG "; the receiver cleans it and reads the time
// stamp itself.
struct RemoteLog {
  std::string payload;
  static RemoteLog make(std::string_view timestamp, std::string_view text);
  std::string build() const;
  static std::optional<RemoteLog> parse(std::string_view message);
  friend bool operator==(const RemoteLog&, const RemoteLog&) = default;
};

}  // namespace lumivane::Wire
