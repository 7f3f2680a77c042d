#include "platform/launch.h"

#include "platform/wide_text.h"
#include "platform/windows_api.h"

#include <shellapi.h>  // after <windows.h>, which it needs

namespace platform {

namespace {

// ShellExecuteW with `verb` (nullptr: the file's default action), in the current working
// directory. True when the shell reports success.
bool shellExecute(const wchar_t* verb, const std::string& file) {
    HINSTANCE result = ShellExecuteW(nullptr, verb, wideText(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

bool startDetached(const std::string& path) {
    if (path.empty())
        return false;
    // A program's path may come written with '/' (the pool's sibling paths are); the shell
    // resolves relative paths written with '\\' only.
    std::string file = path;
    for (char& c : file)
        if (c == '/')
            c = '\\';
    return shellExecute(L"open", file);
}

void openWithDefaultAction(const std::string& path) {
    if (!path.empty())
        shellExecute(nullptr, path);  // may be a document or an address: passed as written
}

}  // namespace platform
