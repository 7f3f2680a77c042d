// The lock folder of the POSIX named locks: where the lock files lie and what they may be.
#include "platform/instance_lock.h"

#include "tests/platform/fixtures.h"
#include "tests/platform/fixtures_posix.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using namespace platform_test;

namespace {

// Every test process gets its own lock folder (not yet existing) before the first lock call; the
// programs it starts inherit it.
struct LockFolder {
    TempDir root;
    LockFolder() { setenv("PORTWARDEN_LOCK_DIR", (root.path + "/locks").c_str(), 1); }
};
LockFolder lockFolder;

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(InstanceLock, SlashesAndBackslashesBothSeparate) { EXPECT_EQ(lockNameFor("/srv/a\\b"), "_srv_a_b"); }

TEST(InstanceLock, LockFolderIsSharedByEveryUser) {
    InstanceLock lock;
    ASSERT_EQ(acquireNamedLock(lockNameFor("/srv/games/shared"), lock), LockResult::Held);
    struct stat st {};
    ASSERT_EQ(stat(lockDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    releaseNamedLock(lock);
}

TEST(InstanceLock, LongAndOddNamesStayDistinctInsideTheFolder) {
    std::string deep;
    for (int i = 0; i < 400; ++i)
        deep += "/folder" + std::to_string(i);
    const std::vector<std::string> names = {
        lockNameFor(deep + "/server1"),
        lockNameFor(deep + "/server2"),
        lockNameFor("/other" + deep + "/server1"),  // same tail as the first, longer head
        std::string(300, 'x'),
        "..", ".", "", "../../escaped", std::string("nul\0inside", 10), std::string("nul\0other", 9),
    };
    std::vector<InstanceLock> locks(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(acquireNamedLock(names[i], locks[i]), LockResult::Held) << i;
    EXPECT_EQ(runInChild([&] {
                  int wrong = 0;
                  for (const std::string& name : names) {
                      InstanceLock other;
                      wrong += !isNamedLockHeld(name) || acquireNamedLock(name, other) != LockResult::AlreadyHeld;
                  }
                  return wrong;
              }),
              0);

    for (const std::string& entry : entriesOf(lockDirectory())) {
        struct stat st {};
        ASSERT_EQ(lstat((lockDirectory() + "/" + entry).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << entry;
    }
    EXPECT_EQ(entriesOf(lockFolder.root.path), std::vector<std::string>{"locks"});
    for (InstanceLock& lock : locks)
        releaseNamedLock(lock);
    EXPECT_FALSE(isNamedLockHeld(names[0]));
}

TEST(InstanceLock, UnusableLockFileIsCreationFailure) {
    InstanceLock lock;
    ASSERT_EQ(acquireNamedLock("probe", lock), LockResult::Held);  // creates the folder
    releaseNamedLock(lock);
    EXPECT_EQ(probeNamedLock("never-taken"), LockProbe::Free);
    // Lock files that nobody, root included, can open as a lock.
    ASSERT_EQ(mkdir((lockDirectory() + "/blocked.lock").c_str(), 0755), 0);
    ASSERT_EQ(symlink((lockDirectory() + "/probe.lock").c_str(), (lockDirectory() + "/linked.lock").c_str()), 0);
    for (const char* name : {"blocked", "linked"}) {
        EXPECT_EQ(acquireNamedLock(name, lock), LockResult::CreationFailed) << name;
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(probeNamedLock(name), LockProbe::CreationFailed) << name;
        EXPECT_FALSE(isNamedLockHeld(name));
    }
}
