// Named instance locks that the processes of one user can take and probe; the kernel releases a
// lock when its holder dies (kill -9 included). Windows: named mutexes. POSIX: locked files in
// a lock folder that belongs to the user and that no other user may write to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LockResult { Held, AlreadyHeld, CreationFailed };
enum class LockProbe { Free, Held, CreationFailed };

struct InstanceLock {
    intptr_t handle = -1;  // while held: the mutex's handle (Windows), the lock file's descriptor (POSIX)
    bool held() const { return handle != -1; }
};

// `text` with every character of `separators` turned into '_'.
std::string lockNameFrom(std::string_view text, std::string_view separators);
// The lock name as the system spells it: lockNameFrom with the separators "\\" on Windows
// (D:\srv\a gives D:_srv_a; a mutex name may hold no backslash) and "/\\" on POSIX (/srv/a
// gives _srv_a).
std::string lockNameFor(const std::string& text);

// Takes the lock called `name` (already converted by lockNameFor). On Held, `lock` holds it. On
// CreationFailed, `why` (when given) names the folder, file or mutex and the reason: POSIX, the
// lock folder cannot be created or is no folder of this user's that only this user may write to,
// or the lock file cannot be opened or is not such a file.
LockResult acquireNamedLock(const std::string& name, InstanceLock& lock, std::string* why = nullptr);
// Whether some process holds the lock `name`, without taking it. CreationFailed when the lock
// could not be taken either: POSIX, its lock folder or file is refused as by acquireNamedLock
// (missing is Free: never created, so never held); Windows, the name belongs to another kind of
// object or is no valid name. `why` as for acquireNamedLock.
LockProbe probeNamedLock(const std::string& name, std::string* why = nullptr);
// probeNamedLock(name) == Held.
bool isNamedLockHeld(const std::string& name);
void releaseNamedLock(InstanceLock& lock);

// POSIX: folder of the lock files, the environment's PORTWARDEN_LOCK_DIR (read once), by
// default /tmp/portwarden-locks-<effective uid>. Windows keeps no lock files: empty.
std::string lockDirectory();

}  // namespace platform
