/*
 * Checks the fuzz seed corpus. Every file in the messages directory must be recognised by
 * Wire::classify and accepted by the parser of the kind it was classified as, and each known kind
 * must have exactly one such file. The helper parses routes a kind to its parser, and the test
 * counts files per kind name before checking the counts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/wire/Wire.hpp"

namespace lumivane {
namespace {

using K = Wire::Kind;

// Returns false for unknown, so a file that classify does not recognise fails the test.
// inputDegraded goes to InputDegradedNotice::decode instead of a Wire parser.
bool parses(K kind, const std::string& m) {
  switch (kind) {
    case K::livenessProbe:
      return Wire::LivenessProbe::parse(m).has_value();
    case K::authChallenge:
      return Wire::AuthChallenge::parse(m).has_value();
    case K::authResponse:
      return Wire::AuthResponse::parse(m).has_value();
    case K::peerHello:
      return Wire::PeerHello::parse(m).has_value();
    case K::peerReady:
      return Wire::PeerReady::parse(m).has_value();
    case K::displayInfo:
      return Wire::DisplayInfo::parse(m).has_value();
    case K::displayScreens:
      return Wire::DisplayScreens::parse(m).has_value();
    case K::layoutSnapshot:
      return Wire::LayoutSnapshot::parse(m).has_value();
    case K::topologySync:
      return Wire::TopologySync::parse(m).has_value();
    case K::canvasPosition:
      return Wire::CanvasPosition::parse(m).has_value();
    case K::takeControl:
      return Wire::TakeControl::parse(m).has_value();
    case K::panicReset:
      return Wire::PanicReset::parse(m).has_value();
    case K::releaseControl:
      return Wire::ReleaseControl::parse(m).has_value();
    case K::peerLayout:
      return Wire::PeerLayout::parse(m).has_value();
    case K::forward:
      return Wire::Forward::parse(m).has_value();
    case K::remoteLog:
      return Wire::RemoteLog::parse(m).has_value();
    case K::clipboardText:
      return Wire::ClipboardText::parse(m).has_value();
    case K::mouseDelta:
      return Wire::MouseDelta::parse(m).has_value();
    case K::mouseButton:
      return Wire::MouseButton::parse(m).has_value();
    case K::key:
      return Wire::Key::parse(m).has_value();
    case K::flags:
      return Wire::Flags::parse(m).has_value();
    case K::inputDegraded:
      return InputDegradedNotice::decode(m).has_value();
    case K::inputRestored:
      return Wire::InputRestored::parse(m).has_value();
    case K::scroll:
      return Wire::Scroll::parse(m).has_value();
    case K::ping:
      return Wire::Ping::parse(m).has_value();
    case K::cursorCenter:
      return Wire::CursorCenter::parse(m).has_value();
    case K::pong:
      return Wire::Pong::parse(m).has_value();
    case K::takeControlAck:
      return Wire::TakeControlAck::parse(m).has_value();
    case K::otherMouseButton:
      return Wire::OtherMouseButton::parse(m).has_value();
    case K::unknown:
      return false;
  }
  // Reached only for a value outside the listed kinds. A kind added to Wire::Kind without a case
  // here would have its seed reported as not parsing.
  return false;
}

// The fuzzers start from one valid example of every message; a seed that no longer parses
// would quietly leave its parser unexplored.
TEST(FuzzCorpus, HoldsOneValidExampleOfEveryMessage) {
  std::map<std::string, int> seen;
  // LUMIVANE_FUZZ_CORPUS must expand to a string literal, since it is joined to "/messages" by
  // literal concatenation.
  for (const auto& entry : std::filesystem::directory_iterator(LUMIVANE_FUZZ_CORPUS "/messages")) {
    // Binary mode keeps the seed's bytes exactly as stored, terminators and line breaks included.
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string message = text.str();
    const K kind = Wire::classify(message);
    EXPECT_TRUE(parses(kind, message)) << entry.path();
    ++seen[std::string(Wire::name(kind))];
  }
  // Walks the kinds by number from 0 up to unknown, so this relies on Kind numbering its message
  // kinds contiguously with unknown last. A count of 0 means a missing seed, and 2 means two files
  // classified as the same kind.
  for (int k = 0; k < static_cast<int>(K::unknown); ++k) {
    const std::string name(Wire::name(static_cast<K>(k)));
    EXPECT_EQ(seen[name], 1) << name;
  }
}

}  // namespace
}  // namespace lumivane
