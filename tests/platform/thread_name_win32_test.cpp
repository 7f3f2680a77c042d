/*
 * Checks on Windows that nameThread stores the whole name as the thread description, read back
 * with GetThreadDescription. The function is looked up in kernel32 at run time, and the test is
 * skipped when it is absent.
 */
#include "platform/thread_name.h"

#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// SetThreadDescription keeps the whole name.
TEST(ThreadName, NamesTheThreadInFull) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // The cast goes through void (*)() to turn the FARPROC into the function pointer type.
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (getDescription == nullptr)
        GTEST_SKIP() << "this system has no thread descriptions";
    for (const std::string name : {"pw-network", "a-name-longer-than-fifteen"}) {
        std::promise<void> finish;
        std::thread thread([done = finish.get_future()] { done.wait(); });
        platform::nameThread(thread, name.c_str());
        PWSTR description = nullptr;
        std::wstring read;
        // pthread_gethandle gives the Win32 handle of the thread; on failure read stays empty and
        // the check fails.
        if (SUCCEEDED(getDescription(static_cast<HANDLE>(pthread_gethandle(thread.native_handle())), &description))) {
            // The call allocates the description, and LocalFree releases it.
            read = description;
            LocalFree(description);
        }
        finish.set_value();
        thread.join();
        // The names are ASCII, so widening each char gives the expected wide text.
        EXPECT_EQ(read, std::wstring(name.begin(), name.end())) << name;
    }
}
