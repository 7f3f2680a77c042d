/*
 * Names the calling thread through SetThreadDescription, looked up at run time, with the name
 * widened to wide characters.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "net/thread_name.h"

namespace pwnet {

void nameThisThread(const char* name) {
    // SetThreadDescription came with Windows 10 1607; on older systems the thread stays unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    if (!found)
        return;
    wchar_t wide[64];
    size_t i = 0;
    // Each byte becomes one wchar_t, so only ASCII passes unchanged; beyond 63 characters the name
    // is cut.
    for (; name[i] && i + 1 < sizeof wide / sizeof wide[0]; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    wide[i] = 0;
    reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found))(GetCurrentThread(), wide);
}

}  // namespace pwnet
