#include "platform/instance_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Open-file-description locks: taken and probed per open file, released by the kernel when the
// last descriptor closes, the holder's death included. Unlike flock, F_OFD_GETLK probes without
// taking the lock, so a probe never makes a starting holder fail.

namespace platform {

namespace {

constexpr size_t keptNameLength = 180;

// File name of the lock `name` inside the lock folder. A name that is too long for a file name,
// or that holds '/' or NUL, keeps its last characters plus a hash of the whole name, so it stays
// one file directly inside the folder.
std::string lockFileName(const std::string& name) {
    if (name.size() <= keptNameLength && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos)
        return name + ".lock";
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    std::string tail = name.substr(name.size() > keptNameLength ? name.size() - keptNameLength : 0);
    for (char& c : tail)
        if (c == '/' || c == '\0')
            c = '_';
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return tail + "~" + hex + ".hlock";
}

std::string describeMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a file or folder of uid `owner` and mode `mode` may hold no lock of this user: it belongs
// to someone else, or others may write to it. "" when it may.
std::string untrustedBecause(uid_t owner, mode_t mode) {
    if (owner != geteuid())
        return "belongs to uid " + std::to_string(owner) + ", not to this user (uid " +
               std::to_string(geteuid()) + ")";
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return "is writable by other users (mode " + describeMode(mode) + ")";
    return {};
}

std::string failedBecause(const std::string& what, const std::string& path, const std::string& reason) {
    return what + " " + path + " " + reason;
}

// Opens the lock folder, creating it 0700 when missing. It must be a folder itself (no symbolic
// link), owned by this user and writable by nobody else: any other user able to create or replace
// files in it could hold this user's locks. -1 with `why` set when it is not; without `create`, a
// missing folder is -1 with `why` empty.
int openLockDirectory(bool create, std::string& why) {
    const std::string& dir = lockDirectory();
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = failedBecause("lock folder", dir, std::string("cannot be created: ") + std::strerror(errno));
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !create)
            return -1;
        struct stat st {};
        const bool link = error == ELOOP || (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        why = failedBecause("lock folder", dir,
                            link ? "is a symbolic link" : std::string("cannot be opened: ") + std::strerror(error));
        return -1;
    }
    struct stat st {};
    std::string reason = fstat(fd, &st) != 0 ? std::string("cannot be read: ") + std::strerror(errno)
                                             : untrustedBecause(st.st_uid, st.st_mode);
    if (!reason.empty()) {
        close(fd);
        why = failedBecause("lock folder", dir, reason);
        return -1;
    }
    return fd;
}

// A lock file may be locked only when it is a regular file of this user that no one else may
// write: another user's file could be held by that user at will.
std::string unusableLockFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "is no regular file";
    return untrustedBecause(st.st_uid, st.st_mode);
}

// Opens the lock file `file` of the folder `dir` for writing, creating it readable and writable
// by this user only.
int openLockFile(int dir, const std::string& file, std::string& why) {
    const std::string path = lockDirectory() + "/" + file;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = openat(dir, file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
                fchmod(fd, 0600);
            else if (errno == EEXIST)
                continue;
        }
        if (fd < 0) {
            why = failedBecause("lock file", path, std::string("cannot be opened: ") + std::strerror(errno));
            return -1;
        }
        const std::string reason = unusableLockFile(fd);
        if (!reason.empty()) {
            close(fd);
            why = failedBecause("lock file", path, reason);
            return -1;
        }
        return fd;
    }
    why = failedBecause("lock file", path, "keeps vanishing");
    return -1;
}

struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    range.l_pid = 0;
    return range;
}

}  // namespace

std::string lockNameFor(const std::string& text) { return lockNameFrom(text, "/\\"); }

// Default: one folder per user, so that no other account can create, hold or block this user's
// lock files. It is not taken from XDG_RUNTIME_DIR, which a service or a cron job often lacks:
// every copy of a pool must find the same folder whatever its environment. Anyone may create
// the name first in /tmp; the folder is then refused (not this user's) and the server says so
// instead of being silently kept from running.
std::string lockDirectory() {
    static const std::string dir = [] {
        const char* env = std::getenv("PORTWARDEN_LOCK_DIR");
        if (env != nullptr && env[0] != '\0')
            return std::string(env);
        return "/tmp/portwarden-locks-" + std::to_string(geteuid());
    }();
    return dir;
}

LockResult acquireNamedLock(const std::string& name, InstanceLock& lock, std::string* why) {
    std::string reason;
    const int dir = openLockDirectory(true, reason);
    const int fd = dir < 0 ? -1 : openLockFile(dir, lockFileName(name), reason);
    if (dir >= 0)
        close(dir);
    if (fd < 0) {
        if (why != nullptr)
            *why = reason;
        return LockResult::CreationFailed;
    }
    struct flock range = wholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &range) == 0) {
        lock.handle = fd;
        return LockResult::Held;
    }
    const int error = errno;
    close(fd);
    if (error == EAGAIN || error == EACCES)
        return LockResult::AlreadyHeld;
    if (why != nullptr)
        *why = failedBecause("lock file", lockDirectory() + "/" + lockFileName(name),
                             std::string("cannot be locked: ") + std::strerror(error));
    return LockResult::CreationFailed;
}

LockProbe probeNamedLock(const std::string& name, std::string* why) {
    std::string reason;
    const int dir = openLockDirectory(false, reason);
    if (dir < 0) {
        if (reason.empty())  // no folder: no lock was ever taken
            return LockProbe::Free;
        if (why != nullptr)
            *why = reason;
        return LockProbe::CreationFailed;
    }
    const std::string path = lockDirectory() + "/" + lockFileName(name);
    const int fd = openat(dir, lockFileName(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const int error = errno;
    close(dir);
    if (fd < 0) {
        if (error == ENOENT)
            return LockProbe::Free;
        if (why != nullptr)
            *why = failedBecause("lock file", path, std::string("cannot be opened: ") + std::strerror(error));
        return LockProbe::CreationFailed;
    }
    // What acquireNamedLock refuses to lock is no free lock either.
    reason = unusableLockFile(fd);
    struct flock range = wholeFile(F_WRLCK);
    LockProbe result = LockProbe::CreationFailed;
    if (reason.empty()) {
        if (fcntl(fd, F_OFD_GETLK, &range) == 0)
            result = range.l_type == F_UNLCK ? LockProbe::Free : LockProbe::Held;
        else
            reason = std::string("cannot be probed: ") + std::strerror(errno);
    }
    close(fd);
    if (result == LockProbe::CreationFailed && why != nullptr)
        *why = failedBecause("lock file", path, reason);
    return result;
}

void releaseNamedLock(InstanceLock& lock) {
    if (lock.held())
        close(static_cast<int>(lock.handle));
    lock.handle = -1;
}

}  // namespace platform
