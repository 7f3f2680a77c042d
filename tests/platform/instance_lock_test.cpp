#include "platform/instance_lock.h"

#include "tests/platform/fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <chrono>
#include <utility>

using namespace platform;
using namespace platform_test;

namespace {

// The lock `name` as another process finds it: its probe, then its own attempt to take it. The
// process keeps what it took until `holder` lets it go (closes its input or kills it).
// The bound of a wait for the probe: it only ends a run that went wrong.
constexpr std::chrono::seconds probeLimit{30};

// The probe for the lock `name`, its input on a pipe.
bool startProbe(support::Process& probe, const std::string& name) {
    return probe.start({{builtFile(PLATFORM_PROBE_PATH), "lock", name}, "", "", true});
}

std::pair<LockProbe, LockResult> takeInChild(support::Process& holder) {
    std::string report;
    if (!holder.readLine(report, probeLimit) || report.size() != 3)
        return {LockProbe::CreationFailed, LockResult::CreationFailed};
    return {static_cast<LockProbe>(report[0] - '0'), static_cast<LockResult>(report[2] - '0')};
}

std::pair<LockProbe, LockResult> fromAnotherProcess(const std::string& name) {
    support::Process other;
    if (!startProbe(other, name))
        return {LockProbe::CreationFailed, LockResult::CreationFailed};
    const auto found = takeInChild(other);
    other.closeInput();
    other.waitExit(probeLimit);
    return found;
}

}  // namespace

TEST(InstanceLock, NameConversion) {
    const char* posix = "/\\";
    const char* windows = "\\";
    const struct {
        std::string text;
        const char* separators;
        std::string name;
    } rows[] = {
        {"/srv/a", posix, "_srv_a"},
        {"D:\\Games\\Server1", posix, "D:_Games_Server1"},
        {"D:\\srv\\a", windows, "D:_srv_a"},
        {"D:/srv\\a", windows, "D:/srv_a"},  // a mutex name may hold '/': kept as written
        {"61116_KST_SERVER_TO_LISTEN", posix, "61116_KST_SERVER_TO_LISTEN"},
        {"61116_KST_SERVER_TO_LISTEN", windows, "61116_KST_SERVER_TO_LISTEN"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(lockNameFrom(row.text, row.separators), row.name) << row.text << " " << row.separators;
}

TEST(InstanceLock, SecondHolderIsRefusedUntilRelease) {
    const std::string name = lockNameFor("/srv/games/first");
    EXPECT_FALSE(isNamedLockHeld(name));
    InstanceLock lock;
    ASSERT_EQ(acquireNamedLock(name, lock), LockResult::Held);

    EXPECT_TRUE(isNamedLockHeld(name));
    InstanceLock again;
    EXPECT_EQ(acquireNamedLock(name, again), LockResult::AlreadyHeld);
    EXPECT_FALSE(again.held());
    // Another process is refused and sees the lock held; probing did not release it.
    EXPECT_EQ(fromAnotherProcess(name), std::make_pair(LockProbe::Held, LockResult::AlreadyHeld));
    EXPECT_TRUE(isNamedLockHeld(name));

    releaseNamedLock(lock);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(isNamedLockHeld(name));
    EXPECT_EQ(fromAnotherProcess(name), std::make_pair(LockProbe::Free, LockResult::Held));
}

TEST(InstanceLock, FreedWhenHolderIsKilled) {
    const std::string name = "61116_KST_SERVER_TO_LISTEN";
    support::Process holder;
    ASSERT_TRUE(startProbe(holder, name));
    ASSERT_EQ(takeInChild(holder), std::make_pair(LockProbe::Free, LockResult::Held));

    EXPECT_TRUE(isNamedLockHeld(name));
    InstanceLock lock;
    EXPECT_EQ(acquireNamedLock(name, lock), LockResult::AlreadyHeld);

    holder.kill();  // SIGKILL, TerminateProcess
    EXPECT_FALSE(isNamedLockHeld(name));
    EXPECT_EQ(acquireNamedLock(name, lock), LockResult::Held);
    releaseNamedLock(lock);
}
