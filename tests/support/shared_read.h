// Reading a file that another program replaces by renaming a new file over it.
#pragma once

#include <optional>
#include <string>

namespace support {

// The whole file at `path`; nothing when it cannot be opened. Windows: opened sharing read,
// write and delete access, as a reader must so that a rename over the file succeeds while it is
// read. POSIX: a rename never waits for readers.
std::optional<std::string> readSharedFile(const std::string& path);

}  // namespace support
