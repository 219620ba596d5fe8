#include "core/wire/Utf8StreamDecoder.hpp"

#include <gtest/gtest.h>

#include <random>

namespace lumivane {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

std::string decodeWhole(std::string_view bytes) {
  Utf8StreamDecoder decoder;
  std::string out;
  decoder.decode(bytes, out);
  decoder.finish(out);
  return out;
}

std::string decodeInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  Utf8StreamDecoder decoder;
  std::string out;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    decoder.decode(bytes.substr(start, cut - start), out);
    start = cut;
  }
  decoder.decode(bytes.substr(start), out);
  decoder.finish(out);
  return out;
}

TEST(Utf8StreamDecoder, ACharacterSplitAtEveryBytePositionArrivesIntact) {
  // Characters of one to four bytes, next to each other and to the terminator.
  const std::string texts[] = {
      "a\xC3\xA9z",
      "\xE2\x82\xAC\xE2\x82\xAC",
      "\xF0\x9F\x98\x80!",
      "x\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
      "CLIPBOARD_TEXT \xE6\x97\xA5\xE6\x9C\xAC",
      std::string("\xC3\xA9\0\xE2\x82\xAC", 6),
  };
  for (const auto& text : texts) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
      EXPECT_EQ(decodeInPieces(text, {cut}), text) << "cut at " << cut;
    // one byte per read
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i)
      everyByte.push_back(i);
    EXPECT_EQ(decodeInPieces(text, everyByte), text);
  }
}

TEST(Utf8StreamDecoder, ReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a\x80z", "a" + kFFFD + "z"},                        // lone continuation byte
      {"\xC0\xAF", kFFFD + kFFFD},                          // overlong lead: each byte
      {"\xE2\x82z", kFFFD + "z"},                           // truncated €: one for both bytes
      {"\xE2\x82", kFFFD},                                  // truncated at the end of the stream
      {"\xF0\x9F\x98", kFFFD},                              // truncated 😀
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate: ED is cut at A0
      {"\xE0\x80\x80", kFFFD + kFFFD + kFFFD},              // overlong three-byte form
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF5\x80", kFFFD + kFFFD},
      {"\xFF", kFFFD},
      {"\xE2\x82\xE2\x82\xAC", kFFFD + "\xE2\x82\xAC"},  // a new lead ends the subpart
      {std::string("\xE2\x82\0x", 4), kFFFD + std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeWhole(c.bytes), c.text);
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
      EXPECT_EQ(decodeInPieces(c.bytes, {cut}), c.text) << "cut at " << cut;
  }
}

TEST(Utf8StreamDecoder, HoldsOnlyAValidStartForTheNextPiece) {
  Utf8StreamDecoder decoder;
  std::string out;
  decoder.decode("ab\xF0\x9F", out);
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(decoder.pendingBytes(), 2u);
  decoder.decode("\x98", out);
  EXPECT_EQ(decoder.pendingBytes(), 3u);
  decoder.decode("\x80", out);
  EXPECT_EQ(out, "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(decoder.pendingBytes(), 0u);
  decoder.decode("\xC3", out);
  decoder.decode("", out);
  EXPECT_EQ(decoder.pendingBytes(), 1u);
  decoder.decode("A", out);  // not a continuation: the held byte is replaced, "A" kept
  EXPECT_EQ(out, "ab\xF0\x9F\x98\x80" + kFFFD + "A");
}

TEST(Utf8StreamDecoder, RandomBytesDecodeTheSameHoweverTheyAreCut) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 64, '\0');
    // Mostly bytes that form or break multi-byte sequences.
    for (auto& b : bytes)
      b = static_cast<char>(0x7E + random() % 0x82);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < bytes.size(); ++i)
      if (random() % 3 == 0) cuts.push_back(i);
    EXPECT_EQ(decodeInPieces(bytes, cuts), decodeWhole(bytes));
  }
}

}  // namespace
}  // namespace lumivane
