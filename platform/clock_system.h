// What each system's clock provides to platform/clock.cpp, beneath the test hooks.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform::native {

uint32_t tickCount();  // milliseconds, wrapping at 2^32
void sleepMs(uint32_t ms);
uint64_t monotonicUs();                  // the clock that sleepUntilUs waits on
void sleepUntilUs(uint64_t deadlineUs);  // returns at once when the deadline has passed
CalendarTime calendarNow(bool utc);

}  // namespace platform::native
