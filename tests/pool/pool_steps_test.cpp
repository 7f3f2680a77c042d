// The pool's steps on real group files, real instance locks and real program starts (small
// scripts stand in for sibling copies and record how they were started).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/instance_lock.h"
#include "server/pool/pool_steps.h"
#include "server/pool/port_lock.h"
#include "server/pool/wake.h"
#include "tests/pool/pool_test_support.h"
#include "tests/support/ports.h"

using namespace pooltest;

namespace {

// The test process plays the copy itself: it holds folder locks, changes its working directory and
// calls the pool steps directly, while the siblings are recorder programs that log how they were
// started.
class PoolSteps : public ::testing::Test {
protected:
    TempTree tree;
    std::string groupFile = tree.path("group.txt");
    // Locks this process holds, either as the copy under test or standing in for running siblings.
    std::vector<platform::InstanceLock> locks;
    // Restored in TearDown, because becomeCopy changes the working directory of the whole process.
    std::filesystem::path savedDirectory;
    int port = support::candidatePort();  // named in a port lock, never bound

    void SetUp() override {
        savedDirectory = std::filesystem::current_path();
        becomeSubreaper();
        // Clears the pool state that the process keeps between steps, such as the port lock and
        // the last keep count.
        pool::resetPoolState();
    }
    // Also called between cases; it releases the locks but leaves the vector, so those callers
    // clear locks afterwards.
    void TearDown() override {
        for (auto& lock : locks)
            platform::releaseNamedLock(lock);
        pool::releasePortLock();
        std::error_code ignored;
        // The error_code overload keeps TearDown from throwing when the folder cannot be entered.
        std::filesystem::current_path(savedDirectory, ignored);
        killEverythingUnder(tree.root());
    }
    // A sibling folder holding a program that records its starts.
    void sibling(const std::string& key) { placeRecorder(tree.path(key + "/" + programName)); }
    // This process plays the copy of `key`: it holds that folder's lock.
    void holdFolder(const std::string& key) {
        platform::InstanceLock lock;
        ASSERT_EQ(platform::acquireNamedLock(platform::lockNameFor(tree.path(key)), lock),
                  platform::LockResult::Held);
        locks.push_back(lock);
    }
    // Every copy gets the same port, so a test that acts as a second copy has to release the first
    // one's port lock before that copy's step.
    pool::PoolIdentity identity(const std::string& key) {
        pool::PoolIdentity me;
        me.dataDirectory = tree.path(key);
        me.instanceName = key;
        me.programFileName = programName;
        me.groupFile = groupFile;
        me.groupName = "pool";
        me.port = port;
        return me;
    }
    // Acts as the copy `key`: its folder lock held and its folder the working directory.
    void becomeCopy(const std::string& key) {
        tree.makeFolder(key);
        holdFolder(key);
        std::filesystem::current_path(tree.path(key));
    }
    // An empty result means that sibling's recorder never ran.
    std::string startLog(const std::string& key) { return readFile(tree.path(key + "/started.log")); }
    int value(const std::string& group, const std::string& key) { return groupValue(groupFile, group, key); }
};

std::string groupText(const std::string& body) { return "pool\n{\n" + body + "}\n"; }

TEST_F(PoolSteps, ThreeSiblingsNoneRunningStartTheLastFreeOneOnly) {
    for (const char* key : {"a", "b", "c"})
        sibling(key);
    // Old states 1, 1 and 2 with no folder lock held: a finds b and c down, marks both 0, counts
    // only itself against keep 2 and starts c, the last free key.
    tree.writeFile("group.txt", groupText("keep_available_count = 2\na = 1\nb = 1\nc = 2\n"));

    becomeCopy("a");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pool::runStartupStep(identity("a")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "marked b to be closed on startup\nmarked c to be closed on startup\n"
              "Starting server " + siblingLaunch("c") + "\n");
    // The count read from the group file stays available after the step.
    EXPECT_EQ(pool::keepAvailableCount(), 2);
    EXPECT_EQ(value("pool", "a"), 1);
    EXPECT_EQ(value("pool", "b"), 0);
    EXPECT_EQ(value("pool", "c"), 0);
    EXPECT_EQ(value("working_ports", "a"), port);
    // The launch runs by itself, so the log appears only once c's recorder has run.
    ASSERT_TRUE(waitFor([&] { return !startLog("c").empty(); }, settleLimitMs));
    EXPECT_EQ(startLog("c"), siblingLaunch("c") + "\n");

    // c now runs and takes its step: a and c are available, nothing more is started.
    pool::releasePortLock();
    becomeCopy("c");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pool::runStartupStep(identity("c")));
    // c counts a (state 1, lock held) and itself, which reaches keep 2, so it marks only b and
    // starts nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "marked b to be closed on startup\n");
    EXPECT_EQ(value("pool", "a"), 1);
    EXPECT_EQ(value("pool", "b"), 0);
    EXPECT_EQ(value("pool", "c"), 1);
    EXPECT_EQ(value("working_ports", "c"), port);
    EXPECT_TRUE(waitForChildrenToEnd(settleLimitMs));  // whatever the step started has run
    EXPECT_EQ(startLog("b"), "");
    EXPECT_EQ(startLog("c"), siblingLaunch("c") + "\n");
}

