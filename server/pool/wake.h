// The wake group: programs the operator lists in serverconfig.txt to be started on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pool {

// Opens, with its default action, every value of the group wake of `configFile` in key order;
// a value "-" (or an empty one) switches its entry off.
void startWakeGroup(const std::string& configFile);

// Requests from the network start the group at most once in this time.
inline constexpr uint32_t wakeIntervalMs = 30000;
// Whether a request at `nowMs` starts the group, given when it last started (never: empty).
// Tick counts in milliseconds, wrapping.
bool wakeDue(std::optional<uint32_t> lastStartMs, uint32_t nowMs);

}  // namespace pool
