#include "platform/stop_request.h"

#include <atomic>

#include "platform/windows_api.h"

namespace platform {

namespace {

std::atomic<int> cause{static_cast<int>(StopCause::none)};
HANDLE shutdownDone = nullptr;  // manual-reset event, set by stopCompleted

// The system ends the process about five seconds after a close, logoff or shutdown event; the
// handler gives the main loop a little less than that to finish its shutdown.
constexpr DWORD shutdownWaitMs = 4000;

// Services (and programs that service wrappers start) run in session 0.
bool serviceSession() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    StopCause asked;
    switch (event) {
    case CTRL_CLOSE_EVENT: asked = StopCause::consoleClosed; break;
    case CTRL_SHUTDOWN_EVENT: asked = StopCause::systemShutdown; break;
    case CTRL_LOGOFF_EVENT:
        // In session 0 this is any user's logoff, no reason to stop; TRUE keeps the default
        // handler from ending the process.
        if (serviceSession())
            return TRUE;
        asked = StopCause::logoff;
        break;
    default:
        return FALSE;  // Ctrl+C, Ctrl+Break: the default handler ends the process at once
    }
    int none = static_cast<int>(StopCause::none);
    cause.compare_exchange_strong(none, static_cast<int>(asked));
    const DWORD start = GetTickCount();
    if (WaitForSingleObject(shutdownDone, shutdownWaitMs) == WAIT_OBJECT_0) {
        // The main thread returns from main next, ending the process with its own exit status;
        // returning here first would let the system end it with another.
        const DWORD spent = GetTickCount() - start;
        if (spent < shutdownWaitMs)
            Sleep(shutdownWaitMs - spent);
    }
    return TRUE;
}

}  // namespace

void installStopHandlers() {
    if (!shutdownDone)
        shutdownDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopCause stopRequested() { return static_cast<StopCause>(cause.load()); }

// Windows has no signal asking a program to reopen its files.
bool takeReopenRequest() { return false; }

void stopCompleted() {
    if (shutdownDone)
        SetEvent(shutdownDone);
}

}  // namespace platform
