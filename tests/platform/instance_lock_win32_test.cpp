// Named mutexes: lock names from drive-letter folders, and what CreateMutexA reports.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

using namespace platform;

TEST(InstanceLock, DriveLetterFoldersGiveMutexNames) {
    const struct {
        std::string folder, name;
    } rows[] = {
        {"D:\\srv\\a", "D:_srv_a"},
        {"D:\\Games\\Server1", "D:_Games_Server1"},
        {"Z:\\tmp\\pool\\b", "Z:_tmp_pool_b"},
        {"C:", "C:"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(lockNameFor(row.folder), row.name) << row.folder;
}

// A mutex that exists already (ERROR_ALREADY_EXISTS) is AlreadyHeld; a name that CreateMutexA
// cannot use at all (another kind of object holds it) is CreationFailed, for taking and probing.
TEST(InstanceLock, ExistingMutexAndUnusableNameAreTwoResults) {
    const std::string name = lockNameFor("D:\\srv\\held-" + std::to_string(GetCurrentProcessId()));
    InstanceLock first, second;
    ASSERT_EQ(acquireNamedLock(name, first), LockResult::Held);
    EXPECT_EQ(acquireNamedLock(name, second), LockResult::AlreadyHeld);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(probeNamedLock(name), LockProbe::Held);
    releaseNamedLock(first);
    EXPECT_EQ(probeNamedLock(name), LockProbe::Free);

    const std::string taken = lockNameFor("D:\\srv\\event-" + std::to_string(GetCurrentProcessId()));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, taken.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(acquireNamedLock(taken, second), LockResult::CreationFailed);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(probeNamedLock(taken), LockProbe::CreationFailed);
    CloseHandle(event);
    EXPECT_EQ(acquireNamedLock(taken, second), LockResult::Held);
    releaseNamedLock(second);
}
