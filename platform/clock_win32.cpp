#include "platform/clock_system.h"

#include "platform/windows_api.h"

namespace platform::native {

uint32_t tickCount() { return GetTickCount(); }

void sleepMs(uint32_t ms) { Sleep(ms); }

uint64_t monotonicUs() {
    LARGE_INTEGER frequency{}, counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    const uint64_t count = static_cast<uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return count / perSecond * 1000000u + count % perSecond * 1000000u / perSecond;
}

void sleepUntilUs(uint64_t deadlineUs) {
    const uint64_t nowUs = monotonicUs();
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
