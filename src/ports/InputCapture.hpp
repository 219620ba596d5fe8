#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/InputEvent.hpp"

namespace lumivane {

// What the filter answers for each local event.
enum class InputVerdict { pass, swallow };

// The filter on the local input stream: it sees every keyboard, mouse and scroll event before
// the rest of the desktop does, and a swallowed event reaches nobody.
class InputCapture {
 public:
  virtual ~InputCapture() = default;

  using Filter = std::function<InputVerdict(const InputEvent&)>;

  struct Availability {
    bool available = false;
    // Why not, for the log and the menu; empty when available.
    std::string reason;
  };
  // Whether a filter can be installed. `prompt` asks the user for permission where the
  // platform has such a prompt.
  virtual Availability availability(bool prompt) = 0;
  // Installs `filter` ahead of every other (replacing one installed earlier); false when the
  // platform refused. The filter runs on the loop's thread.
  virtual bool install(Filter filter) = 0;
  // Switches an installed filter back on after the system switched it off.
  virtual void reenable() = 0;
  // Takes the filter out; events flow unfiltered.
  virtual void remove() = 0;
  virtual bool installed() const = 0;

  // Keyboard capture blocked by another program (a grab or a secure input field): key events
  // never reach the filter, so key forwarding and the recall hotkey are dead meanwhile.
  struct KeyboardBlock {
    bool blocked = false;
    // The program thought to hold it, when it can be told.
    std::optional<std::int32_t> holderPid;
    std::optional<std::string> holderName;
  };
  virtual KeyboardBlock keyboardCapture() const = 0;
  // Releases holds this program itself left behind. `cleared`: capture is no longer blocked;
  // `drained`: at least one hold of ours was released.
  struct Drain {
    bool cleared = true;
    bool drained = false;
  };
  virtual Drain drainOwnKeyboardHold() = 0;

  // The input filters installed on the system, in the order they see events (an adapter that
  // cannot list them reports only its own).
  struct FilterInfo {
    std::int32_t pid = 0;
    bool isSessionLevel = true;
    bool isFilter = true;  // may drop or change events, not only listen
    bool wantsKeyboard = true;
    bool enabled = true;
    friend bool operator==(const FilterInfo&, const FilterInfo&) = default;
  };
  virtual std::vector<FilterInfo> filters() const = 0;

  // Catches the recall hotkey (a macOS key code and modifier flags) whatever has the focus, on
  // platforms where the filter alone does not see it then. False when another program holds
  // the combination; problem() then says so.
  virtual bool setRecallHotkey(std::uint16_t keyCode, std::uint64_t modifiers) {
    (void)keyCode;
    (void)modifiers;
    return true;
  }
  // What keeps an installed filter from working fully (the recall hotkey taken by another
  // program), as the user is warned of it; empty when nothing does.
  virtual std::string problem() const { return {}; }
};

}  // namespace lumivane
