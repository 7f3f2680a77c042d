// Operator console commands, as typed on the server's standard input.
#include "protocol/text.h"
#include "server/config/server_globals.h"
#include "server/core/server_process.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

// Fixture for console commands. `command` discards earlier output before typing, so the text it
// returns holds only what the pass printed for this one line.
class ConsoleTest : public ServerTest {
protected:
    // Types the line, runs one pass and returns what it printed.
    std::string command(const std::string& line) {
        // Drains output left by startup or earlier steps; without it the returned text would mix
        // in older lines.
        console();
        typeLine(line);
        // Keeps pass()'s result: quit and exit make it false, while every other line, known or
        // not, leaves it true.
        lastPass = pass();
        return console();
    }
    // True until a command has run, so a test that never calls command sees no stop.
    bool lastPass = true;
};

// The status header for the config passed to startServer in CommandsAndTheirOutput and
// StatusListsPlayersInAddressOrder; both tests must keep the same config for it to match.
const char* statusLines =
    "Game type is 1\nDcAllowed = 0\nRtsAllowed = 1\nSlotsAvailable = 12\nRequiredVersion = -1.000000\n";

TEST_F(ConsoleTest, CommandsAndTheirOutput) {
    startServer("game_type = 1\ndc_allowed = 0\nmax_players = 6\nmax_ships_per_player = 2");
    // `mirror` is the expected value of the global mirrorMode after the line has run.
    struct Row {
        const char* line;
        std::string output;
        bool mirror;
    } rows[] = {
        {"mirror on", "Setting mirror mode ON\n", true},
        {"mirror on", "Setting mirror mode ON\n", true},
        {"mirror off", "Setting mirror mode OFF\n", false},
        {"ping", "", false},
        {"kick", "", false},
        {"help", "", false},
        {"wakeup", "Starting servers manually\n", false},
        {"status", statusLines, false},
    };
    // Rows run in order against one server. The repeated "mirror on" shows that switching on twice
    // prints the same line and keeps the mode on.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(command(row.line), row.output);
        EXPECT_TRUE(lastPass);
        EXPECT_EQ(mirrorMode, row.mirror);
    }
    // With no connection, stat reports a ping of -1.
    const std::string stat = command("stat");
    EXPECT_NE(stat.find("Ping -1\n"), std::string::npos) << "nothing connected: " << stat;

    // A player in the spawn phase gives reset something to clear and makes it print the traffic
    // report.
    join("a");
    set_phase(phase_spawn);
    // The report lists the counts so far, here one record of type 109, before "Clear everything";
    // reset then empties the player table and reopens reservations.
    const std::string reset = command("reset");
    ASSERT_NE(reset.find("Packettype 109, count 1\n"), std::string::npos) << reset;
    EXPECT_LT(reset.find("Packettype 109, count 1\n"), reset.find("Clear everything\n")) << "the report comes first";
    EXPECT_NE(reset.find("Clear everything\nMatch index is "), std::string::npos);
    EXPECT_NE(reset.find("Server is accepting reservations\n"), std::string::npos);
    EXPECT_TRUE(players().empty());
    EXPECT_EQ(currentPhase(), phase_reservations);
}

// Each word needs a fresh server because the first stops the loop; stop() ends it before the next
// startServer.
TEST_F(ConsoleTest, QuitAndExitEndTheLoop) {
    for (const char* line : {"quit", "exit"}) {
        SCOPED_TRACE(line);
        startServer();
        EXPECT_EQ(command(line), "Quitting.\n");
        EXPECT_FALSE(lastPass);
        stop();
    }
}

// Only the exact text "status" is a command. For any other line, including an empty one, the pass
// handles the waiting empty record instead and prints "empty command: ".
TEST_F(ConsoleTest, OnlyExactLinesAreCommandsAndOthersLetThePassTakeAPacket) {
    startServer();
    Client& client = connect();
    struct Row {
        const char* line;
        bool isCommand;
    } rows[] = {{"Status", false}, {"status ", false}, {" status", false}, {"", false}, {"status", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.line + "\"");
        settle(5);
        console();
        // Queued before the line is typed, so the same pass meets both the console input and the
        // packet.
        KSTMP::BaseCommand empty(KSTMP::cmd_empty, 28);
        client.send(empty);
        ASSERT_TRUE(waitDelivered(client));  // the packet waits in the server's queue
        const std::string text = command(row.line);
        EXPECT_EQ(text.find("empty command: ") != std::string::npos, !row.isCommand) << text;
        EXPECT_EQ(text.find("Game type is") != std::string::npos, row.isCommand) << text;
    }
}

