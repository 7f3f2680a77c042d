// The named lock that keeps two copies off one folder or one port.
#pragma once

#include <string>

#include "platform/instance_lock.h"

// Takes the lock named after `name` (every separator turned into '_'). When it cannot be created
// at all, prints "Mutex creation failed! <name>: <lock folder or file and why>".
platform::LockResult acquireInstanceLock(const std::string& name, platform::InstanceLock& lock);
