/*
 * Checks how the engine splits a peer's byte stream into NUL-terminated messages. Complete
 * messages are dispatched in order under the connection's current key, and the unterminated tail
 * stays in that connection's buffer for the next read. WireFixture supplies connect, receive,
 * rename and tearDown, records each dispatch in delivered and each cancelled connection in
 * cancelled, and lets a test act mid-dispatch through whileDispatching. The tests cover reads
 * split inside a character, the character and byte limits on a leftover fragment, a rename during
 * a chunk, and a handler that tears the connection down.
 */
#include <gtest/gtest.h>

#include "core/wire/DosGuard.hpp"
#include "engine/WireFixture.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

class LineFraming : public test::WireFixture {};

TEST_F(LineFraming, DispatchesCompleteMessagesInOrderAndKeepsTheTail) {
  // Each case lists the reads in order, the messages they must dispatch and the text left in the
  // buffer; literals with an embedded NUL use the s suffix, since a plain C string would end at
  // the first NUL.
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Strings dispatched;
    std::string tail;
  } cases[] = {
      {"a read without a terminator only grows the buffer", {"PI", "N"}, {}, "PIN"},
      {"the next terminator completes it", {"PI", "NG\0"s}, {"PING"}, ""},
      {"two messages and an empty tail", {"A\0B\0"s}, {"A", "B"}, ""},
      {"two terminators are two empty messages", {"\0\0"s}, {"", ""}, ""},
      {"messages across reads", {"PING\0PO"s, "NG\0CURSOR_"s}, {"PING", "PONG"}, "CURSOR_"},
  };
  for (const auto& c : cases) {
    delivered.clear();
    // Clearing the table before connect gives each case an empty buffer, so one case's tail cannot
    // leak into the next.
    testPeer(engine).connections().table.clear();
    connect("peer");
    for (const auto& read : c.reads)
      receive("peer", read);
    EXPECT_EQ(messages(), c.dispatched) << c.name;
    for (const auto& d : delivered)
      EXPECT_EQ(d.key, "peer") << c.name;
    ASSERT_TRUE(testPeer(engine).hasConnection("peer")) << c.name;
    EXPECT_EQ(testPeer(engine).record("peer").buffer.text(), c.tail) << c.name;
  }
}

TEST_F(LineFraming, ACharacterSplitBetweenReadsArrivesIntact) {
  const std::string message = "CLIPBOARD_TEXT \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  const std::string bytes = message + "\0"s;
  // Tries every cut from 1 to size-1, so some cuts land inside a multi-byte character, and each
  // split must still yield the one original message.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    delivered.clear();
    connect("peer");
    receive("peer", std::string_view(bytes).substr(0, cut));
    receive("peer", std::string_view(bytes).substr(cut));
    EXPECT_EQ(messages(), Strings{message}) << "cut at " << cut;
  }
}

TEST_F(LineFraming, KeepsAFragmentOfExactlyTheLimitAndDisconnectsOneCharacterMore) {
  auto connection = connect("peer");
  const std::string read(65536, 'a');
  // Sixteen 65536-character reads fill the fragment to 1048576 characters, exactly the limit, and
  // it is kept.
  for (std::size_t i = 0; i < DosGuard::maxFragmentChars / read.size(); ++i)
    receive("peer", read);
  EXPECT_EQ(testPeer(engine).record("peer").buffer.characterCount(), 1048576u);
  EXPECT_TRUE(cancelled.empty());

  // One more character makes 1048577, over the limit, so the connection is cancelled once.
  receive("peer", "a");
  EXPECT_TRUE(
      logged("DoS guard: disconnecting peer \u2014 un-delimited fragment of 1048577 chars "
             "exceeds 1048576 (#144)."));
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0], connection);
  // Either the record is gone or its buffer was emptied; both leave no oversized fragment behind.
  EXPECT_TRUE(!testPeer(engine).hasConnection("peer") ||
              testPeer(engine).record("peer").buffer.text().empty());
}