// The expected listing is ordered by comparing the two addresses, not by join order.
TEST_F(ConsoleTest, StatusListsPlayersInAddressOrder) {
    startServer("game_type = 1\ndc_allowed = 0\nmax_players = 6\nmax_ships_per_player = 2");
    Client& a = join("first");
    Client& b = join("second");
    const bool aLower = a.address() < b.address();
    const std::string lowAddress = (aLower ? a : b).address().ToString(true);
    const std::string highAddress = (aLower ? b : a).address().ToString(true);
    const std::string expected = std::string(statusLines) + "1. " + (aLower ? "first " : "second ") + lowAddress +
                                 "\n2. " + (aLower ? "second " : "first ") + highAddress + "\n";
    EXPECT_EQ(command("status"), expected);
}

// Names are the client's bytes: control bytes must not reach the operator's terminal.
TEST_F(ConsoleTest, ClientNamesArePrintedEscapedInLoginAndStatus) {
    startServer("max_players = 6");
    // Control bytes, and 0x9B from the 0x80 to 0x9F range, become \x with two uppercase hex
    // digits. For example, ESC becomes \x1B and the newline becomes \x0A. Printable text, the
    // backslash and 0xE9 pass through unchanged.
    const struct {
        std::string name;
        std::string printed;
    } rows[] = {
        {"\x1b[2J\nmallory", "\\x1B[2J\\x0Amallory"},
        {"Captain [A] 1.5", "Captain [A] 1.5"},
        {"back\\slash", "back\\slash"},
        {"caf\xe9 \x9b", "caf\xe9 \\x9B"},
    };
    std::vector<std::pair<SystemAddress, std::string>> listed;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.printed);
        Client& client = join(row.name);
        // Drains the join's output and the client's received records so the check below sees only
        // this login.
        console();
        client.clear();
        KSTMP::LogIn login;
        protocol::writeText(login.userName, row.name);
        client.send(login);
        ASSERT_TRUE(pumpUntil([&] { return !client.notices(KSTMP::ntf_login_result).empty(); }));
        const std::string text = console();
        // rfind with position 0 is true only if the console text starts with the login line.
        EXPECT_EQ(text.rfind("Log in: " + row.printed + "\n", 0), 0u) << text;
        listed.emplace_back(client.address(), row.printed);
    }
    // Pairs sort by address first, the same order status uses, so the expected list can be built
    // without knowing which address is lower.
    std::sort(listed.begin(), listed.end());
    std::string expected;
    for (size_t i = 0; i < listed.size(); ++i)
        expected += std::to_string(i + 1) + ". " + listed[i].second + " " + listed[i].first.ToString(true) + "\n";
    const std::string status = command("status");
    ASSERT_GE(status.size(), expected.size());
    // Only the tail is compared, because status starts with the header lines.
    EXPECT_EQ(status.substr(status.size() - expected.size()), expected);
}

TEST_F(ConsoleTest, BanRefusesNewConnectionsFromTheRangeOnly) {
    startServer();
    Client& inside = join("inside");
    console();
    // The operator answers the prompt once it is shown; where a thread reads the input, the
    // answer may reach a later pass than the command.
    std::string printed;
    // Output is accumulated across passes, and the answer is typed only after the prompt appears.
    typeLine("ban");
    ASSERT_TRUE(pumpUntil([&] { return (printed += console()).find("wildcard\n") != std::string::npos; }));
    typeLine("127.0.0.*");
    ASSERT_TRUE(pumpUntil([&] { return (printed += console()).find("list.\n") != std::string::npos; }));
    EXPECT_EQ(printed, "Enter IP to ban.  You can use * as a wildcard\nIP 127.0.0.* added to ban list.\n");

    Client& outsider = addClient();
    ASSERT_TRUE(pumpUntil([&] { return outsider.refused() || outsider.connected(); }));
    EXPECT_TRUE(outsider.refused());
    EXPECT_FALSE(outsider.connected());

    // The ban applies only to new connections: the player who joined before it still gets a pong.
    inside.clear();
    inside.notify(KSTMP::ntf_ping);
    ASSERT_TRUE(pumpUntil([&] { return !inside.notices(KSTMP::ntf_pong).empty(); })) << "players stay connected";
    EXPECT_EQ(players().size(), 1u);
}

// A 5000-byte line prints nothing and stops nothing. "status" followed by spaces is not exact, so
// it is no command. The final command shows no leftover of the long lines is read as a later line.
TEST_F(ConsoleTest, LongLinesNeitherOverrunNorStopTheServer) {
    startServer();
    EXPECT_EQ(command(std::string(5000, 'x')), "");
    EXPECT_TRUE(lastPass);
    EXPECT_EQ(command("status" + std::string(4000, ' ')), "");
    EXPECT_EQ(command("mirror on"), "Setting mirror mode ON\n");
}

}  // namespace
