// The event log of a real portwarden process through a whole battle of tidelink-cli bots.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/cli_battles.h"
#include "tests/support/event_log_lines.h"
#include "tests/support/server_copy.h"

using namespace std::chrono_literals;

namespace {

using namespace e2e;
using support::EventLine;
using support::ServerCopy;

// A line reduced to its word and the fields named, in order: "phase number=2 name=initialize".
std::string summary(const EventLine& line, std::initializer_list<const char*> keys) {
    std::string text = line.word;
    for (const char* key : keys) text += std::string(" ") + key + "=" + line.field(key);
    return text;
}

TEST(EventLogBattle, EveryEventOfAWholeBattleInOrder) {
    // Type 1 runs before type 0, and each result string lists winner and team sizes in the key
    // order that summary is given below.
    const struct {
        int gameType;
        std::string result;  // the result line's winner and team sizes
    } rows[] = {
        {1, "winner=0 team0_ships=1 team1_ships=1"},
        {0, "winner=-1 team0_ships=2 team1_ships=2"},
    };
    // Both game types share one root, and the tag events<type> keeps their server folders and
    // output files apart.
    support::ServerRoot root("pw-e2e");
    for (const auto& expected : rows) {
        const BattleRow& row = battleRow(expected.gameType);
        const std::string type = std::to_string(row.gameType);
        SCOPED_TRACE("game type " + type);
        // event_log is appended after the lobby and row settings and names the file read back from
        // the server's folder below.
        ServerCopy server(root.path, "events" + type, PORTWARDEN_EXE,
                          std::string(lobbyConfig) + row.config + "    event_log = events.log\n");
        ASSERT_TRUE(server.start()) << server.process.printed();
        // The 120-second wait is longer than the --timeout of 110 that playArgs gives the bots.
        const CliRun run = runProgram({TIDELINK_CLI}, root.path, "events" + type, playArgs(row, server.endpoint()), 120);
        expectWholeBattle(row, run, server.process);
        // The last player gone, the clan server clears itself: the second load since its start.
        ASSERT_TRUE(server.process.waitUntil(
            [](const std::string& text) { return count(text, "Clear everything\n") == 2; }, 20s))
            << server.process.printed();

        std::vector<EventLine> lines;
        // The log is read only once the second clear has been seen, and the first malformed line
        // stops this game type.
        for (const std::string& text : support::fileLines(server.folder + "/events.log")) {
            const std::optional<EventLine> line = support::parseEventLine(text);
            ASSERT_TRUE(line.has_value()) << "malformed: " << text;
            lines.push_back(*line);
        }
        // 15 = 1 start + 4 connect and login lines + 7 battle lines + 2 disconnects + 1 reload,
        // which fixes every index used below.
        ASSERT_EQ(lines.size(), 15u);
        const std::string port = std::to_string(server.port);
        // The version is compared with itself, so this checks the word, the port, the game type
        // and the key order; the next check requires a non-empty version.
        EXPECT_EQ(summary(lines[0], {"port", "game_type", "version"}), "start port=" + port + " game_type=" + type +
                                                                            " version=" + lines[0].field("version"));
        EXPECT_FALSE(lines[0].field("version").empty());

        // Each bot connects, then logs in with its name; the server has no password (verdict 1).
        std::set<std::string> connected, names;
        // Connects and logins may interleave in any order; each login only has to follow a connect
        // from its own address.
        for (size_t i = 1; i <= 4; ++i) {
            SCOPED_TRACE(i);
            const std::string address = lines[i].field("address");
            EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u);
            if (lines[i].word == "connect") {
                // insert fails on a repeated address, so the two bots must connect from different
                // ports.
                EXPECT_TRUE(connected.insert(address).second);
            } else {
                EXPECT_EQ(lines[i].word, "login");
                EXPECT_EQ(connected.count(address), 1u) << "a login before its connection";
                EXPECT_EQ(lines[i].field("verdict"), "1");
                names.insert(lines[i].field("name"));
            }
        }
        EXPECT_EQ(connected.size(), 2u);
        // The names appear in the log with their double quotes.
        EXPECT_EQ(names, (std::set<std::string>{"\"captain-1\"", "\"captain-2\""}));

        const std::vector<std::string> battle = {
            "phase number=2 name=initialize",
            "phase number=3 name=spawn",
            "phase number=4 name=in_game",
            "phase number=5 name=game_over",
            "result game_type=" + type + " " + expected.result,
            "phase number=6 name=quit",
            "phase number=0 name=reservations",
        };
        for (size_t i = 0; i < battle.size(); ++i) {
            const EventLine& line = lines[5 + i];
            // The result line is reduced by its own keys and every other battle line by number and
            // name; together they fill indexes 5 to 11.
            EXPECT_EQ(line.word == "result" ? summary(line, {"game_type", "winner", "team0_ships", "team1_ships"})
                                            : summary(line, {"number", "name"}),
                      battle[i]);
        }

        // Both leave; the session cleared after the last loads the configuration again.
        std::set<std::string> left;
        for (size_t i = 12; i <= 13; ++i) {
            EXPECT_EQ(lines[i].word, "disconnect") << i;
            left.insert(lines[i].field("address"));
        }
        // left must equal connected, so the two disconnects come from exactly the two addresses
        // that connected.
        EXPECT_EQ(left, connected);
        EXPECT_EQ(summary(lines[14], {"port", "game_type"}), "reload port=" + port + " game_type=" + type);
        // This server is stopped before the next game type starts its own.
        server.process.stop();
    }
}

}  // namespace