TEST_F(LineFraming, MessagesBeforeAnOversizedTailAreDispatchedFirst) {
  connect("peer");
  // The complete PING is dispatched before the oversized tail triggers the disconnect.
  receive("peer", "PING\0"s + std::string(DosGuard::maxFragmentChars + 1, 'b'));
  EXPECT_EQ(messages(), Strings{"PING"});
  EXPECT_EQ(cancelled.size(), 1u);

  // The limit is on what is left over, not on what a read brings.
  connect("other");
  // This read is over the limit in size, but its long run is terminated, so only the two-character
  // tail is measured and nothing more is cancelled.
  receive("other", std::string(DosGuard::maxFragmentChars + 1, 'b') + "\0ab"s);
  EXPECT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(testPeer(engine).record("other").buffer.text(), "ab");
}

TEST_F(LineFraming, HoldsACharacterOfEndlessCombiningMarksToTheByteLimit) {
  // One character as far as counting goes, but a peer must not make it grow without bound.
  connect("peer");
  receive("peer", "a");
  // Each read adds 65536 bytes of marks to the one a, so the byte count climbs while the character
  // count stays at one; 64 reads make 4194305 bytes, one past 4194304.
  std::string marks;
  for (int i = 0; i < 32768; ++i)
    marks += "\xCC\x81";  // 65536 bytes of U+0301
  for (std::size_t i = 0; i < DosGuard::maxFragmentBytes / marks.size(); ++i) {
    receive("peer", marks);
    // Stops feeding once the guard has cancelled the connection.
    if (!cancelled.empty()) break;
  }
  EXPECT_TRUE(
      logged("DoS guard: disconnecting peer \u2014 un-delimited fragment of 4194305 "
             "bytes exceeds 4194304 bytes (#144)."));
  EXPECT_EQ(cancelled.size(), 1u);
}

TEST_F(LineFraming, TheByteLimitLeavesRoomForTheLongestTailOfFourByteCharacters) {
  connect("peer");
  std::string read;
  for (int i = 0; i < 16384; ++i)
    read += "\xF0\x9D\x90\x80";  // U+1D400, 65536 bytes
  // 64 reads give 4194304 bytes and 1048576 characters, each exactly at its limit, so neither
  // guard fires.
  for (int i = 0; i < 64; ++i)
    receive("peer", read);
  EXPECT_EQ(testPeer(engine).record("peer").buffer.characterCount(), 1048576u);
  EXPECT_TRUE(cancelled.empty());
}

TEST_F(LineFraming, FollowsARenameInTheMiddleOfAChunk) {
  connect("incoming-1A2B");
  // What registration read from the handshake; the greeting's pin check needs it.
  testPeer(engine).record("incoming-1A2B").capturedFingerprint = std::string(64, 'f');
  // The hook renames the connection while the greeting is being handled, partway through the
  // chunk.
  whileDispatching = [this](const Delivered& d) {
    if (d.message.starts_with("PEER_HELLO ")) rename(d.key, "PEER-X");
  };
  // The chunk holds three complete messages and the two-character tail TA; only the first is
  // delivered under the old key.
  receive("incoming-1A2B", "PEER_HELLO PEER-X host linux\0DISPLAY_INFO 1 1\0PING\0TA"s);

  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].key, "incoming-1A2B");
  EXPECT_EQ(delivered[1].key, "PEER-X");
  EXPECT_EQ(delivered[2].key, "PEER-X");
  auto lines = machine.console.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Chunk from incoming-1A2B: renamed to PEER-X mid-chunk, 2 message(s) "
                       "follow under the new key (#244)."),
            1);
  EXPECT_TRUE(logged("Carrying 2-char fragment across the rename to PEER-X (#244)."));
  EXPECT_FALSE(testPeer(engine).hasConnection("incoming-1A2B"));
  EXPECT_EQ(testPeer(engine).record("PEER-X").buffer.text(), "TA");

  // The next read is found under the new key and completes the carried fragment.
  receive("PEER-X", "KE_CONTROL_ACK\0"s);
  EXPECT_EQ(delivered.back().message, "TAKE_CONTROL_ACK");
  EXPECT_EQ(delivered.back().key, "PEER-X");
}

