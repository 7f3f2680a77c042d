/*
 * Shared parts of the named locks: turning text into a lock name, and the yes/no probe.
 */
#include "platform/instance_lock.h"

namespace platform {

// Byte for byte, so the name keeps its length.
std::string lockNameFrom(std::string_view text, std::string_view separators) {
    std::string name(text);
    for (char& c : name)
        if (separators.find(c) != std::string_view::npos)
            c = '_';
    return name;
}

// Free and CreationFailed both count as not held.
bool isNamedLockHeld(const std::string& name) { return probeNamedLock(name) == LockProbe::Held; }

}  // namespace platform
