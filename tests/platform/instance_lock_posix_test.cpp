// The lock folder of the POSIX named locks: where the lock files lie and what they may be.
#include "platform/instance_lock.h"

#include "tests/platform/fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/platform/fixtures_posix.h"

#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using namespace platform_test;

namespace {

// Every test process gets its own lock folder (not yet existing) before the first lock call; the
// programs it starts inherit it.
struct LockFolder {
    support::TempFolder root{"pw-platform"};
    LockFolder() { setenv("PORTWARDEN_LOCK_DIR", (root.path() + "/locks").c_str(), 1); }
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

TEST(InstanceLock, LockFolderAndFilesAreThisUsersOnly) {
    const mode_t oldMask = umask(0);  // the modes must not depend on the umask
    InstanceLock lock;
    const LockResult result = acquireNamedLock(lockNameFor("/srv/games/own"), lock);
    umask(oldMask);
    ASSERT_EQ(result, LockResult::Held);
    struct stat st {};
    ASSERT_EQ(lstat(lockDirectory().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((lockDirectory() + "/_srv_games_own.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    releaseNamedLock(lock);
}

namespace {

// A lock folder or file that another user could write to, or that is not this user's, holds no
// lock: that user could hold or block every lock in it. Each row spoils the folder or the file
// "victim.lock", which must then be refused with `reason`, and mends it again.
struct Spoiled {
    const char* what;
    std::function<int()> spoil, mend;
    std::string reason;
};

void expectRefused(const std::vector<Spoiled>& rows) {
    InstanceLock lock;
    ASSERT_EQ(acquireNamedLock("victim", lock), LockResult::Held);  // creates folder and file
    releaseNamedLock(lock);
    for (const Spoiled& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.spoil(), 0);
        std::string acquireWhy, probeWhy;
        const LockResult result = acquireNamedLock("victim", lock, &acquireWhy);
        const LockProbe probe = probeNamedLock("victim", &probeWhy);
        const bool held = lock.held();
        releaseNamedLock(lock);
        ASSERT_EQ(row.mend(), 0);
        EXPECT_EQ(result, LockResult::CreationFailed);
        EXPECT_FALSE(held);
        EXPECT_EQ(acquireWhy, row.reason);
        EXPECT_EQ(probe, LockProbe::CreationFailed);
        EXPECT_EQ(probeWhy, row.reason);
        // Mended, the lock is usable again: the refusal came from the spoiled property.
        ASSERT_EQ(acquireNamedLock("victim", lock), LockResult::Held);
        releaseNamedLock(lock);
    }
}

}  // namespace

TEST(InstanceLock, FolderOrFileOthersMayWriteToIsRefused) {
    const std::string folder = lockDirectory();
    const std::string file = folder + "/victim.lock";
    const std::string moved = lockFolder.root.path() + "/moved";
    auto mode = [](const std::string& path, mode_t bits) { return [path, bits] { return chmod(path.c_str(), bits); }; };
    expectRefused({
        {"folder 0777", mode(folder, 0777), mode(folder, 0700), "lock folder " + folder + " is writable by other users (mode 0777)"},
        {"folder 0770", mode(folder, 0770), mode(folder, 0700), "lock folder " + folder + " is writable by other users (mode 0770)"},
        {"folder 1703", mode(folder, 01703), mode(folder, 0700), "lock folder " + folder + " is writable by other users (mode 1703)"},
        {"folder is a link",
         [&] { return rename(folder.c_str(), moved.c_str()) | symlink(moved.c_str(), folder.c_str()); },
         [&] { return unlink(folder.c_str()) | rename(moved.c_str(), folder.c_str()); },
         "lock folder " + folder + " is a symbolic link"},
        {"file 0666", mode(file, 0666), mode(file, 0600), "lock file " + file + " is writable by other users (mode 0666)"},
        {"file 0620", mode(file, 0620), mode(file, 0600), "lock file " + file + " is writable by other users (mode 0620)"},
    });
}

TEST(InstanceLock, FolderOrFileOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::string folder = lockDirectory();
    const std::string file = folder + "/victim.lock";
    auto owner = [](const std::string& path, uid_t uid) { return [path, uid] { return chown(path.c_str(), uid, uid); }; };
    const std::string notMine = " belongs to uid 65534, not to this user (uid 0)";
    expectRefused({
        {"folder", owner(folder, 65534), owner(folder, 0), "lock folder " + folder + notMine},
        {"file", owner(file, 65534), owner(file, 0), "lock file " + file + notMine},
    });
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
    EXPECT_EQ(entriesOf(lockFolder.root.path()), std::vector<std::string>{"locks"});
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
