/*
 * Converts each UTF-8 path and mode to wide text for the wide C runtime calls and std::filesystem,
 * and converts wide paths back to UTF-8.
 */
#include "platform/file_access.h"

#include "platform/wide_text.h"

namespace platform {

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
}

bool removeFile(const std::string& path) { return _wremove(wideText(path).c_str()) == 0; }

std::filesystem::path fileSystemPath(const std::string& path) { return std::filesystem::path(wideText(path)); }

std::string pathText(const std::filesystem::path& path) { return utf8Text(path.wstring()); }

}  // namespace platform
