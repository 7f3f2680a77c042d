#include "platform/program_path.h"

#include <direct.h>
#include <vector>

#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace platform {

const char pathSeparator = '\\';

namespace {

std::wstring moduleFileName() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() >= 65536)  // longer than any path the system accepts
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

ProgramPath programPathFrom(const char*) {
    const std::wstring full = moduleFileName();
    ProgramPath result;
    result.fullPath = utf8Text(full);
    const size_t cut = full.rfind(static_cast<wchar_t>(pathSeparator));
    if (cut != std::wstring::npos) {
        result.folder = utf8Text(full.substr(0, cut));
        result.fileName = utf8Text(full.substr(cut + 1));
    }
    return result;
}

bool changeDirectory(const std::string& folder) {
    // No folder (the module's path was not available): the working directory stays as it is.
    if (folder.empty())
        return false;
    std::wstring wide = wideText(folder);
    // A drive's root cut at its backslash ("C:") names the drive's current folder: add the root back.
    if (!wide.empty() && wide.back() == L':')
        wide += L'\\';
    return _wchdir(wide.c_str()) == 0;
}

std::string computerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return {};
    return std::string(name, size);
}

}  // namespace platform
