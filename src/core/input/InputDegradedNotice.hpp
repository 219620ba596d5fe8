#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// Why the controlling machine's keyboard capture is degraded, for the controlled machine.
struct InputDegradedNotice {
  enum class Reason { secureInput, unknown };

  Reason reason = Reason::unknown;
  std::optional<std::string> holder;

  static constexpr const char* prefix = "INPUT_DEGRADED";
  static constexpr const char* restoredMessage = "INPUT_RESTORED";
  static constexpr int maxHolderLength = 64;

  // A notice whose holder is made safe to show: control and format characters removed, blanks
  // trimmed from both ends, at most 64 characters; absent when nothing is left.
  static InputDegradedNotice make(Reason reason, std::optional<std::string_view> holder);

  // "INPUT_DEGRADED <reason>[ <holder>]"
  static std::string encode(const InputDegradedNotice& notice);
  // Nothing unless the text is the keyword followed by a blank and a non-blank rest; the
  // keyword alone is no notice. Reasons other than "secure_input" read as unknown.
  static std::optional<InputDegradedNotice> decode(std::string_view text);

  // What the controlled machine shows: "⌨️ Keyboard blocked on <sender>", then
  // " (likely <holder>)" when the holder is known.
  std::string banner(std::string_view senderName) const;

  friend bool operator==(const InputDegradedNotice&, const InputDegradedNotice&) = default;
};

// "secure_input" or "unknown".
std::string_view rawValue(InputDegradedNotice::Reason reason);

}  // namespace lumivane
