#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumivane::linux_platform::AtomicFile {

// Replaces `path` with `contents` and the given mode: a temporary file beside it
// ("<name>.tmp-XXXXXX"), fsync, rename over the old file, fsync of the directory. A crash
// leaves either the old or the new file, never a torn one. False (errno set) on failure, in
// which case the old file is untouched.
bool write(const std::string& path, const std::string& contents, unsigned mode);

// Removes from `directory` the temporary files of writes that were cut short, for the target
// names `ours` accepts. Another process may be about to rename its temporary file into place:
// only call this once no other copy of the program writes there.
void removeLeftovers(const std::string& directory,
                     const std::function<bool(std::string_view target)>& ours);

}  // namespace lumivane::linux_platform::AtomicFile
