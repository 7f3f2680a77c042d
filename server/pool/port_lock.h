// The lock on the listening port: one copy per port on this machine.
#pragma once

#include <string>

#include "platform/instance_lock.h"

namespace pool {

// "<port>_KST_SERVER_TO_LISTEN"
std::string portLockName(int port);

// Closes the held port lock, if any, and takes it anew. Unless Held, no lock is held after; on
// CreationFailed "Mutex creation failed! <name>: <lock folder or file and why>" is printed.
platform::LockResult retakePortLock(int port);
// Closes the port lock when held (shutdown).
void releasePortLock();
bool portLockHeld();

}  // namespace pool
