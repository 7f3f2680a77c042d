/*
 * Routes tick, sleep and calendar calls through process-wide function-pointer hooks, and falls
 * back to the native clock when a hook is null. Hooks are stored with release and loaded with
 * acquire, so a hook set on one thread is seen by calls on another.
 */
#include "platform/clock.h"

#include <atomic>

#include "platform/clock_system.h"

namespace platform {

namespace {
std::atomic<TickSource> tickSource{nullptr};
std::atomic<CalendarSource> calendarSource{nullptr};
std::atomic<SleepHook> sleepHook{nullptr};
}  // namespace

uint32_t tickCount() {
    if (TickSource source = tickSource.load(std::memory_order_acquire))
        return source();
    return native::tickCount();
}

void setTickSource(TickSource source) { tickSource.store(source, std::memory_order_release); }

void setSleepHook(SleepHook hook) { sleepHook.store(hook, std::memory_order_release); }

void sleepMs(uint32_t ms) {
    if (SleepHook hook = sleepHook.load(std::memory_order_acquire)) {
        hook(ms);
        return;
    }
    native::sleepMs(ms);
}

uint64_t nextDeadline(uint64_t lastUs, uint64_t nowUs, uint32_t periodUs) {
    // With a period of 10000 and a last deadline of 50000, a now of 70001 exceeds 70000, so pacing
    // restarts at 80001 instead of 60000. A last of 0 marks the first wait.
    if (lastUs == 0 || nowUs > lastUs + 2 * uint64_t{periodUs})
        return nowUs + periodUs;
    return lastUs + periodUs;
}

void waitForNextPeriod(Pacer& pacer, uint32_t periodUs) {
    if (SleepHook hook = sleepHook.load(std::memory_order_acquire)) {
        // Rounds up to whole milliseconds, so 1500 us gives 2, and leaves the pacer's deadline
        // untouched.
        hook((periodUs + 999) / 1000);
        return;
    }
    pacer.deadlineUs = nextDeadline(pacer.deadlineUs, native::monotonicUs(), periodUs);
    native::sleepUntilUs(pacer.deadlineUs);
}

CalendarTime utcNow() {
    if (CalendarSource source = calendarSource.load(std::memory_order_acquire))
        return source();
    return native::calendarNow(true);
}

CalendarTime localNow() {
    if (CalendarSource source = calendarSource.load(std::memory_order_acquire))
        return source();
    return native::calendarNow(false);
}

void setCalendarSource(CalendarSource source) { calendarSource.store(source, std::memory_order_release); }

}  // namespace platform
