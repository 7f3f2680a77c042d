// Whole battles played by tidelink-cli against a real portwarden process.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/cli_battles.h"
#include "tests/support/ports.h"
#include "tests/support/private_network.h"
#include "tests/support/server_copy.h"
#include "tests/support/udp_socket.h"

using support::Process;
using support::ServerCopy;
using support::ServerRoot;
using namespace std::chrono_literals;

namespace {

using namespace e2e;

// Runs the CLI binary with these arguments, passing the tag and the limit in seconds on to
// runProgram, and returns its exit status and output.
CliRun runCli(const std::string& root, const std::string& tag, std::vector<std::string> args, int seconds) {
    return runProgram({TIDELINK_CLI}, root, tag, std::move(args), seconds);
}

class CliBattle : public ::testing::Test {
protected:
    // Each test gets its own root, and every ServerCopy places its folder beneath it.
    ServerRoot root{"pw-e2e"};
};

// Each row from battleRows gets a fresh server with the lobby config plus the row's settings and
// the buoy file. One CLI run plays the battle, and expectWholeBattle checks both the run and the
// server's console.
TEST_F(CliBattle, EachGameTypePlayedToItsEndAndBackToPhaseZero) {
    for (const BattleRow& row : battleRows()) {
        SCOPED_TRACE("game type " + std::to_string(row.gameType));
        ServerCopy server(root.path, "type" + std::to_string(row.gameType), PORTWARDEN_EXE,
                          std::string(lobbyConfig) + row.config);
        writeBuoys(server.folder);
        ASSERT_TRUE(server.start()) << server.process.printed();
        const CliRun run = runCli(root.path, "play" + std::to_string(row.gameType), playArgs(row, server.endpoint()), 120);
        expectWholeBattle(row, run, server.process);
    }
}

// Two bots each print a result line per battle, so two battles give 4 lines. A second run then
// joins after everyone has left, and the server must still be running.
TEST_F(CliBattle, SecondBattleOnTheSameServerAndAFreshJoinAfterwards) {
    ServerCopy server(root.path, "rematch", PORTWARDEN_EXE, std::string(lobbyConfig) + "    game_type = 1\n    game_length = 5\n");
    ASSERT_TRUE(server.start());
    // The same players stay for a second battle after the reset for a new game.
    const CliRun twice = runCli(root.path, "twice", {"play", server.endpoint(), "--bots", "2", "--battles", "2", "--timeout", "80"}, 90);
    EXPECT_EQ(twice.status, 0) << twice.output;
    EXPECT_EQ(count(twice.output, "result: team 0 wins"), 4u) << twice.output;
    EXPECT_NE(twice.output.find("captain-2: battle 2 over, server back to phase 0"), std::string::npos) << twice.output;
    // Everybody left: the clan server cleared itself and takes new players.
    const CliRun again = runCli(root.path, "again", {"play", server.endpoint(), "--bots", "2", "--name", "late", "--timeout", "50"}, 60);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("late-1: result: team 0 wins"), std::string::npos) << again.output;
    EXPECT_TRUE(server.process.running());
}

// stays is started and awaited until it reports team 0, which leaves the second player alone on
// team 1. When that player quits, the team battle ends in team 0's favour, and the server removes
// the departed ships and keeps running.
TEST_F(CliBattle, PlayerDroppingOutMidBattleEndsATeamBattle) {
    ServerCopy server(root.path, "drop", PORTWARDEN_EXE, std::string(lobbyConfig) + "    game_type = 1\n    game_length = 5\n");
    ASSERT_TRUE(server.start());
    Process stays, leaves;
    ASSERT_TRUE(stays.start(
        {{TIDELINK_CLI, "play", server.endpoint(), "--name", "stays", "--timeout", "60"}, "", root.path + "/stays.txt"}));
    ASSERT_TRUE(stays.waitFor("stays: team 0", 10s)) << stays.printed();
    // The second player is alone on team 1 and leaves before its ship would sink.
    ASSERT_TRUE(leaves.start({{TIDELINK_CLI, "play", server.endpoint(), "--name", "leaves", "--quit-after", "0",
                               "--timeout", "60"},
                              "",
                              root.path + "/leaves.txt"}));
    EXPECT_EQ(leaves.waitExit(60s), 0) << leaves.printed();
    EXPECT_NE(leaves.printed().find("leaves: team 1"), std::string::npos);
    EXPECT_NE(leaves.printed().find("leaves: left the battle"), std::string::npos) << leaves.printed();
    EXPECT_EQ(leaves.printed().find("sunk"), std::string::npos) << leaves.printed();
    EXPECT_EQ(stays.waitExit(60s), 0) << stays.printed();
    EXPECT_NE(stays.printed().find("stays: result: team 0 wins (our team)"), std::string::npos) << stays.printed();
    EXPECT_NE(stays.printed().find("stays: battle 1 over, server back to phase 0"), std::string::npos);
    const std::string console = server.process.printed();
    EXPECT_NE(console.find("Removing player ships with address"), std::string::npos) << console;
    EXPECT_TRUE(server.process.running());
}

