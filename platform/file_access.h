// Files named by paths in the program's own spelling: UTF-8 on Windows, where they are opened
// through the wide calls so that any folder name works whatever the ANSI code page; the bytes as
// they are on POSIX.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// fopen with `path` as above; `mode` as fopen's.
std::FILE* openFile(const std::string& path, const char* mode);
// Removes the file at `path`; false when it could not.
bool removeFile(const std::string& path);
// `path` for std::filesystem, and back: narrow strings would go through the C library's locale
// on Windows.
std::filesystem::path fileSystemPath(const std::string& path);
std::string pathText(const std::filesystem::path& path);

}  // namespace platform
