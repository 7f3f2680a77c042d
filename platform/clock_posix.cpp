#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace platform {

namespace {
std::atomic<TickSource> tickSource{nullptr};
std::atomic<CalendarSource> calendarSource{nullptr};
std::atomic<SleepHook> sleepHook{nullptr};

CalendarTime brokenDown(bool utc) {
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
}  // namespace

uint32_t tickCount() {
    if (TickSource source = tickSource.load(std::memory_order_acquire))
        return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void setTickSource(TickSource source) { tickSource.store(source, std::memory_order_release); }

void setSleepHook(SleepHook hook) { sleepHook.store(hook, std::memory_order_release); }

void sleepMs(uint32_t ms) {
    if (SleepHook hook = sleepHook.load(std::memory_order_acquire)) {
        hook(ms);
        return;
    }
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

uint64_t nextDeadline(uint64_t lastUs, uint64_t nowUs, uint32_t periodUs) {
    if (lastUs == 0 || nowUs > lastUs + 2 * uint64_t{periodUs})
        return nowUs + periodUs;
    return lastUs + periodUs;
}

void waitForNextPeriod(Pacer& pacer, uint32_t periodUs) {
    if (SleepHook hook = sleepHook.load(std::memory_order_acquire)) {
        hook((periodUs + 999) / 1000);
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    pacer.deadlineUs = nextDeadline(pacer.deadlineUs, nowUs, periodUs);
    const timespec until{static_cast<time_t>(pacer.deadlineUs / 1000000u),
                         static_cast<long>(pacer.deadlineUs % 1000000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

CalendarTime utcNow() {
    if (CalendarSource source = calendarSource.load(std::memory_order_acquire))
        return source();
    return brokenDown(true);
}

CalendarTime localNow() {
    if (CalendarSource source = calendarSource.load(std::memory_order_acquire))
        return source();
    return brokenDown(false);
}

void setCalendarSource(CalendarSource source) { calendarSource.store(source, std::memory_order_release); }

}  // namespace platform
