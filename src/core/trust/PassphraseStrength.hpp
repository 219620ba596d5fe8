#pragma once

#include <string>
#include <string_view>

// How hard a passphrase is to guess, roughly. Every host that connects can take one proof
// away and guess offline, so the length of the passphrase is all that protects it.
namespace lumivane::PassphraseStrength {

enum class Rating { none, weak, fair, strong };

struct Estimate {
  // About log2 of the guesses a search over the passphrase's kinds of characters needs.
  int bits = 0;
  Rating rating = Rating::none;
};

// Counts characters, the kinds of characters used (lower case, upper case, digits, other
// ASCII, other scripts) and repetition; dictionary words are not recognised, so a sentence
// of common words is rated above what it deserves.
Estimate estimate(std::string_view passphrase);

// "weak", "fair", "strong" (and "none" for the empty passphrase).
std::string ratingWord(Rating rating);

}  // namespace lumivane::PassphraseStrength
