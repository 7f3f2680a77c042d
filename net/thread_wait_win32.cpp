// The network thread's wait on Windows: an auto-reset event for wake-ups, a waitable timer for
// the tail flush, an event that the socket's FD_READ signals, and WaitForMultipleObjects.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>

#include "net/thread_wait.h"

namespace pwnet {

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and later): fires within a fraction of
// a millisecond instead of at the next tick of the system timer.
constexpr DWORD kHighResolutionTimer = 0x00000002;

HANDLE makeTailTimer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (!timer)
        timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    return timer;
}

}  // namespace

bool openThreadWait(ThreadWait& wait, ENetSocket socket) {
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WSAEVENT readable = WSACreateEvent();
    if (!wake || readable == WSA_INVALID_EVENT || WSAEventSelect(socket, readable, FD_READ) != 0) {
        if (wake)
            CloseHandle(wake);
        if (readable != WSA_INVALID_EVENT)
            WSACloseEvent(readable);
        return false;
    }
    wait.wakeEvent = wake;
    wait.socketEvent = readable;
    wait.tailTimer = makeTailTimer();
    return true;
}

void closeThreadWait(ThreadWait& wait) {
    if (wait.wakeEvent)
        CloseHandle(wait.wakeEvent);
    if (wait.tailTimer)
        CloseHandle(wait.tailTimer);
    if (wait.socketEvent)
        WSACloseEvent(wait.socketEvent);
    wait = ThreadWait{};
}

void wakeThread(ThreadWait& wait) {
    if (wait.wakeEvent)
        SetEvent(wait.wakeEvent);
}

void armTailTimer(ThreadWait& wait, int64_t us) {
    if (!wait.tailTimer)
        return;
    LARGE_INTEGER due;
    due.QuadPart = -(us < 1 ? 1 : us) * 10;  // relative, in 100 ns
    SetWaitableTimer(wait.tailTimer, &due, 0, nullptr, nullptr, FALSE);
}

unsigned waitForWork(ThreadWait& wait, ENetSocket socket, bool withSocket, int64_t timeoutUs) {
    HANDLE handles[3];
    unsigned bits[3];
    DWORD count = 0;
    handles[count] = wait.wakeEvent;
    bits[count++] = kWoken;
    if (wait.tailTimer) {
        handles[count] = wait.tailTimer;
        bits[count++] = kTailTimerFired;
    }
    if (withSocket) {
        handles[count] = wait.socketEvent;
        bits[count++] = kSocketReadable;
    }
    // Whole milliseconds, rounded up: the wait does not end before its time.
    const int64_t ms = timeoutUs <= 0 ? 0 : (timeoutUs + 999) / 1000;
    const DWORD timeoutMs = static_cast<DWORD>(ms < INFINITE ? ms : INFINITE - 1);
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r >= WAIT_OBJECT_0 + count)
        return 0;  // time-out or failure
    const DWORD first = r - WAIT_OBJECT_0;
    // The wait names the first signalled object only (and has reset it); take the others that
    // are signalled too, as a poll would report them.
    unsigned fired = bits[first];
    for (DWORD i = 0; i < count; ++i)
        if (i != first && WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0)
            fired |= bits[i];
    if (fired & kSocketReadable) {
        // Resets the event and the recorded FD_READ; the next read of the socket re-arms it,
        // at once when datagrams are left.
        WSANETWORKEVENTS events;
        WSAEnumNetworkEvents(socket, wait.socketEvent, &events);
    }
    return fired;
}

}  // namespace pwnet
