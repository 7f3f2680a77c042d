#include "platform/file_lock.h"

#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace platform {

namespace {

HANDLE fileOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool FileLock::open(const std::string& path) {
    close();
    HANDLE file = CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

FileLock::Attempt FileLock::tryLock() {
    if (handle_ == -1)
        return Attempt::Failed;
    if (locked_)
        return Attempt::Locked;  // a second lock of the same range would fail against our own
    OVERLAPPED whole{};
    if (LockFileEx(fileOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
        locked_ = true;
        return Attempt::Locked;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::Busy : Attempt::Failed;
}

void FileLock::close() {
    if (handle_ == -1)
        return;
    if (locked_) {
        // Unlocked before the close: the system frees the locks of a closed handle only later.
        OVERLAPPED whole{};
        UnlockFileEx(fileOf(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(fileOf(handle_));
    handle_ = -1;
    locked_ = false;
}

}  // namespace platform
