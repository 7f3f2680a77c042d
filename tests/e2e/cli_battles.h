// Whole battles of tidelink-cli bots against a portwarden process: the server settings, the
// battles of each game type with what their bots print, and the checks of a battle played.
// Shared by the Linux end-to-end tests and the tests that pair Linux and Windows programs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace support {
class Process;
}

namespace e2e {

// Settings inside ServerConfig of a clan server whose lobby starts a battle at once.
extern const char* const lobbyConfig;

struct CliRun {
    int status;  // exit status, -1 when it did not end in time or could not start
    std::string output;
};

// Runs `command` (a program and the arguments before `args`, such as a runner and the program it
// runs) with `args`, its output in root/<tag>.txt, and waits up to `seconds` for its end.
// `windowsText`: a Windows program under wine, its output read as Windows text.
CliRun runProgram(std::vector<std::string> command, const std::string& root, const std::string& tag,
                  const std::vector<std::string>& args, int seconds, bool windowsText = false);

size_t count(const std::string& text, const std::string& part);

struct BattleRow {
    int gameType;
    const char* config;  // beside lobbyConfig
    std::vector<std::string> args;  // of "play", beside the server and the time limit
    std::vector<std::pair<std::string, size_t>> expected;  // text the bots print and how often
};

// One battle per game type 0, 1 and 2, as two bots play it.
const std::vector<BattleRow>& battleRows();
// The row of `gameType`.
const BattleRow& battleRow(int gameType);
// Arguments of tidelink-cli for the battle of `row` on the server at `endpoint`.
std::vector<std::string> playArgs(const BattleRow& row, const std::string& endpoint);
// The buoy file that the game type 2 settings name, written into a server's folder.
void writeBuoys(const std::string& folder);
// Checks that the bots of `row` played the battle to its end and saw the server back in phase
// 0, and that the server's console ended and reset the game. The bots may see phase 0 before the
// server's own output has been read, so its reset line is waited for.
void expectWholeBattle(const BattleRow& row, const CliRun& run, support::Process& server);

}  // namespace e2e
