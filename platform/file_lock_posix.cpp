/*
 * Implements the file lock with flock on a descriptor opened read-write and created when missing.
 * tryLock never waits, and closing the descriptor releases the lock.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

bool FileLock::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    handle_ = fd;
    return true;
}

FileLock::Attempt FileLock::tryLock() {
    if (handle_ < 0)
        return Attempt::Failed;
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return Attempt::Locked;
    }
    // EWOULDBLOCK means another open of the file holds the lock. EINTR also counts as Busy, so the
    // caller can try again.
    return errno == EWOULDBLOCK || errno == EINTR ? Attempt::Busy : Attempt::Failed;
}

void FileLock::close() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));  // closing the only descriptor drops the lock
    handle_ = -1;
    locked_ = false;
}

}  // namespace platform
