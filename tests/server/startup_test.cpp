// Start-up, idle stop and the tick count wrap, in process.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/instance_lock.h"
#include "server/config/event_log.h"
#include "server/config/server_globals.h"
#include "server/config/settings.h"
#include "server/core/server_process.h"
#include "server/pool/port_lock.h"
#include "server/session/session_seam.h"
#include "server/session/session_state.h"
#include "tests/support/ports.h"
#include "tests/support/server_test.h"
#include "tests/support/this_process.h"
#include "tests/support/udp_socket.h"

using namespace support;
namespace udp = support::udp;

namespace {

class StartupTest : public ServerTest {};

// True when the pieces appear in `text` in this order.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& pieces) {
    // Each piece is searched for from just past the end of the previous match. This is how "Server
    // is accepting reservations\n" can be required twice: the second occurrence must come after
    // the "Type 'quit'" line, not match the first one again.
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order): \"" << piece << "\"";
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(StartupTest, BannerFollowsTheFirstResetInOrder) {
    startServer("game_type = 1");
    const std::string text = console();
    EXPECT_TRUE(inOrder(text, {"Clear everything\n", "Match index is 5000000\n", "Server is accepting reservations\n",
                               "Welcome to Korvane LAN server.\n\n", "Starting up the server...)\n",
                               "(You might see firewall message about portwarden.exe, allow it to operate)\n",
                               "\nServer is now running in ",
                               "\n...Listening port: " + std::to_string(port) + " ",
                               "\nGame type is Team Death Match",
                               "\n\nType 'quit' to exit and 'help' to get more commands...\n",
                               "Server is accepting reservations\n"}));
    // The order check alone would pass with a second reset, so the count shows the start-up reset
    // ran exactly once.
    EXPECT_EQ(occurrences(text, "Clear everything\n"), 1);
    EXPECT_EQ(dataDirectory, folder);
    EXPECT_EQ(instanceName, "srv");
    EXPECT_EQ(::programFileName, support::programFileName("portwarden"));
    EXPECT_EQ(std::filesystem::current_path().string(), folder);
    // The folder lock must be held while the server runs and be gone after stop().
    EXPECT_TRUE(platform::isNamedLockHeld(platform::lockNameFor(folder))) << "the folder lock";
    stop();
    EXPECT_FALSE(platform::isNamedLockHeld(platform::lockNameFor(folder))) << "released at shutdown";
}

TEST_F(StartupTest, UnknownGameTypeShowsTheFirstName) {
    startServer("game_type = -1");
    EXPECT_NE(console().find("\nGame type is Last Ship floating\n\nType"), std::string::npos);
}

TEST_F(StartupTest, EmptyNonClanServerStopsInThePassOfItsIdleClear) {
    startServer("clanserver = 0");
    console();
    advanceClock(30000);
    ASSERT_TRUE(pass());
    advanceClock(30000);
    // The idle clear and idle stop act only once their time left goes below zero. 30000 + 30000
    // leaves exactly 0, so neither fires yet, and the single extra millisecond below crosses both.
    ASSERT_TRUE(pass());  // exactly 60000 ms: neither timer is below zero
    EXPECT_EQ(console().find("Clear everything"), std::string::npos);
    EXPECT_EQ(idleStopTimeLeft(), 0);

    advanceClock(1);
    // This pass performs the clear and sets serverRunning false, so its return value is not
    // asserted; only the following pass reports the loop as ended.
    pass();
    EXPECT_EQ(occurrences(console(), "Clear everything\n"), 1);
    EXPECT_FALSE(serverRunning);
    EXPECT_FALSE(pass()) << "the loop ends at the start of the next pass";
}

TEST_F(StartupTest, ClanServerClearsEveryMinuteAndNeverStops) {
    startServer("clanserver = 1");
    console();
    for (int minute = 0; minute < 3; ++minute) {
        // 60001 ms per pass goes 1 ms past the minute, so each pass performs exactly one clear.
        // The clan server's idle stop timer still reads a full 60000 afterwards.
        advanceClock(60001);
        ASSERT_TRUE(pass());
        EXPECT_EQ(occurrences(console(), "Clear everything\n"), 1) << "minute " << minute;
    }
    EXPECT_TRUE(serverRunning);
    EXPECT_EQ(idleStopTimeLeft(), 60000);
}

TEST_F(StartupTest, PlayerHoldsTheIdleStopTimer) {
    startServer("clanserver = 0");
    join("alice");
    // Two 59000 ms steps add up to more than the 60000 ms idle limit, yet the joined player keeps
    // the timer at its full value.
    advanceClock(59000);
    pass();
    advanceClock(59000);
    pass();
    EXPECT_EQ(idleStopTimeLeft(), 60000);
    EXPECT_TRUE(serverRunning);
}

