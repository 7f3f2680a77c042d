#include "platform/program_path.h"

#include <direct.h>
#include <vector>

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

std::string narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The program's folder in both spellings: a folder whose name the ANSI code page cannot spell
// is still entered by its wide name.
struct KnownFolder {
    std::string narrow;
    std::wstring wide;
};
KnownFolder programFolder;

}  // namespace

ProgramPath programPathFrom(const char*) {
    const std::wstring full = moduleFileName();
    ProgramPath result;
    result.fullPath = narrow(full);
    const size_t cut = full.rfind(static_cast<wchar_t>(pathSeparator));
    if (cut != std::wstring::npos) {
        programFolder.wide = full.substr(0, cut);
        programFolder.narrow = narrow(programFolder.wide);
        result.folder = programFolder.narrow;
        result.fileName = narrow(full.substr(cut + 1));
    }
    return result;
}

bool changeDirectory(const std::string& folder) {
    // No folder (the module's path was not available): the working directory stays as it is.
    if (folder.empty())
        return false;
    std::wstring wide = folder == programFolder.narrow ? programFolder.wide : widen(folder);
    // A drive's root cut at its backslash ("C:") names the drive's current folder: add the root back.
    if (wide.back() == L':')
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
