/*
 * Implements the native clock on POSIX. Ticks and pacing read CLOCK_MONOTONIC, calendar time reads
 * CLOCK_REALTIME, and both sleeps resume after signal interruptions.
 */
#include "platform/clock_system.h"

#include <cerrno>
#include <time.h>

namespace platform::native {

uint32_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Truncating to 32 bits gives the wrapping millisecond count.
    return static_cast<uint32_t>(ms);
}

void sleepMs(uint32_t ms) {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

uint64_t monotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

void sleepUntilUs(uint64_t deadlineUs) {
    const timespec until{static_cast<time_t>(deadlineUs / 1000000u), static_cast<long>(deadlineUs % 1000000u) * 1000L};
    // clock_nanosleep returns the error number instead of setting errno. The absolute deadline
    // lets a retry wait for the same moment without drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

CalendarTime calendarNow(bool utc) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    if (utc)
        gmtime_r(&ts.tv_sec, &parts);
    else
        localtime_r(&ts.tv_sec, &parts);
    return CalendarTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                        parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace platform::native