TEST_F(StartupTest, TickCountWrapBetweenTwoPasses) {
    // Starting 32 ms before the 32-bit tick count wraps, the first pass measures 16 ms, hence
    // 60000 - 16. Setting the clock to 16 then spans 16 ms before the wrap and 16 after it, and
    // elapsedThisPass must come out as 32 rather than a huge unsigned difference.
    setClock(0xFFFFFFE0u);
    startServer("clanserver = 0");
    advanceClock(16);  // 0xFFFFFFF0
    pass();
    const int32_t before = idleStopTimeLeft();
    EXPECT_EQ(before, 60000 - 16);
    setClock(16);  // 16 ms before the wrap and 16 after it
    pass();
    EXPECT_EQ(elapsedThisPass(), 32u);
    EXPECT_EQ(idleStopTimeLeft(), before - 32);
}

// The last line of the file at `path`; empty when it has none.
std::string lastLine(const std::string& path) {
    // Reads line by line and keeps the last one. A missing or empty file yields an empty string.
    std::ifstream file(path);
    std::string line, last;
    while (std::getline(file, line))
        last = line;
    return last;
}

TEST_F(StartupTest, EventLogEndsWithWhyTheServerStopped) {
    const std::string logKey = "\nevent_log = events.log";
    // Each row pairs the expected stop reason with the steps that produce it in a fresh server.
    struct Row {
        const char* reason;
        std::function<void(ServerHarness&)> run;
    };
    const Row rows[] = {
        {"idle",
         [&](ServerHarness& h) {
             ASSERT_TRUE(h.start("clanserver = 0" + logKey));
             advanceClock(60001);
             h.pass();
             EXPECT_FALSE(h.pass());
         }},
        {"quit",
         [&](ServerHarness& h) {
             ASSERT_TRUE(h.start("clanserver = 1" + logKey));
             typeLine("quit");
             EXPECT_TRUE(h.pumpUntil([&] { return !h.running(); }));
         }},
        {"stopped", [&](ServerHarness& h) { ASSERT_TRUE(h.start("clanserver = 1" + logKey)); }},
        {"invalid_port", [&](ServerHarness& h) { EXPECT_FALSE(h.tryStart(0, "clanserver = 1" + logKey)); }},
        {"pool",
         [&](ServerHarness& h) {
             // The pool step of the first load finds the port's lock held by another copy.
             const unsigned short candidate = support::candidatePort();
             platform::InstanceLock other;
             // Taking the named lock for the candidate port in this process makes the server's
             // pool step find it held, so the start fails with reason pool.
             ASSERT_EQ(platform::acquireNamedLock(pool::portLockName(candidate), other), platform::LockResult::Held);
             EXPECT_FALSE(h.tryStart(candidate, "clanserver = 1" + logKey));
             platform::releaseNamedLock(other);
         }},
        {"start_failed",
         [&](ServerHarness& h) {
             // A socket bound to an ephemeral port on any address occupies that port, so the
             // server's own bind on it fails and the start ends as start_failed.
             const udp::Socket holder = udp::open(udp::anyAddress());
             ASSERT_NE(holder, udp::none);
             EXPECT_FALSE(h.tryStart(udp::localPort(holder), "clanserver = 1" + logKey));
             udp::close(holder);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // startOver gives each row a new folder, so its events.log holds only that row's run.
        startOver();
        row.run(*this);
        stop();
        std::ifstream file(folder + "/events.log");
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Exactly one stop line must exist per run, even where the row already stopped the server
        // before the stop() above.
        EXPECT_EQ(occurrences(text, " stop reason="), 1) << text;
        const std::string line = lastLine(folder + "/events.log");
        const std::string expected = std::string(" stop reason=") + row.reason;
        // The line must be strictly longer than the suffix, so some text has to come before " stop
        // reason=".
        EXPECT_TRUE(line.size() > expected.size() && line.compare(line.size() - expected.size(), expected.size(), expected) == 0)
            << line;
        EXPECT_FALSE(eventLogOpen()) << "closed at the end of the shutdown";
    }
}

// The group file's entry for this copy in `section`; -1 when there is none.
int groupEntry(const std::string& groupFile, const char* section) {
    Settings store;
    store.load(groupFile);
    int value = -1;
    store.getInt(section, "srv", value);
    return value;
}

// Every load, the first and each reset's, ends with the pool step on the group file it read,
// after the event log it names is open.
TEST_F(StartupTest, EveryLoadEndsWithThePoolStepOnItsOwnGroupFile) {
    const std::string first = folder + "/pool.txt", second = folder + "/pool2.txt";
    startServer("clanserver = 1\nevent_log = events.log\ngroup_name = g\ngroup_file = " + first);
    // The first load must record this copy's port under working_ports and enter it in group g of
    // the file named by group_file.
    EXPECT_EQ(groupEntry(first, "working_ports"), port);
    EXPECT_EQ(groupEntry(first, "g"), 1);

    const std::string config = folder + "/serverconfig.txt";
    std::ifstream in(config, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    // Swapping the group file path in serverconfig.txt means the reset's load must read the new
    // file for its pool step to write the port there.
    text.replace(text.find(first), first.size(), second);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
    console();
    sessionReset();
    EXPECT_EQ(groupEntry(second, "working_ports"), port);
    EXPECT_TRUE(inOrder(console(), {"Clear everything\n", "Server is accepting reservations\n"}));
    // After the reset, the last event log line carries the reload and the listening port.
    EXPECT_TRUE(inOrder(lastLine(folder + "/events.log"), {" reload port=" + std::to_string(port)}));
}

}  // namespace
