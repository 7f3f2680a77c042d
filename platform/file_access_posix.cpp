/*
 * Hands paths to the C library and std::filesystem unchanged on POSIX, where a path's bytes are
 * used as they are.
 */
#include "platform/file_access.h"

namespace platform {

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool removeFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

std::filesystem::path fileSystemPath(const std::string& path) { return std::filesystem::path(path); }

std::string pathText(const std::filesystem::path& path) { return path.string(); }

}  // namespace platform
