/*
 * Runs tidelink-cli battles against a portwarden server and checks what they printed. runProgram
 * appends the arguments to a copy of the command, starts it through support::Process with its
 * output in root/<tag>.txt, and turns a failed start or a missed deadline into status -1.
 * battleRows is a fixed table of game types, each pairing extra server settings and play arguments
 * with the texts the bots must print and how often. battleRow picks one row, playArgs builds its
 * command line, and expectWholeBattle tallies a finished run against it with count.
 */
#include "tests/e2e/cli_battles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/support/process.h"

namespace e2e {

using namespace std::chrono_literals;

// Each setting is indented four spaces and ends in a newline, so a row's config and further
// settings can be appended to it as plain text.
const char* const lobbyConfig =
    "    name = Harbour Skirmish\n    servername = Portwarden\n    wait_for_others_length = 1\n"
    "    max_players = 8\n    max_ships_per_player = 2\n    clanserver = 1\n    available_ships = 3,4,5\n";

CliRun runProgram(std::vector<std::string> command, const std::string& root, const std::string& tag,
                  const std::vector<std::string>& args, int seconds, bool windowsText) {
    // command is taken by value, so the appended args change only this copy and a runner plus
    // program become one argument list.
    command.insert(command.end(), args.begin(), args.end());
    support::Process p;
    // command must not be empty, since its first word names the program in the failure message.
    if (!p.start({command, "", root + "/" + tag + ".txt", false, false, windowsText})) return {-1, "cannot start " + command.front()};
    // An empty optional from waitExit, meaning no exit before the deadline, becomes -1.
    const int status = p.waitExit(std::chrono::seconds(seconds)).value_or(-1);
    return {status, p.printed()};
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches all count: "aa" in
    // "aaa" gives 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::vector<BattleRow>& battleRows() {
    // Built once, on the first call. An expected count of 0, as for " sunk by ship " in the type 2
    // row, requires that the text never appears.
    static const std::vector<BattleRow> rows = {
        {0, "    game_type = 0\n    game_length = 5\n", {"--bots", "2", "--ships", "2"},
         {{" sunk by ship 0\n", 3}, {": result: ship 0 is the last afloat\n", 2}}},
        {1, "    game_type = 1\n    game_length = 5\n", {"--bots", "2"},
         {{": team 0\n", 1}, {": team 1\n", 1}, {" has index ", 2}, {" sunk by ship ", 1},
          {": result: team 0 wins (our team)\n", 1}, {": result: team 0 wins\n", 1}}},
        {2, "    game_type = 2\n    game_length = 1\n    buoy_file = buoys.txt\n", {"--bots", "2"},
         {{": captured buoy 0 with ship ", 1}, {"captain-1: score of team 0: ", 1},
          {": result: team 0 wins (our team)\n", 1}, {" sunk by ship ", 0}}},
    };
    return rows;
}

const BattleRow& battleRow(int gameType) {
    for (const BattleRow& row : battleRows())
        if (row.gameType == gameType) return row;
    // The failure is recorded without ending the test, and the first row is returned so the caller
    // still gets a valid reference.
    ADD_FAILURE() << "no battle row for game type " << gameType;
    return battleRows().front();
}

std::vector<std::string> playArgs(const BattleRow& row, const std::string& endpoint) {
    std::vector<std::string> args = {"play", endpoint, "--timeout", "110"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    return args;
}

void writeBuoys(const std::string& folder) {
    std::ofstream(folder + "/buoys.txt") << "b0\n{\nType = 1\nPosition = 100,0,100\nTime = -600\n}\n";
}

void expectWholeBattle(const BattleRow& row, const CliRun& run, support::Process& server) {
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* bot : {"captain-1", "captain-2"})
        for (const char* phase : {": phase 2 (initialize)", ": phase 3 (spawn)", ": phase 4 (in game)",
                                  ": phase 5 (game over)", ": battle 1 over, server back to phase 0"})
            EXPECT_NE(run.output.find(std::string(bot) + phase), std::string::npos) << bot << phase << "\n"
                                                                                   << run.output;
    for (const auto& [text, times] : row.expected) {
        // Only this entry is a lower bound: with times 1, any number of score lines from one up
        // passes, while every other entry must match exactly.
        if (text == "captain-1: score of team 0: ")
            EXPECT_GE(count(run.output, text), times) << text << "\n" << run.output;
        else
            EXPECT_EQ(count(run.output, text), times) << text << "\n" << run.output;
    }
    EXPECT_NE(run.output.find("all battles finished"), std::string::npos);
    EXPECT_TRUE(server.waitFor("Reseting the server for a new game\n", 10s)) << server.printed();
    const std::string console = server.printed();
    EXPECT_NE(console.find("Game is over\n"), std::string::npos) << console;
    // Only the type 2 battle must show a team 0 line on the server console.
    if (row.gameType == 2) {
        EXPECT_NE(console.find(" from team 0.\n"), std::string::npos) << console;
    }
}

}  // namespace e2e