TEST_F(LineFraming, CarriesNothingAndSaysNothingWhenTheRenamedTailIsEmpty) {
  connect("incoming-1A2B");
  // What registration read from the handshake; the greeting's pin check needs it.
  testPeer(engine).record("incoming-1A2B").capturedFingerprint = std::string(64, 'f');
  whileDispatching = [this](const Delivered& d) {
    if (d.message.starts_with("PEER_HELLO ")) rename(d.key, "PEER-X");
  };
  // The chunk ends with its terminator, so the tail carried across the rename is empty and no
  // carrying line is logged.
  receive("incoming-1A2B", "PEER_HELLO PEER-X\0"s);
  EXPECT_EQ(testPeer(engine).record("PEER-X").buffer.text(), "");
  for (const auto& line : machine.console.messages())
    EXPECT_FALSE(line.starts_with("Carrying"));
}

TEST_F(LineFraming, APartialCharacterFollowsTheConnectionAcrossARename) {
  connect("incoming-1A2B");
  // What registration read from the handshake; the greeting's pin check needs it.
  testPeer(engine).record("incoming-1A2B").capturedFingerprint = std::string(64, 'f');
  whileDispatching = [this](const Delivered& d) {
    if (d.message.starts_with("PEER_HELLO ")) rename(d.key, "PEER-X");
  };
  // The chunk ends partway through a multi-byte character, and those bytes must move with the
  // buffer to the new key.
  receive("incoming-1A2B", "PEER_HELLO PEER-X\0CLIPBOARD_TEXT \xE6\x97"s);
  // The final byte and the terminator arrive under the new key and complete the character.
  receive("PEER-X", "\xA5\0"s);
  EXPECT_EQ(delivered.back().message, "CLIPBOARD_TEXT \xE6\x97\xA5");
  EXPECT_EQ(delivered.back().key, "PEER-X");
}

TEST_F(LineFraming, StopsWhenAHandlerTearsTheConnectionDown) {
  connect("peer");
  whileDispatching = [this](const Delivered& d) {
    // Tearing down on the second of five messages drops the last three messages and the tail.
    if (d.message == "TWO") tearDown(d.key);
  };
  receive("peer", "ONE\0TWO\0THREE\0FOUR\0FIVE\0tail"s);

  EXPECT_EQ(messages(), (Strings{"ONE", "TWO"}));
  EXPECT_TRUE(
      logged("Chunk from peer: connection torn down after message 2 of 5 \u2014 "
             "dropping the remainder (#244)."));
  EXPECT_FALSE(testPeer(engine).hasConnection("peer"));
}

TEST_F(LineFraming, AReadForAConnectionAlreadyGoneTouchesNothing) {
  // old keeps the handle of the first connection after a newer one takes the same key.
  auto old = connect("PEER-X");
  tearDown("PEER-X");
  // A newer connection to the same peer, with a fragment of its own.
  connect("PEER-X");
  receive("PEER-X", "KEEP");

  // A chunk for the stale handle dispatches nothing and leaves the newer connection's fragment
  // KEEP in place; its one complete message is reported as dropped.
  testPeer(engine).processChunk("PING\0PONG"s, "PEER-X", old);
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(
      logged("Chunk from PEER-X: connection torn down after message 0 of 1 \u2014 "
             "dropping the remainder (#244)."));
  EXPECT_EQ(testPeer(engine).record("PEER-X").buffer.text(), "KEEP");

  // A stale chunk without a terminator dispatches nothing, so no line is logged at all.
  const auto lines = logCount();
  testPeer(engine).processChunk("no terminator", "PEER-X", old);
  EXPECT_EQ(logCount(), lines);
  EXPECT_EQ(testPeer(engine).record("PEER-X").buffer.text(), "KEEP");
}

}  // namespace
}  // namespace lumivane
