/*
 * Waits in 1 ms steps, timed on the steady clock, for an exclusive lock on the group file's
 * companion ".lock" file. It gives up unlocked when opening fails, when an attempt fails, or when
 * the wait runs out.
 */
#include "server/pool/group_file_lock.h"

#include <chrono>

#include "platform/clock.h"

namespace pool {

std::string groupFileLockPath(const std::string& groupFile) { return groupFile + ".lock"; }

GroupFileLock::GroupFileLock(const std::string& groupFile, unsigned waitMs) {
    if (groupFile.empty() || !file_.open(groupFileLockPath(groupFile)))
        return;
    // Real time, not the tick source: a test may freeze that one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        switch (file_.tryLock()) {
        case platform::FileLock::Attempt::Locked:
            held_ = true;
            return;
        case platform::FileLock::Attempt::Failed:
            return;
        case platform::FileLock::Attempt::Busy:
            break;
        }
        // With waitMs 0 the deadline is already reached, so exactly one attempt is made.
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        platform::sleepMs(1);
    }
}

}  // namespace pool
