/*
 * Checks ReceiveBuffer, which takes reads of a byte stream and decodes UTF-8 across read
 * boundaries. Each read returns the messages it completes at a NUL terminator. The rest is kept as
 * a tail, whose length the buffer counts in grapheme clusters.
 */
#include "core/wire/ReceiveBuffer.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using Messages = std::vector<std::string>;
using namespace std::string_literals;

TEST(ReceiveBuffer, CutsReadsAtTheTerminator) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Messages messages;
    std::string tail;
    std::size_t tailCharacters;
  } cases[] = {
      {"no terminator only grows the tail", {"PI", "N"}, {}, "PIN", 3},
      {"a later terminator completes it", {"PI", "NG\0"s}, {"PING"}, "", 0},
      {"two messages and an empty tail", {"A\0B\0"s}, {"A", "B"}, "", 0},
      {"two terminators are two empty messages", {"\0\0"s}, {"", ""}, "", 0},
      {"a message and a tail", {"PING\0PO"s}, {"PING"}, "PO", 2},
      {"the tail joins the next message", {"KEY 1", "0 40 0\0KEY"s}, {"KEY 10 40 0"}, "KEY", 3},
      {"a terminator alone ends the tail", {"X", "\0"s}, {"X"}, "", 0},
      {"characters are grapheme clusters",
       {"e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},  // é (two scalars), 👨‍👩
       {},
       "e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
       2},
      {"a combining mark in the next read joins the last character",
       {"ab", "\xCC\x81"},
       {},
       "ab\xCC\x81",
       2},
      {"the count restarts after a terminator", {"abc", "d\0ef"s}, {"abcd"}, "ef", 2},
      {"a character split between reads is whole",
       {"CLIPBOARD_TEXT \xE2", "\x82", "\xAC\0"s},
       {"CLIPBOARD_TEXT \xE2\x82\xAC"},
       "",
       0},
      {"invalid bytes become U+FFFD", {"a\xFF\0"s}, {"a\xEF\xBF\xBD"}, "", 0},
  };
  for (const auto& c : cases) {
    // A fresh buffer per case, so no tail carries from one case into the next. The messages from
    // all reads of a case are gathered in order.
    ReceiveBuffer buffer;
    Messages messages;
    for (const auto& read : c.reads)
      for (auto& m : buffer.receive(read))
        messages.push_back(std::move(m));
    EXPECT_EQ(messages, c.messages) << c.name;
    EXPECT_EQ(buffer.text(), c.tail) << c.name;
    EXPECT_EQ(buffer.characterCount(), c.tailCharacters) << c.name;
  }
}

// Feeds the 6-byte piece 1000 times, one byte per read, so every multi-byte character arrives
// split. The count must still reach exactly 3000 characters over 6000 bytes.
TEST(ReceiveBuffer, CountsALongTrickledTailExactly) {
  ReceiveBuffer buffer;
  const std::string piece = "a\xC3\xA9\xE2\x82\xAC";  // a é €: 3 characters, 6 bytes
  for (int i = 0; i < 1000; ++i)
    for (char byte : piece)
      buffer.receive(std::string_view(&byte, 1));
  EXPECT_EQ(buffer.characterCount(), 3000u);
  EXPECT_EQ(buffer.text().size(), 6000u);
  const std::string whole = buffer.text();
  // A lone terminator then hands back the whole 6000-byte tail as one message.
  EXPECT_TRUE(buffer.receive("\0"s) == Messages{whole});
}

}  // namespace
}  // namespace lumivane
