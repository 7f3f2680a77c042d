/*
 * Derives the lock name from the given name and tries the platform's named lock. It prints the
 * reason only when the lock could not be created and returns every result to the caller.
 */
#include "server/core/instance_lock.h"

#include "platform/console.h"

platform::LockResult acquireInstanceLock(const std::string& name, platform::InstanceLock& lock) {
    const std::string lockName = platform::lockNameFor(name);
    std::string why;
    const platform::LockResult result = platform::acquireNamedLock(lockName, lock, &why);
    if (result == platform::LockResult::CreationFailed)
        platform::consolePrint("Mutex creation failed! %s: %s\n\n", lockName.c_str(), why.c_str());
    return result;
}
