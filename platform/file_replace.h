// Putting a finished file in place of another in one step, so that a reader sees either the
// old file or the new one, never a mix. Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING.
// POSIX: rename.
#pragma once

#include <string>

namespace platform {

// Renames `from` to `to`, replacing `to` when it exists. Both must be on the same volume (the
// same folder, in practice). False with the system's reason in `reason` when it failed.
bool replaceFile(const std::string& from, const std::string& to, std::string& reason);

}  // namespace platform