struct StartupCase {
    const char* name;
    const char* group;                    // body of the group "pool"
    std::set<std::string> running;        // siblings whose folder lock is held
    std::set<std::string> errorPorts;     // listed in error_ports
    // The value runStartupStep must return; false means this copy has to stop.
    bool mayRun;
    const char* started;                  // key of the sibling started, "" for none
    std::string output;                   // whole console output of the step
    std::map<std::string, int> states;    // expected states afterwards
};

TEST_F(PoolSteps, StartupDecisions) {
    const std::vector<StartupCase> cases = {
        {"enough copies available", "keep_available_count = 1\nb = 1\n", {"b"}, {}, false, "",
         "Enough servers running.. closing down\n", {{"a", 1}, {"b", 1}}},
        {"keep zero stops every copy", "keep_available_count = 0\n", {}, {}, false, "",
         "Enough servers running.. closing down\n", {{"a", 1}}},
        {"missing count keeps the previous one", "b = 1\n", {"b"}, {}, false, "",
         "Enough servers running.. closing down\n", {{"a", 1}, {"b", 1}}},
        {"a busy sibling does not count", "keep_available_count = 2\nb = 2\nc = 1\n", {"b"}, {},
         true, "c", "marked c to be closed on startup\nStarting server " + siblingLaunch("c") + "\n",
         {{"a", 1}, {"b", 2}, {"c", 0}}},
        {"enough once counted, nothing started", "keep_available_count = 2\nb = 1\nc = 0\n",
         {"b"}, {}, true, "", "marked c to be closed on startup\n", {{"a", 1}, {"b", 1}, {"c", 0}}},
        {"last free key in key order wins", "keep_available_count = 4\nb = 0\nc = 0\nd = 0\n", {},
         {}, true, "d",
         "marked b to be closed on startup\nmarked c to be closed on startup\n"
         "marked d to be closed on startup\nStarting server " + siblingLaunch("d") + "\n",
         {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}}},
        {"error port sibling marked, never started", "keep_available_count = 2\nb = 1\n", {},
         {"b"}, true, "", "marked b to be closed on startup\n", {{"a", 1}, {"b", 0}}},
        {"a key leading out of the parent folder is never started",
         "keep_available_count = 2\nb = 0\nc/../../b = 1\n", {}, {}, true, "b",
         "marked b to be closed on startup\nmarked c/../../b to be closed on startup\n"
         "Starting server " + siblingLaunch("b") + "\n",
         {{"a", 1}, {"b", 0}, {"c/../../b", 0}}},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Releases the previous case's locks and kills whatever it started; the locks vector is
        // cleared right after.
        TearDown();
        locks.clear();
        for (const char* key : {"a", "b", "c", "d"}) {
            sibling(key);
            // Old logs are removed so startLog shows only this case's starts.
            std::remove(tree.path(std::string(key) + "/started.log").c_str());
        }
        std::string errorPorts = "error_ports\n{\n";
        for (const std::string& key : c.errorPorts)
            errorPorts += key + " = 4000\n";
        tree.writeFile("group.txt", groupText(c.group) + errorPorts + "}\n");
        // Resets the pool state left by the previous case's step, so every case starts from the
        // same state.
        pool::resetPoolState();
        for (const std::string& key : c.running)
            holdFolder(key);
        becomeCopy("a");

        testing::internal::CaptureStdout();
        EXPECT_EQ(pool::runStartupStep(identity("a")), c.mayRun);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        for (const auto& [key, state] : c.states)
            EXPECT_EQ(value("pool", key), state) << key;
        for (const std::string& key : c.errorPorts)
            EXPECT_EQ(value("error_ports", key), 4000) << key;
        // started is "" when no sibling may be started, so its first character tells the two
        // apart.
        if (*c.started != '\0') {
            EXPECT_TRUE(waitFor([&] { return !startLog(c.started).empty(); }, settleLimitMs));
        }
        EXPECT_TRUE(waitForChildrenToEnd(settleLimitMs));  // whatever the step started has run
        for (const char* key : {"a", "b", "c", "d"})
            EXPECT_EQ(startLog(key), key == std::string(c.started)
                                         ? siblingLaunch(key) + "\n"
                                         : std::string())
                << key;
    }
}

