#include "platform/clock_system.h"

#include "platform/windows_api.h"

#include <mmsystem.h>  // timeBeginPeriod, after <windows.h>

namespace platform::native {

namespace {

// Sleep counts in ticks of the system timer, 15.6 ms unless some program asks for finer ones: a
// loop of Sleep(1) would make about 64 passes a second. The first sleep asks for 1 ms ticks for
// the rest of the process; the request ends with it.
struct FineTimer {
    bool granted = timeBeginPeriod(1) == TIMERR_NOERROR;
    ~FineTimer() {
        if (granted)
            timeEndPeriod(1);
    }
};

void useFineTimer() { static FineTimer timer; }

}  // namespace

uint32_t tickCount() { return GetTickCount(); }

void sleepMs(uint32_t ms) {
    useFineTimer();
    Sleep(ms);
}

uint64_t monotonicUs() {
    // The counter's frequency is fixed at boot: read once, not on every clock reading.
    static const uint64_t perSecond = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return static_cast<uint64_t>(frequency.QuadPart);
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const uint64_t count = static_cast<uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return count / perSecond * 1000000u + count % perSecond * 1000000u / perSecond;
}

void sleepUntilUs(uint64_t deadlineUs) {
    const uint64_t nowUs = monotonicUs();
    useFineTimer();
    if (nowUs < deadlineUs)
        Sleep(static_cast<DWORD>((deadlineUs - nowUs + 999) / 1000));  // Sleep counts whole milliseconds
}

CalendarTime calendarNow(bool utc) {
    SYSTEMTIME now{};
    if (utc)
        GetSystemTime(&now);
    else
        GetLocalTime(&now);
    return CalendarTime{now.wYear, now.wMonth,  now.wDay,         now.wHour,
                        now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace platform::native
