#pragma once

namespace lumivane::BuildInfo {

// The release number, from the project's build definition.
const char* version();
// When this binary was built, "yyyyMMddHHmm" in UTC.
const char* buildStamp();
// The first seven hexadecimal digits of the source revision it was built from.
const char* sourceRevision();

}  // namespace lumivane::BuildInfo
