// The running program's own path, folder and file name; the computer's name.
#pragma once

#include <string>

namespace platform {

// Paths use the system's separator: '\\' on Windows, '/' on POSIX.
struct ProgramPath {
    std::string fullPath;   // absolute
    std::string folder;     // fullPath before its last separator, no trailing separator
    std::string fileName;   // fullPath after its last separator
};

// Windows: GetModuleFileNameW, in the ANSI code page; argv0 is not needed. POSIX: from argv[0],
// made absolute against the working directory and lexically cleaned, symbolic links not
// resolved; a bare name is looked up on PATH; /proc/self/exe is the last resort.
ProgramPath programPathFrom(const char* argv0);
// Makes `folder` the working directory (_wchdir on Windows); false when that fails.
bool changeDirectory(const std::string& folder);
// GetComputerNameA on Windows, gethostname on POSIX.
std::string computerName();

}  // namespace platform
