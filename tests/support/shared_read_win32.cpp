/*
 * Opens the file with every sharing flag, so a rename over it is not refused while it is being
 * read, then reads it in chunks of 4096 bytes.
 */
#include "tests/support/shared_read.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/wide_text.h"

namespace support {

std::optional<std::string> readSharedFile(const std::string& path) {
    HANDLE file = CreateFileW(platform::wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[4096];
    // ReadFile reports success with zero bytes at end of file, which ends the loop; a failed read
    // also ends it, and the text read so far is returned.
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

}  // namespace support
