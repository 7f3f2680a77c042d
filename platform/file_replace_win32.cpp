#include "platform/file_replace.h"

#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace platform {

namespace {

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size && text ? std::string(text, size) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
    // A reader that opened the old file without FILE_SHARE_DELETE holds it for the moment of its
    // read: the replacement is tried again a few times before it counts as failed.
    constexpr int attempts = 20;
    const std::wstring source = wideText(from), target = wideText(to);
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; i < attempts; ++i) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(1);
    }
    reason = systemMessage(error);
    return false;
}

}  // namespace platform
