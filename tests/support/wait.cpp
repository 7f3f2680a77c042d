/*
 * Checks a condition until it holds or a deadline passes, running an optional step between checks
 * and then sleeping or yielding.
 */
#include "tests/support/wait.h"

#include <thread>

namespace support {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds pause,
               const std::function<bool()>& step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline || (step && !step()))
            return done();
        // A pause of zero yields instead of sleeping, for callers whose step already blocks.
        if (pause > std::chrono::milliseconds(0))
            std::this_thread::sleep_for(pause);
        else
            std::this_thread::yield();
    }
    return true;
}

}  // namespace support