TEST_F(PoolSteps, PortHeldElsewhereIsRecordedAndStopsThisCopy) {
    tree.writeFile("group.txt", groupText("keep_available_count = 1\n") +
                                    "working_ports\n{\na = 1234\n}\n");
    platform::InstanceLock other;
    // The test holds the port's named lock as another copy would, so a's step finds the port in
    // use.
    ASSERT_EQ(platform::acquireNamedLock(pool::portLockName(port), other), platform::LockResult::Held);
    becomeCopy("a");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(pool::runStartupStep(identity("a")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\n! ERROR ! \nRequested port: " + std::to_string(port) +
                  " is already in use.\nYoou need to modify key 'port = " + std::to_string(port) +
                  "' from file serverconfig.txt\n\n");
    EXPECT_FALSE(pool::portLockHeld());
    EXPECT_EQ(value("error_ports", "a"), port);
    EXPECT_FALSE(groupHasKey(groupFile, "working_ports", "a"));
    // a still records itself as 1 even though the step tells it to stop.
    EXPECT_EQ(value("pool", "a"), 1);

    // Once the port is free again, the next step takes it and clears the error.
    platform::releaseNamedLock(other);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pool::runStartupStep(identity("a")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(pool::portLockHeld());
    EXPECT_TRUE(platform::isNamedLockHeld(pool::portLockName(port)));
    EXPECT_FALSE(groupHasKey(groupFile, "error_ports", "a"));
    EXPECT_EQ(value("working_ports", "a"), port);

    // A later step of the same copy takes its own port again.
    EXPECT_TRUE(pool::runStartupStep(identity("a")));
    pool::releasePortLock();
    EXPECT_FALSE(platform::isNamedLockHeld(pool::portLockName(port)));
}

TEST_F(PoolSteps, PortOutsideTheRangeIsRecordedWithoutAnyPortLock) {
    becomeCopy("a");
    // Runs a valid step first, so each bad port must also give up the lock that step took, as
    // checked below.
    ASSERT_TRUE(pool::runStartupStep(identity("a")));  // holds the lock of a valid port
    // For each value, the lower 16 bits are checked as well: 65536 gives 0, -1 gives 65535 and
    // 99999999 gives 57599, so no bad port may fall back on the lock of a real one.
    for (int bad : {99999999, 65536, 0, -1}) {
        SCOPED_TRACE(bad);
        pool::PoolIdentity me = identity("a");
        me.port = bad;
        testing::internal::CaptureStdout();
        const bool mayRun = pool::runStartupStep(me);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the configuration load reported it
        EXPECT_FALSE(mayRun);
        EXPECT_FALSE(pool::portLockHeld());
        EXPECT_FALSE(platform::isNamedLockHeld(pool::portLockName(port)));
        // Neither the number as written nor its 16-bit remainder names a lock file.
        for (int number : {bad, bad & 0xFFFF})
            EXPECT_FALSE(fileExists(platform::lockDirectory() + "/" + pool::portLockName(number) + ".lock"))
                << number;
        EXPECT_EQ(value("error_ports", "a"), bad);
        EXPECT_FALSE(groupHasKey(groupFile, "working_ports", "a"));
        EXPECT_EQ(value("pool", "a"), 1);
    }
}

TEST_F(PoolSteps, SiblingWhoseLockCannotBeOpenedCountsAsRunning) {
    sibling("b");
    tree.writeFile("group.txt", groupText("keep_available_count = 2\nb = 1\n"));
    // b's lock can be neither created nor probed by any process.
    const std::string lockName = platform::lockNameFor(tree.path("b"));
    ASSERT_TRUE(blockLock(lockName));
    becomeCopy("a");

    testing::internal::CaptureStdout();
    const bool mayRun = pool::runStartupStep(identity("a"));
    // One line: the lock, then the file or mutex and why it failed.
    const std::string printed = testing::internal::GetCapturedStdout();
    // At least the two closing newlines have to be there.
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed.rfind("Mutex creation failed! " + lockName + ": ", 0), 0u) << printed;
    // The first newline is the second-to-last character, so the message is one line followed by an
    // empty line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 2) << printed;
    EXPECT_EQ(printed.substr(printed.size() - 2), "\n\n") << printed;
    // A lock that cannot be probed counts as running: a counts b and itself, reaches keep 2 and
    // starts nothing.
    EXPECT_TRUE(mayRun);
    EXPECT_EQ(value("pool", "b"), 1);
    EXPECT_TRUE(waitForChildrenToEnd(settleLimitMs));
    EXPECT_EQ(startLog("b"), "");
    unblockLock(lockName);
}

TEST_F(PoolSteps, GroupFileWithoutGroupNameIsLeftAlone) {
    const std::string text = "// shared by the pool\r\npool\n{\n    keep_available_count = 2\n    b = 1\n}\n"
                             "working_ports\n{\n    b = 4001\n}\nerror_ports\n{\n    c = 4002\n}\n";
    struct Case {
        const char* name;
        std::function<bool(const pool::PoolIdentity&)> step;  // false: this copy must stop
        const char* output;
    };
    const Case cases[] = {
        {"start-up", [](const pool::PoolIdentity& me) { return pool::runStartupStep(me); }, ""},
        {"game begin", [](const pool::PoolIdentity& me) { pool::runGameBeginStep(me); return true; },
         "Marking me as ingame mode\n"},
    };
    becomeCopy("a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case so that both start from the same bytes.
        tree.writeFile("group.txt", text);
        pool::PoolIdentity me = identity("a");
        me.groupName = "";
        testing::internal::CaptureStdout();
        const bool mayRun = c.step(me);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_TRUE(mayRun);
        EXPECT_EQ(readFile(groupFile), text);
    }
}

// No group file is written beforehand; the step creates one that holds only a's state and port.
TEST_F(PoolSteps, MissingGroupFileIsCreatedWithThisCopyOnly) {
    becomeCopy("a");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pool::runStartupStep(identity("a")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(value("pool", "a"), 1);
    EXPECT_EQ(value("working_ports", "a"), port);
}

struct GameBeginCase {
    const char* name;
    const char* group;
    std::set<std::string> running;
    const char* started;
    std::string output;
    std::map<std::string, int> states;
};

TEST_F(PoolSteps, GameBeginDecisions) {
    const std::vector<GameBeginCase> cases = {
        {"no other available copy: a replacement starts", "keep_available_count = 1\na = 1\nb = 1\n",
         {}, "b",
         "Marking me as ingame mode\nmarked b to be closed on game begin\n"
         "starting a replacement server " + siblingLaunch("b"),
         {{"a", 2}, {"b", 0}}},
        {"another available copy suffices", "keep_available_count = 1\na = 1\nb = 1\nc = 0\n", {"b"},
         "", "Marking me as ingame mode\nmarked c to be closed on game begin\n",
         {{"a", 2}, {"b", 1}, {"c", 0}}},
        {"busy siblings do not count", "keep_available_count = 1\na = 1\nb = 2\nc = 1\n", {"b"}, "c",
         "Marking me as ingame mode\nmarked c to be closed on game begin\n"
         "starting a replacement server " + siblingLaunch("c"),
         {{"a", 2}, {"b", 2}, {"c", 0}}},
    };
    for (const GameBeginCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        locks.clear();
        for (const char* key : {"a", "b", "c"}) {
            sibling(key);
            std::remove(tree.path(std::string(key) + "/started.log").c_str());
        }
        // The values error_ports a = 7 and working_ports a = 5 must survive as they are, since
        // game begin leaves the port groups alone.
        tree.writeFile("group.txt", groupText(c.group) + "error_ports\n{\na = 7\n}\nworking_ports\n{\na = 5\n}\n");
        for (const std::string& key : c.running)
            holdFolder(key);
        becomeCopy("a");

        testing::internal::CaptureStdout();
        pool::runGameBeginStep(identity("a"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        for (const auto& [key, state] : c.states)
            EXPECT_EQ(value("pool", key), state) << key;
        EXPECT_EQ(value("error_ports", "a"), 7);  // port groups and port lock untouched
        EXPECT_EQ(value("working_ports", "a"), 5);
        // Game begin takes no port lock, and no start-up step runs in these cases.
        EXPECT_FALSE(pool::portLockHeld());
        if (*c.started != '\0') {
            EXPECT_TRUE(waitFor([&] { return !startLog(c.started).empty(); }, settleLimitMs));
        }
        EXPECT_TRUE(waitForChildrenToEnd(settleLimitMs));  // whatever the step started has run
        for (const char* key : {"a", "b", "c"})
            EXPECT_EQ(startLog(key) != "", key == std::string(c.started)) << key;
    }
}

TEST_F(PoolSteps, WakeGroupStartsEntriesExceptSwitchedOffOnes) {
    tree.makeFolder("a");
    // "-" would be a runnable program of this folder if the entry were handed to the shell.
    const std::string extension = std::string(programName).substr(std::string("portwarden").size());
    placeRecorder(tree.path("a/-" + extension));
    placeRecorder(tree.path("wake/" + std::string(programName)));
    // a_off and c_off hold "-", which switches them off, and b_on names the recorder in the wake
    // folder.
    tree.writeFile("a/serverconfig.txt",
                   "ServerConfig\n{\nport = 1\n}\nwake\n{\n    a_off = -\n    b_on = " +
                       tree.path("wake/" + std::string(programName)) + "\n    c_off = -\n}\n");
    std::filesystem::current_path(tree.path("a"));
    // The file name is relative, so the wake group is read from the configuration in a's folder,
    // which is now the working directory.
    pool::startWakeGroup("serverconfig.txt");
    EXPECT_TRUE(waitFor([&] { return !startLog("wake").empty(); }, settleLimitMs));
    EXPECT_TRUE(waitForChildrenToEnd(settleLimitMs));  // the entries are started in order, each has run
    // An empty log in a's folder shows that neither "-" entry ran as a program.
    EXPECT_EQ(startLog("a"), "");
}

}  // namespace
