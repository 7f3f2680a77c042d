/*
 * Answers questions about this process with C runtime and Win32 calls.
 */
#include "tests/support/this_process.h"

#include <process.h>
#include <stdlib.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>  // after <windows.h>, which it needs

#include <filesystem>

namespace support {

long processId() { return static_cast<long>(_getpid()); }

std::string ownProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, ...) until the path fits.
        const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size < path.size()) {
            path.resize(size);
            return std::filesystem::path(path).string();
        }
        path.resize(path.size() * 2);
    }
}

long residentKilobytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    // On failure this reports 0 rather than an error.
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    // WorkingSetSize is in bytes; dividing by 1024 gives KiB.
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

void setEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

// Appends .exe, so "tool" becomes "tool.exe".
std::string programFileName(const std::string& name) { return name + ".exe"; }

}  // namespace support
