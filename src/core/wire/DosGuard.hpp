#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane::DosGuard {

// Limits on what a peer can make this copy hold or print.
inline constexpr std::size_t maxFragmentChars = 1048576;
// A character may be any number of bytes (one base and endless combining marks), so the tail is
// also held to the most bytes 1048576 single-scalar characters can take.
inline constexpr std::size_t maxFragmentBytes = 4 * maxFragmentChars;
inline constexpr std::size_t maxClipboardChars = 262144;
inline constexpr std::size_t maxRemoteLogChars = 512;
inline constexpr std::size_t maxIncomingConnections = 16;
inline constexpr double incomingAuthDeadlineSeconds = 15.0;
// Position announcements name the machine they place, so a peer could invent ids without end;
// beyond this many placed machines an announcement no longer adds one.
inline constexpr std::size_t maxAnnouncedMachines = 256;

// A relayed log line made safe to print: control characters, the space and DEL become a
// space (so a peer cannot forge lines of our log), and the text is cut to 512 characters with
// a note of how much was cut.
std::string sanitizeLogPayload(std::string_view text);

}  // namespace lumivane::DosGuard
