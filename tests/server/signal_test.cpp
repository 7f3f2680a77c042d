// POSIX signals to the real executable: SIGTERM stops it as the console's quit does, SIGHUP
// reopens the event log, SIGINT ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/server_copy.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Launch;
using support::Process;
using support::ServerCopy;
using Clock = std::chrono::steady_clock;

namespace {

// A clan server whose lobby starts a team battle as soon as its players are ready, with an
// event log.
const std::string battleConfig =
    "    wait_for_others_length = 1\n    max_players = 8\n    max_ships_per_player = 2\n    clanserver = 1\n"
    "    available_ships = 3,4,5\n    game_type = 1\n    game_length = 5\n    event_log = events.log\n";

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The last line of `text` (without its newline).
std::string lastLine(const std::string& text) {
    const size_t end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
    const size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits until the file at `path` exists; false after ten seconds.
bool waitForFile(const std::string& path) {
    return support::waitUntil([&] { return fs::exists(path); }, 10s, 5ms);
}

// A tidelink-cli player `name` on the server at `endpoint`, its output on a pipe.
Launch player(const std::string& endpoint, const std::string& name) {
    Launch launch;
    launch.argv = {TIDELINK_CLI, "play", endpoint, "--name", name, "--timeout", "60"};
    return launch;
}

class SignalTest : public ::testing::Test {
protected:
    support::ServerRoot root{"pw-signal-test"};
};

TEST_F(SignalTest, TerminateDisconnectsThePlayersAndStopsAsQuitDoes) {
    ServerCopy server(root.path, "term", PORTWARDEN_EXE, battleConfig);
    ASSERT_TRUE(server.start()) << server.process.printed();
    // Two players, each a tidelink-cli process of its own, the second on the other team.
    Process red, blue;
    ASSERT_TRUE(red.start(player(server.endpoint(), "red")));
    ASSERT_TRUE(red.waitFor("red: team 0", 10s)) << red.printed();
    ASSERT_TRUE(blue.start(player(server.endpoint(), "blue")));
    ASSERT_TRUE(red.waitFor("red: phase 4", 30s)) << red.printed();
    ASSERT_TRUE(blue.waitFor("blue: phase 4", 30s)) << blue.printed();

    const auto signalled = Clock::now();
    ASSERT_TRUE(server.process.sendSignal(Process::Signal::terminate));
    for (Process* player : {&red, &blue}) {
        EXPECT_TRUE(player->waitFor("lost the connection", 5s)) << player->printed();
        EXPECT_LE(Clock::now() - signalled, 1s) << "the disconnection reaches the player within a second";
    }
    const std::optional<int> status = server.process.waitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(server.process.printed().find("Quitting.\n"), std::string::npos) << server.process.printed();
    const std::string line = lastLine(readFile(server.folder + "/events.log"));
    EXPECT_TRUE(endsWith(line, " stop reason=terminate")) << line;
}

TEST_F(SignalTest, HangUpReopensTheEventLogAtItsPath) {
    ServerCopy server(root.path, "hup", PORTWARDEN_EXE, "    clanserver = 1\n    event_log = events.log\n");
    const std::string log = server.folder + "/events.log";
    const std::string moved = server.folder + "/events.log.1";
    // A first run leaves its stop line in the log.
    ASSERT_TRUE(server.start()) << server.process.printed();
    server.process.type("quit");
    ASSERT_EQ(server.process.waitExit(10s), 0);
    const std::string before = readFile(log);
    ASSERT_TRUE(endsWith(before, " stop reason=quit\n")) << before;

    ASSERT_TRUE(server.start()) << server.process.printed();
    fs::rename(log, moved);
    ASSERT_TRUE(server.process.sendSignal(Process::Signal::hangUp));
    ASSERT_TRUE(waitForFile(log)) << "reopened at its path";
    EXPECT_TRUE(server.process.running()) << "SIGHUP does not end the server";
    ASSERT_TRUE(server.process.sendSignal(Process::Signal::terminate));
    ASSERT_EQ(server.process.waitExit(10s), 0);

    const std::string now = readFile(log);
    EXPECT_TRUE(endsWith(now, " stop reason=terminate\n")) << now;
    EXPECT_EQ(now.find("reason=quit"), std::string::npos) << now;
    const std::string kept = readFile(moved);
    EXPECT_EQ(kept.rfind(before, 0), 0u) << kept;
    EXPECT_EQ(kept.find("reason=terminate"), std::string::npos) << kept;
}

TEST_F(SignalTest, InterruptEndsTheServerAtOnce) {
    ServerCopy server(root.path, "int", PORTWARDEN_EXE, "    clanserver = 1\n    event_log = events.log\n");
    // Its output is on a pipe, as under a service manager: the lines arrive while it runs.
    server.outputOnPipe = true;
    Process& process = server.process;
    ASSERT_TRUE(server.start()) << process.printed();
    ASSERT_TRUE(process.sendSignal(Process::Signal::interrupt));
    EXPECT_EQ(process.waitExit(10s), 128 + SIGINT);
    EXPECT_EQ(process.printed().find("Quitting."), std::string::npos) << process.printed();
    EXPECT_EQ(readFile(server.folder + "/events.log").find("stop"), std::string::npos);
}

}  // namespace
