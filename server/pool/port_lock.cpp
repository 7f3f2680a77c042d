/*
 * Holds the listening-port lock in one file-level object shared by every function here, so this
 * process holds at most one port lock at a time; its name comes from portLockName.
 */
#include "server/pool/port_lock.h"

#include "platform/console.h"

namespace pool {

namespace {
platform::InstanceLock portLock;  // held from the start-up check to the next check or shutdown
}

std::string portLockName(int port) { return std::to_string(port) + "_KST_SERVER_TO_LISTEN"; }

platform::LockResult retakePortLock(int port) {
    // Released first, so a retake that ends in AlreadyHeld or CreationFailed leaves no lock held.
    releasePortLock();
    const std::string name = platform::lockNameFor(portLockName(port));
    std::string why;
    const platform::LockResult result = platform::acquireNamedLock(name, portLock, &why);
    if (result == platform::LockResult::CreationFailed)
        platform::consolePrint("Mutex creation failed! %s: %s\n\n", name.c_str(), why.c_str());
    return result;
}

void releasePortLock() { platform::releaseNamedLock(portLock); }

bool portLockHeld() { return portLock.held(); }

}  // namespace pool
