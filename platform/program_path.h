// The running program's own path, folder and file name; the computer's name.
#pragma once

#include <string>

namespace platform {

// The separator of the system's paths: '\\' on Windows, '/' on POSIX.
extern const char pathSeparator;

// Paths use the system's separator; on Windows they are UTF-8, as every path of this program is
// there (platform/file_access.h).
struct ProgramPath {
    std::string fullPath;   // absolute
    std::string folder;     // fullPath before its last separator, no trailing separator
    std::string fileName;   // fullPath after its last separator
};

// `path` after its last separator; all of `path` when it holds none.
std::string lastPathComponent(const std::string& path);

// Windows: GetModuleFileNameW; argv0 is not used: the system's record of the image is absolute
// and clean, which argv[0] need not be (a bare name typed in a shell, or whatever the starting
// program passed). POSIX: from argv[0], made absolute against the working directory and
// lexically cleaned, symbolic links not resolved; a bare name is looked up on PATH;
// /proc/self/exe is the last resort.
ProgramPath programPathFrom(const char* argv0);
// Makes `folder` the working directory (_wchdir on Windows); false when that fails.
bool changeDirectory(const std::string& folder);
// GetComputerNameA on Windows, gethostname on POSIX.
std::string computerName();

}  // namespace platform
