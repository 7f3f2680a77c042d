// A bounded wait on a state that a test observes.
#pragma once

#include <chrono>
#include <functional>

namespace support {

// Checks `done` until it holds; false once `limit` has passed without it (it is checked once
// more then). Between checks `step` runs when given (false from it: waiting longer is pointless,
// the result is done()'s), then the thread pauses for `pause`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause = std::chrono::milliseconds(1),
               const std::function<bool()>& step = {});

}  // namespace support