// With clanserver = 0, both bots leaving a started battle makes the server exit with status 0
// within ten seconds, while the clan servers in the tests above keep running.
TEST_F(CliBattle, LastPlayerLeavingAStartedBattleStopsANonClanServer) {
    ServerCopy server(root.path, "nonclan", PORTWARDEN_EXE,
                      "    wait_for_others_length = 1\n    clanserver = 0\n    game_type = 1\n    game_length = 5\n");
    ASSERT_TRUE(server.start());
    const CliRun run = runCli(root.path, "quit", {"play", server.endpoint(), "--bots", "2", "--quit-after", "0", "--timeout", "40"}, 50);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("captain-2: left the battle"), std::string::npos) << run.output;
    EXPECT_EQ(server.process.waitExit(10s), 0) << server.process.printed();
}

// The two servers are scanned only by their named addresses, since --no-broadcast is given. The
// waiting player holds 2 slots on the open server, which shows as players 1 and reserved_slots 2.
// Its free_slots is 4 players × 3 ships − 2 = 10, and the locked server's is 10 × 1 − 0 = 10.
TEST(CliScan, RowsForTheNamedServersAsTextAndJson) {
    ServerRoot root("pw-e2e");
    ServerCopy open(root.path, "open", PORTWARDEN_EXE,
                    "    name = Open Sea\n    servername = Harbour One\n    game_type = 2\n    max_players = 4\n"
                    "    max_ships_per_player = 3\n    clanserver = 1\n");
    ServerCopy locked(root.path, "locked", PORTWARDEN_EXE,
                      "    name = Closed Bay\n    servername = Harbour Two\n    game_type = 3\n    password = pw\n"
                      "    clanserver = 1\n");
    ASSERT_TRUE(open.start());
    ASSERT_TRUE(locked.start());
    // A player holding two slots shows in the row of its server.
    Process waiting;
    ASSERT_TRUE(waiting.start({{TIDELINK_CLI, "play", open.endpoint(), "--ships", "2", "--timeout", "30"},
                               "",
                               root.path + "/waiting.txt"}));
    ASSERT_TRUE(waiting.waitFor("captain: reserved 2 slots", 10s)) << waiting.printed();

    const CliRun json = runCli(root.path, "json", {"scan", open.endpoint(), locked.endpoint(), "--json", "--no-broadcast"}, 20);
    EXPECT_EQ(json.status, 0) << json.output;
    // The rows are matched only up to latency_ms, because the latency value changes from run to
    // run.
    const std::string openRow = "{\"address\": \"" + open.endpoint() +
                                "\", \"name\": \"Open Sea\", \"server_name\": \"Harbour One\", \"game_type\": 2, "
                                "\"game_type_name\": \"Domination\", \"phase\": 0, \"phase_name\": \"reservations\", "
                                "\"players\": 1, \"reserved_slots\": 2, \"free_slots\": 10, \"password\": false, "
                                "\"latency_ms\": ";
    const std::string lockedRow = "{\"address\": \"" + locked.endpoint() +
                                  "\", \"name\": \"Closed Bay\", \"server_name\": \"Harbour Two\", \"game_type\": 3, "
                                  "\"game_type_name\": \"Commander vs Commander\", \"phase\": 0, \"phase_name\": "
                                  "\"reservations\", \"players\": 0, \"reserved_slots\": 0, \"free_slots\": 10, "
                                  "\"password\": true, \"latency_ms\": ";
    EXPECT_NE(json.output.find(openRow), std::string::npos) << json.output;
    EXPECT_NE(json.output.find(lockedRow), std::string::npos) << json.output;
    EXPECT_EQ(json.output.find("\"round_trip_ms\": -1"), std::string::npos) << json.output;  // both answered a ping

    const CliRun text = runCli(root.path, "text", {"scan", locked.endpoint(), "--no-broadcast"}, 20);
    EXPECT_EQ(text.status, 0) << text.output;
    // The text output must begin with the header line.
    EXPECT_EQ(text.output.rfind("ADDRESS ", 0), 0u) << text.output;
    EXPECT_NE(text.output.find("Closed Bay"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Commander vs Commander"), std::string::npos);
    EXPECT_NE(text.output.find(" ms\n"), std::string::npos);
    // Only the locked server was named, so the open one must not appear.
    EXPECT_EQ(text.output.find("Open Sea"), std::string::npos);
}

// Argument errors exit with status 2 and failures to reach a server with status 1. Each row's line
// only has to appear somewhere in the output.
TEST(CliErrors, BadArgumentsAndUnreachableServers) {
    ServerRoot root("pw-e2e");
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string line;
    } rows[] = {
        {{}, 2, "tidelink-cli: no command given\nusage: tidelink-cli scan"},
        {{"sail"}, 2, "tidelink-cli: unknown command 'sail'"},
        {{"play"}, 2, "tidelink-cli: play needs the server's host:port"},
        {{"play", "127.0.0.1"}, 2, "tidelink-cli: '127.0.0.1' is not host:port"},
        {{"play", "127.0.0.1:70000"}, 2, "port must be a number from 1 to 65535"},
        {{"play", "127.0.0.1:5000", "--ships", "x"}, 2, "--ships needs a number from 1 to 127"},
        {{"play", "127.0.0.1:5000", "--bots"}, 2, "--bots needs a number from 1 to 50"},
        {{"play", "127.0.0.1:5000", "--fly"}, 2, "unknown option '--fly'"},
        {{"scan", "--no-broadcast"}, 2, "--no-broadcast needs at least one host:port"},
        {{"play", "127.0.0.1:" + std::to_string(support::candidatePort()), "--timeout", "30"}, 1,
         "tidelink-cli: error: captain: cannot connect to 127.0.0.1:"},
        {{"scan", "127.0.0.1:" + std::to_string(support::candidatePort()), "--no-broadcast", "--wait", "2"}, 1,
         "tidelink-cli: no answer from 127.0.0.1:"},
    };
    for (const Row& row : rows) {
        std::string joined;
        for (const std::string& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const CliRun run = runCli(root.path, "errors", row.args, 40);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
    }
}

// A name no lookup can send: its first label is longer than the 63 bytes a DNS name allows, so
// the system's resolver rejects it at once, here and on any machine the test runs on.
TEST(CliErrors, UnresolvableHostIsReportedWithoutAQuery) {
    ServerRoot root("pw-e2e");
    const std::string host = std::string(64, 'a') + ".invalid";
    // True when the CLI exits with status 2 and names the host; otherwise its output goes to
    // stderr to help diagnosis.
    auto reported = [&] {
        const CliRun run = runCli(root.path, "lookup", {"play", host + ":5000"}, 40);
        const bool ok = run.status == 2 && run.output.find("cannot resolve host '" + host + "'") != std::string::npos;
        if (!ok) std::fprintf(stderr, "status %d:\n%s\n", run.status, run.output.c_str());
        return ok;
    };
    // Where a private network can be made, its name server (a silent socket) must hear nothing.
    const int status = support::inPrivateNetwork({"nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", ""}, [&] {
        const support::udp::Socket nameServer = support::udp::open(support::udp::loopback(), 53);
        if (nameServer == support::udp::none) return 3;
        if (!reported()) return 1;
        char query[512];
        // A negative result from receiveFrom counts as no query received.
        return support::udp::receiveFrom(nameServer, query, sizeof query) < 0 ? 0 : 2;
    });
    // Where no private network can be made, only the reported message is checked.
    if (status == support::noPrivateNetwork) {
        EXPECT_TRUE(reported());
        return;
    }
    EXPECT_NE(status, 1) << "not reported as expected";
    EXPECT_NE(status, 2) << "the lookup sent a query";
    // This also fails on status 3, when the name-server socket could not be opened.
    EXPECT_EQ(status, 0);
}

// The password is compared with its case, so secret is declined when Secret is set. With
// max_players 1 and one ship per player by default, one waiting player fills the server.
TEST(CliErrors, WrongPasswordAndFullGameAreReported) {
    ServerRoot root("pw-e2e");
    ServerCopy server(root.path, "locked", PORTWARDEN_EXE, "    password = Secret\n    max_players = 1\n    clanserver = 1\n");
    ASSERT_TRUE(server.start());
    const CliRun wrong = runCli(root.path, "wrong", {"play", server.endpoint(), "--password", "secret", "--timeout", "20"}, 30);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("tidelink-cli: error: captain: login declined: wrong password"), std::string::npos)
        << wrong.output;
    // A player waiting in the lobby fills the one-player server: the next login finds the game full.
    Process waiting;
    ASSERT_TRUE(waiting.start({{TIDELINK_CLI, "play", server.endpoint(), "--password", "Secret", "--timeout", "30"},
                               "",
                               root.path + "/waiting.txt"}));
    ASSERT_TRUE(waiting.waitFor("captain: reserved 1 slots", 10s)) << waiting.printed();
    const CliRun full = runCli(root.path, "full", {"play", server.endpoint(), "--name", "late", "--password", "Secret", "--timeout", "20"}, 30);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.output.find("tidelink-cli: error: late: login refused: the game is full"), std::string::npos)
        << full.output;
}

}  // namespace
