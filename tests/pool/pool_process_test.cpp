// Real server copies in sibling folders of a temporary folder, sharing one group file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/instance_lock.h"
#include "protocol/text.h"
#include "tests/pool/pool_test_support.h"
#include "tests/support/loopback_client.h"
#include "tests/support/ports.h"
#include "tests/support/process.h"

using namespace pooltest;
using support::candidatePort;
using support::Process;

namespace {

// Matched as a substring of a copy's output, so its wording and the double space between its
// sentences must stay exactly as the server prints them.
const char* const failedToStart = "Server failed to start.  Terminating.";
// Printed once a copy's configuration load, and so its pool step, is over.
const char* const accepting = "Server is accepting reservations\n";

// The test process starts real server copies in sibling folders of one temporary tree, and every
// copy's configuration names the same group file; children keeps each copy the test started so
// TearDown can stop it.
class PoolProcesses : public ::testing::Test {
protected:
    // Declared before groupFile because groupFile's initializer calls tree.path, and members are
    // built in declaration order.
    TempTree tree;
    std::string groupFile = tree.path("group.txt");
    // Held through unique_ptr so the reference start returns stays valid when the vector grows.
    std::vector<std::unique_ptr<Process>> children;

    void SetUp() override { becomeSubreaper(); }
    // Tests with several cases also call this between cases, so it leaves the folders in place and
    // only empties children and kills processes.
    void TearDown() override {
        children.clear();  // stopped and reaped before anything else reaps
        // Also catches siblings that a copy launched by itself, which children never holds.
        killEverythingUnder(tree.root());
        // Nothing of this test may outlive it.
        EXPECT_TRUE(waitFor([&] { return everyProcessUnderTree().empty(); }, settleLimitMs));
    }
    // Lists the processes in every folder key the tests use; a test that adds a new folder key has
    // to add it here, or the emptiness check in TearDown cannot see that folder's processes.
    std::vector<ProcessId> everyProcessUnderTree() {
        std::vector<ProcessId> all;
        for (const char* key : {"a", "b", "c", "s0", "s1", "s2", "s3", "s4", "s5", "Корване", "Фрегаты"})
            for (ProcessId pid : processesIn(tree.path(key)))
                all.push_back(pid);
        return all;
    }
    // A sibling folder with the server program and its own configuration.
    void copy(const std::string& key, int port, const std::string& extraGroups = "",
              const std::string& extraKeys = "") {
        tree.makeFolder(key);
        // ASSERT_TRUE inside a void helper returns only from copy, so the calling test keeps
        // running after a failed placement.
        ASSERT_TRUE(placeServer(tree.path(key + "/" + programName)));
        // extraKeys lands inside ServerConfig before its closing brace, and extraGroups follows as
        // further top-level groups; group_name pool matches the group that groupText builds.
        tree.writeFile(key + "/serverconfig.txt",
                       "ServerConfig\n{\n    port = " + std::to_string(port) +
                           "\n    clanserver = 0\n    group_file = " + groupFile +
                           "\n    group_name = pool\n" + extraKeys + "}\n" + extraGroups);
    }
    // Each copy runs with its own folder as working directory, and its output goes to key.out
    // beside the folder, which output reads.
    Process& start(const std::string& key) {
        children.push_back(std::make_unique<Process>());
        children.back()->start({{tree.path(key + "/" + programName)}, tree.path(key), tree.path(key + ".out"), true});
        return *children.back();
    }
    // A copy counts as running while its folder's named lock is held, which is the same test the
    // pool steps apply to a sibling.
    bool runs(const std::string& key) {
        return platform::isNamedLockHeld(platform::lockNameFor(tree.path(key)));
    }
    std::string output(const std::string& key) { return readText(tree.path(key + ".out")); }
    // The copy's value in the pool group: in these tests 1 after its start-up step, 2 after game
    // begin, and 0 once another copy marked it to be closed.
    int state(const std::string& key) { return groupValue(groupFile, "pool", key); }
    // The search resumes one character after each hit, so overlapping matches count too: "aa" in
    // "aaa" gives 2.
    static int occurrences(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
    // Sends "reset", which reloads the configuration and so runs the pool step again.
    void reset(Process& child) { child.type("reset"); }
};

// The group is named pool to match group_name = pool in each configuration.
std::string groupText(const std::string& body) { return "pool\n{\n" + body + "}\n"; }

TEST_F(PoolProcesses, FirstOfThreeSiblingsStartsTheLastFreeOne) {
    for (const char* key : {"a", "b", "c"})
        copy(key, candidatePort());
    // All three start at 0 and keep is 2, so a, counting only itself, starts exactly one sibling,
    // the last free key c.
    tree.writeFile("group.txt", groupText("keep_available_count = 2\na = 0\nb = 0\nc = 0\n"));

    start("a");
    // Only a is started by the test, so c running means a launched it.
    ASSERT_TRUE(waitFor([&] { return runs("c"); }, settleLimitMs)) << output("a");
    ASSERT_TRUE(waitFor([&] { return state("a") == 1 && state("c") == 1; }, settleLimitMs)) << readFile(groupFile);
    EXPECT_NE(output("a").find("marked b to be closed on startup\nmarked c to be closed on startup\n"
                               "Starting server " + siblingLaunch("c") + "\n"),
              std::string::npos)
        << output("a");
    // c counts a and itself and starts nothing; b stays down and marked 0. Both steps are over
    // once both copies printed their start-up banner (where c prints into a's output) or c's
    // step recorded its port.
    const std::string banner = "Type 'quit' to exit and 'help' to get more commands...\n";
    if (siblingsShareOutput) {
        ASSERT_TRUE(waitFor([&] { return occurrences(output("a"), banner) == 2; }, settleLimitMs)) << output("a");
    } else {
        ASSERT_TRUE(waitFor([&] { return occurrences(output("a"), banner) == 1 && groupHasKey(groupFile, "working_ports", "c"); }, settleLimitMs))
            << output("a");
    }
    // A single start: c's own step counts a and itself, which reaches 2, so it must not start b.
    EXPECT_EQ(occurrences(output("a"), "Starting server"), 1) << output("a");
    EXPECT_FALSE(runs("b"));
    // An empty process list, not only a free lock, rules out a b that was launched but had not yet
    // taken its lock.
    EXPECT_TRUE(processesIn(tree.path("b")).empty());
    EXPECT_TRUE(runs("a"));
    EXPECT_TRUE(runs("c"));
    EXPECT_EQ(state("a"), 1);
    EXPECT_EQ(state("b"), 0);
    EXPECT_EQ(state("c"), 1);
}

// Sibling folders whose names the ANSI code page cannot spell (both as "???????"), and a group
// file in another such folder: the first copy reads its configuration and the group file, finds
// its sibling down by the sibling's folder lock and starts it; both record their state.
TEST_F(PoolProcesses, SiblingsInFoldersOutsideTheCodePageFindAndStartEachOther) {
    // Set before copy runs so each configuration names this group file, which sits in a third
    // folder whose name is also outside the code page.
    groupFile = tree.path("Łukasz/group.txt");
    for (const char* key : {"Корване", "Фрегаты"})
        copy(key, candidatePort());
    tree.writeFile("Łukasz/group.txt", groupText("keep_available_count = 2\nКорване = 0\nФрегаты = 0\n"));

    start("Корване");
    // keep is 2 with neither copy running, so the started copy counts only itself and has to start
    // the other.
    ASSERT_TRUE(waitFor([&] { return runs("Фрегаты") && state("Корване") == 1 && state("Фрегаты") == 1; },
                        settleLimitMs))
        << output("Корване") << readFile(groupFile);
    EXPECT_NE(output("Корване").find("Starting server " + siblingLaunch("Фрегаты") + "\n"), std::string::npos)
        << output("Корване");
    EXPECT_TRUE(runs("Корване"));
}

TEST_F(PoolProcesses, SecondCopyInTheSameFolderEndsAtOnceWithStatusZero) {
    copy("a", candidatePort());
    tree.writeFile("group.txt", groupText("keep_available_count = 1\na = 0\n"));
    start("a");
    ASSERT_TRUE(waitFor([&] { return runs("a") && state("a") == 1; }, settleLimitMs)) << output("a");
    // A local Process that is not in children, so TearDown does not stop it; it has to end on its
    // own.
    Process second;
    // Same program and same folder as the running a, so it meets a's folder lock already held.
    second.start({{tree.path("a/" + std::string(programName))}, tree.path("a"), "", true});
    // Status 0 with nothing printed is the silent end: a start that fails says so, pauses five
    // seconds and ends with 1.
    const std::optional<int> status = second.waitExit(std::chrono::milliseconds(settleLimitMs));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(second.printed(), "");
    // a still holds its lock, so the second copy did not take it over.
    EXPECT_TRUE(runs("a"));
}

TEST_F(PoolProcesses, EnoughCopiesStopAStartingCopy) {
    // Each case meets b with enough copies: keep 1 with a already available, or keep 0, where b
    // alone is already enough.
    struct Case {
        const char* name;
        int keep;
        bool firstRuns;  // a copy "a" runs before "b" starts
    };
    for (const Case& c : {Case{"one available, keep one", 1, true}, Case{"keep zero", 0, false}}) {
        SCOPED_TRACE(c.name);
        // Stops the previous case's processes; its folders stay, which is why copy below runs only
        // for folders that are missing.
        TearDown();
        for (const char* key : {"a", "b"})
            if (!fileExists(tree.path(key)))
                copy(key, candidatePort());
        tree.writeFile("group.txt", groupText("keep_available_count = " + std::to_string(c.keep) +
                                              "\na = 0\nb = 0\n"));
        if (c.firstRuns) {
            start("a");
            ASSERT_TRUE(waitFor([&] { return runs("a") && state("a") == 1; }, settleLimitMs)) << output("a");
        }
        // Timed from before b is launched; the 4500 ms bound leaves half a second of slack below
        // the five-second pause of a failed start.
        const auto begun = std::chrono::steady_clock::now();
        Process& b = start("b");
        std::optional<int> status = b.waitExit(std::chrono::milliseconds(settleLimitMs));
        const auto waited = std::chrono::steady_clock::now() - begun;
        ASSERT_TRUE(status.has_value()) << output("b");
        EXPECT_EQ(*status, 1);
        EXPECT_GE(waited, std::chrono::milliseconds(4500));
        const std::string text = output("b");
        EXPECT_NE(text.find("Enough servers running.. closing down\n"), std::string::npos) << text;
        EXPECT_NE(text.find(failedToStart), std::string::npos) << text;
        EXPECT_EQ(text.find("Starting server"), std::string::npos) << text;
        if (c.firstRuns) {
            EXPECT_TRUE(runs("a"));
        }
    }
}

TEST_F(PoolProcesses, SecondCopyOnAPortIsRecordedAndNeverRestarted) {
    const int port = candidatePort();
    copy("a", port);
    copy("b", port);
    // b has a stale working_ports entry of 1234 and no pool entry; keep 3 would let a start more
    // copies, but b is never started.
    tree.writeFile("group.txt", groupText("keep_available_count = 3\na = 0\n") +
                                    "working_ports\n{\n    b = 1234\n}\n");
    // a records the shared port in working_ports before b starts, so b is the copy that finds the
    // port taken.
    Process& a = start("a");
    ASSERT_TRUE(waitFor([&] { return runs("a") && groupValue(groupFile, "working_ports", "a") == port; },
                        settleLimitMs))
        << output("a");

    Process& b = start("b");
    std::optional<int> status = b.waitExit(std::chrono::milliseconds(settleLimitMs));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string text = output("b");
    const std::string error = "\n\n! ERROR ! \nRequested port: " + std::to_string(port) +
                              " is already in use.\nYoou need to modify key 'port = " +
                              std::to_string(port) + "' from file serverconfig.txt\n\n";
    EXPECT_NE(text.find(error), std::string::npos) << text;
    EXPECT_NE(text.find(failedToStart), std::string::npos) << text;
    // The refused port goes under b's key in error_ports, and b's old working_ports entry is
    // removed.
    EXPECT_EQ(groupValue(groupFile, "error_ports", "b"), port);
    EXPECT_FALSE(groupHasKey(groupFile, "working_ports", "b"));
    EXPECT_EQ(groupValue(groupFile, "working_ports", "a"), port);

    // a's next step finds b down: marked 0, but a copy with a port error is not started.
    const int loads = occurrences(output("a"), accepting);
    reset(a);
    ASSERT_TRUE(waitFor([&] { return state("b") == 0; }, settleLimitMs)) << output("a");
    // b's 0 can be written before a's step ends, so this waits for the whole reload before
    // checking that nothing was started.
    ASSERT_TRUE(waitFor([&] { return occurrences(output("a"), accepting) > loads; }, settleLimitMs)) << output("a");
    EXPECT_FALSE(runs("b"));
    EXPECT_TRUE(processesIn(tree.path("b")).empty());
    EXPECT_NE(output("a").find("marked b to be closed on startup\n"), std::string::npos);
    EXPECT_EQ(output("a").find("Starting server"), std::string::npos);
    EXPECT_TRUE(runs("a"));
    EXPECT_EQ(groupValue(groupFile, "working_ports", "a"), port);
}

TEST_F(PoolProcesses, KilledCopyIsFoundDownAndStartedAgain) {
    copy("a", candidatePort());
    copy("b", candidatePort());
    tree.writeFile("group.txt", groupText("keep_available_count = 2\na = 0\nb = 0\n"));
    Process& a = start("a");
    ASSERT_TRUE(waitFor([&] { return runs("b") && state("b") == 1; }, settleLimitMs)) << output("a");
    // Ids of b's first run, kept to prove that the later b is a new process.
    std::vector<ProcessId> first = processesIn(tree.path("b"));
    ASSERT_FALSE(first.empty());
    for (ProcessId pid : first)
        killProcess(pid);
    ASSERT_TRUE(waitFor([&] { return !runs("b"); }, settleLimitMs));
    EXPECT_EQ(state("b"), 1);  // a killed copy never writes its own 0

    // a finds b's lock free while b is still marked 1, so it marks b 0 and starts it again.
    reset(a);
    ASSERT_TRUE(waitFor([&] { return runs("b") && state("b") == 1; }, settleLimitMs)) << output("a");
    std::vector<ProcessId> second = processesIn(tree.path("b"));
    ASSERT_FALSE(second.empty());
    for (ProcessId pid : second)
        EXPECT_EQ(std::find(first.begin(), first.end(), pid), first.end());
    // Two launches of b: one from a's first step and one from the step after the reset.
    EXPECT_EQ(occurrences(output("a"), "Starting server " + siblingLaunch("b") + "\n"), 2) << output("a");
}

TEST_F(PoolProcesses, BattleBeginMarksTheCopyBusyAndStartsAReplacement) {
    const int port = candidatePort();
    // The extra key sets a's countdown to one second, so the battle begins soon after both players
    // are ready.
    copy("a", port, "", "    wait_for_others_length = 1\n");
    copy("b", candidatePort());
    tree.writeFile("group.txt", groupText("keep_available_count = 1\na = 0\nb = 0\n"));
    start("a");
    ASSERT_TRUE(waitFor([&] { return runs("a") && state("a") == 1; }, settleLimitMs)) << output("a");
    // keep 1 is met by a itself at start-up.
    EXPECT_FALSE(runs("b"));  // one available copy is enough before the battle

    // Two players on two teams report ready; the countdown of one second runs out.
    support::LoopbackClient first(port), second(port);
    // Both clients are polled before each check, so notices that arrive while the test waits are
    // seen.
    auto both = [&](const std::function<bool(support::LoopbackClient&)>& check) {
        return waitFor(
            [&] {
                first.poll();
                second.poll();
                return check(first) && check(second);
            },
            settleLimitMs);
    };
    ASSERT_TRUE(both([](support::LoopbackClient& c) { return c.connected(); })) << output("a");
    int number = 0;
    for (support::LoopbackClient* client : {&first, &second}) {
        client->send(KSTMP::LogIn{});  // no password: admitted
        KSTMP::PlayerInfo info;
        protocol::writeText(info.name, "player" + std::to_string(++number));
        client->send(info);
    }
    // Each player has to hold a team id before it reports ready.
    ASSERT_TRUE(both([](support::LoopbackClient& c) { return !c.notices(KSTMP::ntf_team_id).empty(); })) << output("a");
    first.notify(KSTMP::ntf_ready_to_init);
    second.notify(KSTMP::ntf_ready_to_init);

    // State 2 leaves a no longer available; with keep 1 and b down, a has to start b as a
    // replacement, which b then records as 1.
    ASSERT_TRUE(waitFor(
        [&] {
            first.poll();
            second.poll();
            return state("a") == 2 && runs("b") && state("b") == 1;
        },
        settleLimitMs))
        << output("a") << readFile(groupFile);
    EXPECT_NE(output("a").find("Marking me as ingame mode\nmarked b to be closed on game begin\n"
                               "starting a replacement server " + siblingLaunch("b")),
              std::string::npos)
        << output("a");
    EXPECT_EQ(groupValue(groupFile, "working_ports", "a"), port);  // port groups untouched
}

TEST_F(PoolProcesses, WakeupStartsEntriesButNotSwitchedOffOnes) {
    const std::string woken = tree.path("wake/" + std::string(programName));
    // The recorder in the wake folder writes wake/started.log when it runs, which proves the
    // second entry was started.
    placeRecorder(woken);
    // The first entry's value is "-", which switches that entry off.
    copy("a", candidatePort(), "wake\n{\n    first = -\n    second = " + woken + "\n}\n");
    // What the shell would run if "-" were handed to it from a's folder.
    const std::string extension = std::string(programName).substr(std::string("portwarden").size());
    // If "-" were ever run, a/started.log would appear; the last check below shows that it never
    // does.
    placeRecorder(tree.path("a/-" + extension));
    tree.writeFile("group.txt", groupText("keep_available_count = 1\na = 0\n"));
    Process& a = start("a");
    ASSERT_TRUE(waitFor([&] { return runs("a") && state("a") == 1; }, settleLimitMs)) << output("a");
    // Wake entries run on the wakeup command, not at start-up.
    EXPECT_FALSE(fileExists(tree.path("wake/started.log")));
    a.type("wakeup");
    EXPECT_TRUE(waitFor([&] { return fileExists(tree.path("wake/started.log")); }, settleLimitMs)) << output("a");
    // The entries start in order, in a's folder: once a is alone there again, each has run.
    EXPECT_TRUE(waitFor([&] { return processesIn(tree.path("a")) == std::vector<ProcessId>{a.pid()}; }, settleLimitMs));
    EXPECT_FALSE(fileExists(tree.path("a/started.log")));
}

TEST_F(PoolProcesses, GroupFileWithoutGroupNameIsNotWritten) {
    copy("a", candidatePort());
    // Replaces the configuration that copy wrote with one whose group_name is empty.
    tree.writeFile("a/serverconfig.txt", "ServerConfig\n{\n    port = " + std::to_string(candidatePort()) +
                                             "\n    group_file = " + groupFile + "\n    group_name =\n}\n");
    // The other keys' entries and the working_ports group let the final comparison show any
    // rewrite of the file, down to the byte.
    const std::string text = groupText("keep_available_count = 2\nb = 1\nc = 2\n") +
                             "working_ports\n{\n    b = 4001\n    c = 4002\n}\n";
    tree.writeFile("group.txt", text);
    Process& a = start("a");
    const std::string line = "Group file " + groupFile + " is not used: group_name is empty\n";
    // The banner shows that the first configuration load has finished.
    ASSERT_TRUE(waitFor([&] { return output("a").find("Type 'quit'") != std::string::npos; }, settleLimitMs))
        << output("a");
    EXPECT_EQ(occurrences(output("a"), line), 1) << output("a");
    EXPECT_EQ(readFile(groupFile), text);

    reset(a);  // every configuration load says so and leaves the file alone
    const std::string ready = "Server is accepting reservations\n";  // printed after each load
    const int before = occurrences(output("a"), ready);
    ASSERT_TRUE(waitFor([&] { return occurrences(output("a"), ready) == before + 1; }, settleLimitMs)) << output("a");
    EXPECT_EQ(occurrences(output("a"), line), 2) << output("a");
    EXPECT_EQ(readFile(groupFile), text);
}

TEST_F(PoolProcesses, CopiesStartingTogetherLoseNoStateInTheGroupFile) {
    constexpr int count = 6;
    // Six copies never reach a count of 100, so none of them stops for having enough copies.
    std::string group = "keep_available_count = 100\n";
    std::string errors = "error_ports\n{\n";
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        const std::string key = "s" + std::to_string(i);
        ports.push_back(candidatePort());
        copy(key, ports.back());
        group += key + " = 0\n";
        errors += "    " + key + " = 9\n";  // copies not running yet are not started by others
    }
    // The closing brace ends the error_ports group opened above.
    tree.writeFile("group.txt", groupText(group) + errors + "}\n");
    // All six start at once and compete for the group file's lock.
    for (int i = 0; i < count; ++i)
        start("s" + std::to_string(i));
    // Every copy's own writes must survive: state 1, its port in working_ports, and its
    // error_ports entry of 9 removed; an update lost to a competing copy would leave one of them
    // stale.
    auto consistent = [&] {
        for (int i = 0; i < count; ++i) {
            const std::string key = "s" + std::to_string(i);
            if (!runs(key) || state(key) != 1 ||
                groupValue(groupFile, "working_ports", key) != ports[i] ||
                groupHasKey(groupFile, "error_ports", key))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor(consistent, settleLimitMs)) << readFile(groupFile);
}

}  // namespace
