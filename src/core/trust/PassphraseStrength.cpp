#include "core/trust/PassphraseStrength.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/common/Text.hpp"

namespace lumivane::PassphraseStrength {

namespace {

// Below this an offline search of one captured proof is within reach of one graphics card;
// above the next, of no one.
constexpr int kFairBits = 50;
constexpr int kStrongBits = 70;

}  // namespace

Estimate estimate(std::string_view passphrase) {
  if (passphrase.empty()) return {};
  bool lower = false, upper = false, digit = false, symbol = false, other = false;
  std::set<char32_t> distinct;
  std::size_t scalars = 0;
  Text::forEachScalar(passphrase, [&](char32_t c, std::size_t, std::size_t) {
    ++scalars;
    distinct.insert(c);
    if (c >= 'a' && c <= 'z')
      lower = true;
    else if (c >= 'A' && c <= 'Z')
      upper = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else if (c < 0x80)
      symbol = true;
    else
      other = true;
  });
  const double pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 33 : 0) +
                      (other ? 100 : 0);
  // "aaaaaaaaaaaa" is barely better than "aa": repeats count only up to twice the distinct
  // characters.
  const double length = static_cast<double>(std::min<std::size_t>(scalars, 2 * distinct.size()));
  const int bits = static_cast<int>(std::floor(length * std::log2(pool)));
  const Rating rating = bits >= kStrongBits ? Rating::strong
                        : bits >= kFairBits ? Rating::fair
                                            : Rating::weak;
  return {bits, rating};
}

std::string ratingWord(Rating rating) {
  switch (rating) {
    case Rating::none:
      return "none";
    case Rating::weak:
      return "weak";
    case Rating::fair:
      return "fair";
    case Rating::strong:
      return "strong";
  }
  return "none";
}

}  // namespace lumivane::PassphraseStrength
