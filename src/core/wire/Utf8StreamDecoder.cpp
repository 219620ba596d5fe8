#include "core/wire/Utf8StreamDecoder.hpp"

#include <algorithm>

namespace lumivane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts; 0 when it cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
bool validSecond(unsigned char lead, unsigned char byte) {
  switch (lead) {
    case 0xE0:
      return byte >= 0xA0 && byte <= 0xBF;
    case 0xED:
      return byte >= 0x80 && byte <= 0x9F;
    case 0xF0:
      return byte >= 0x90 && byte <= 0xBF;
    case 0xF4:
      return byte >= 0x80 && byte <= 0x8F;
    default:
      return byte >= 0x80 && byte <= 0xBF;
  }
}

enum class Outcome { complete, illFormed, incomplete };

struct Scan {
  Outcome outcome;
  // complete: the sequence's length; ill-formed: the maximal subpart's length (at least 1);
  // incomplete: every byte given, all of them a valid start of a sequence.
  std::size_t length;
};

Scan scan(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  const std::size_t length = sequenceLength(lead);
  if (length == 0) return {Outcome::illFormed, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available) return {Outcome::incomplete, available};
    const unsigned char byte = bytes[i];
    const bool fits = i == 1 ? validSecond(lead, byte) : byte >= 0x80 && byte <= 0xBF;
    if (!fits) return {Outcome::illFormed, i};
  }
  return {Outcome::complete, length};
}

}  // namespace

void Utf8StreamDecoder::decode(std::string_view text, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;

  if (pendingLength_ > 0) {
    // Continue the held sequence with as many new bytes as it could still need.
    std::array<unsigned char, 8> joined{};
    std::copy_n(pending_.begin(), pendingLength_, joined.begin());
    const std::size_t taken = std::min<std::size_t>(size, 4 - pendingLength_);
    std::copy_n(bytes, taken, joined.begin() + pendingLength_);
    const std::size_t available = pendingLength_ + taken;
    const Scan s = scan(joined.data(), available);
    switch (s.outcome) {
      case Outcome::incomplete:
        std::copy_n(joined.begin(), available, pending_.begin());
        pendingLength_ = static_cast<std::uint8_t>(available);
        return;
      case Outcome::complete:
        out.append(reinterpret_cast<const char*>(joined.data()), s.length);
        break;
      case Outcome::illFormed:
        out.append(kReplacement);
        break;
    }
    // The held bytes are a valid start, so whatever was consumed covers all of them.
    pos = s.length - pendingLength_;
    pendingLength_ = 0;
  }

  while (pos < size) {
    const std::size_t runStart = pos;
    while (pos < size && bytes[pos] < 0x80)
      ++pos;
    out.append(text.data() + runStart, pos - runStart);
    if (pos == size) break;

    const Scan s = scan(bytes + pos, size - pos);
    switch (s.outcome) {
      case Outcome::complete:
        out.append(text.data() + pos, s.length);
        break;
      case Outcome::illFormed:
        out.append(kReplacement);
        break;
      case Outcome::incomplete:
        std::copy_n(bytes + pos, s.length, pending_.begin());
        pendingLength_ = static_cast<std::uint8_t>(s.length);
        break;
    }
    pos += s.length;
  }
}

void Utf8StreamDecoder::finish(std::string& out) {
  // A held sequence is a valid start cut short: one maximal subpart.
  if (pendingLength_ > 0) out.append(kReplacement);
  pendingLength_ = 0;
}

}  // namespace lumivane
