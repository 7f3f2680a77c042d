/*
 * Checks that a FileLock opened on a path locks out a second FileLock opened on the same file
 * until the holder closes, that the holder may call tryLock again, and that open fails on a path
 * whose folder does not exist.
 */
#include "platform/file_lock.h"

#include "tests/platform/fixtures.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform_test;

TEST(FileLock, OneOpenHoldsItUntilClosed) {
    support::TempFolder dir("pw-platform");
    const std::string path = dir.path() + "/group.txt.lock";
    FileLock first, second;
    ASSERT_TRUE(first.open(path));  // creates the file
    ASSERT_TRUE(second.open(path));
    EXPECT_EQ(first.tryLock(), FileLock::Attempt::Locked);
    EXPECT_EQ(first.tryLock(), FileLock::Attempt::Locked);
    // The two objects are in the same process, so the lock belongs to each open file rather than
    // to the process.
    EXPECT_EQ(second.tryLock(), FileLock::Attempt::Busy);
    first.close();
    EXPECT_EQ(second.tryLock(), FileLock::Attempt::Locked);
    // After close, the object can no longer lock at all.
    EXPECT_EQ(first.tryLock(), FileLock::Attempt::Failed) << "closed";

    FileLock unusable;
    EXPECT_FALSE(unusable.open(dir.path() + "/missing/group.txt.lock"));
    EXPECT_EQ(unusable.tryLock(), FileLock::Attempt::Failed);
}
