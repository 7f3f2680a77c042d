#include "platform/thread_name.h"

#include <pthread.h>
#include <string>

#include "platform/windows_api.h"

namespace platform {

namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription of kernel32, looked up once: older systems do not have it.
SetThreadDescriptionFunction setThreadDescription() {
    static const SetThreadDescriptionFunction function = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        // Through void (*)(): the cast between unrelated function types is intended.
        return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
    }();
    return function;
}

}  // namespace

void nameThread(std::thread& thread, const char* name) {
    SetThreadDescriptionFunction describe = setThreadDescription();
    if (describe == nullptr || !thread.joinable() || name == nullptr)
        return;
    const int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (size <= 0)
        return;
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size);
    // std::thread runs on winpthreads here: its native handle is a pthread_t.
    describe(static_cast<HANDLE>(pthread_gethandle(thread.native_handle())), wide.c_str());
}

}  // namespace platform
