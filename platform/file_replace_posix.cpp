/*
 * POSIX replaceFile: one rename call, so the target changes name in one step.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // errno is read at once, before any other call can overwrite it.
    reason = std::strerror(errno);
    return false;
}

}  // namespace platform
