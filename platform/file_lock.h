// An exclusive lock on a whole file that the processes of the machine take in turn. The system
// drops it when its holder closes the file or dies. Windows: LockFileEx. POSIX: flock.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class FileLock {
public:
    enum class Attempt { Locked, Busy, Failed };

    FileLock() = default;
    ~FileLock() { close(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the file at `path` for locking, creating it when missing (POSIX: mode 0666 less the
    // umask). False when it cannot be opened. A file opened before is closed first.
    bool open(const std::string& path);
    // One try without waiting: Locked (also when already locked here), Busy while another open
    // of the file holds the lock, Failed when the file is not open or cannot be locked.
    Attempt tryLock();
    // Drops the lock and closes the file.
    void close();

private:
    intptr_t handle_ = -1;  // the file's handle (Windows) or descriptor (POSIX) while open
    bool locked_ = false;
};

}  // namespace platform
