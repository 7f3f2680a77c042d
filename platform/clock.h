// Tick count, sleep and calendar time. Tests replace the tick source through the clock hook.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Unsigned 32-bit milliseconds, wrapping: GetTickCount on Windows, CLOCK_MONOTONIC on POSIX,
// unless a hook is installed.
uint32_t tickCount();

// Process-wide test hook: while set, tickCount() returns hook(). Pass nullptr to restore.
using TickSource = uint32_t (*)();
void setTickSource(TickSource source);

void sleepMs(uint32_t ms);
// Process-wide test hook: while set, sleepMs(ms) calls hook(ms) instead of sleeping. Pass
// nullptr to restore.
using SleepHook = void (*)(uint32_t ms);
void setSleepHook(SleepHook hook);

// A loop paced to a steady period: each wait ends one period after the previous deadline, so
// the time a pass spends working comes off its sleep instead of adding to it.
struct Pacer {
    uint64_t deadlineUs = 0;  // on the monotonic clock; 0 before the first wait
};
// The deadline after `lastUs`: one period later. On the first wait, or when the loop fell more
// than a period behind its last deadline, the pacing starts afresh one period from now rather
// than hurrying to catch up.
uint64_t nextDeadline(uint64_t lastUs, uint64_t nowUs, uint32_t periodUs);
// Sleeps until the pacer's next deadline (not at all when it has passed). With the sleep hook
// installed, calls the hook with the period in whole milliseconds instead.
void waitForNextPeriod(Pacer& pacer, uint32_t periodUs);

// Calendar time now broken down in UTC or local time (GetSystemTime and GetLocalTime on Windows,
// CLOCK_REALTIME on POSIX).
struct CalendarTime {
    int year, month, day, hour, minute, second, millisecond;  // month 1..12
};
CalendarTime utcNow();
CalendarTime localNow();
// Test hook for the calendar: while set, utcNow() and localNow() return hook() unchanged.
using CalendarSource = CalendarTime (*)();
void setCalendarSource(CalendarSource source);

}  // namespace platform
