#include "platform/instance_lock.h"

#include "platform/wide_text.h"
#include "platform/windows_api.h"

// Named mutexes of the session's namespace, called by the wide form of the UTF-8 name: every
// folder keeps a name of its own, whatever the ANSI code page could spell. A mutex lives while any
// process holds a handle to it, so the system ends the lock with its holder's last handle, at exit
// or when the holder is killed. Handles are not inherited by programs started from here.

namespace platform {

std::string lockNameFor(const std::string& text) { return lockNameFrom(text, "\\"); }

std::string lockDirectory() { return {}; }

namespace {

std::string failedBecause(const std::string& name) {
    return "mutex " + name + ": system error " + std::to_string(GetLastError());
}

}  // namespace

LockResult acquireNamedLock(const std::string& name, InstanceLock& lock, std::string* why) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wideText(name).c_str());
    if (mutex == nullptr) {
        if (why != nullptr)
            *why = failedBecause(name);
        return LockResult::CreationFailed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return LockResult::AlreadyHeld;
    }
    lock.handle = reinterpret_cast<intptr_t>(mutex);
    return LockResult::Held;
}

LockProbe probeNamedLock(const std::string& name, std::string* why) {
    // Opening never creates: probing a free lock leaves it free for a holder that starts meanwhile.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, wideText(name).c_str());
    if (mutex != nullptr) {
        CloseHandle(mutex);
        return LockProbe::Held;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return LockProbe::Free;
    case ERROR_ACCESS_DENIED:  // it exists, made by a user whose objects we may not open
        return LockProbe::Held;
    default:
        if (why != nullptr)
            *why = failedBecause(name);
        return LockProbe::CreationFailed;
    }
}

void releaseNamedLock(InstanceLock& lock) {
    if (lock.held())
        CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
    lock.handle = -1;
}

}  // namespace platform
