// The Windows x64 programs under wine64 beside the Linux ones, on loopback, as installed: the
// Windows server hosting Linux bots through whole battles, and the Linux server hosting the
// Windows tidelink-cli and a program that loads tidelink.dll as the game does. Every server
// connection is secured, so both systems' ciphers meet here.
#include <gtest/gtest.h>

#include "tests/e2e/cli_battles.h"
#include "tests/support/server_copy.h"

using support::ServerCopy;
using support::ServerRoot;
using namespace e2e;
using namespace std::chrono_literals;

namespace {

// WINE_RUN runs a Windows program under wine64; the installed tree holds the DLLs beside the
// programs that load them.
const std::vector<std::string> wine = {WINE_RUN};

std::vector<std::string> underWine(const char* program) {
    std::vector<std::string> command = wine;
    command.push_back(program);
    return command;
}

TEST(WindowsServer, HostsLinuxBotsThroughWholeBattles) {
    ServerRoot root("pw-interop");
    for (int gameType : {0, 2}) {
        const BattleRow& row = battleRow(gameType);
        SCOPED_TRACE("game type " + std::to_string(gameType));
        ServerCopy server(root.path, "win-type" + std::to_string(gameType), WINDOWS_PORTWARDEN,
                          std::string(lobbyConfig) + row.config);
        server.runner = wine;
        server.windowsText = true;
        writeBuoys(server.folder);
        ASSERT_TRUE(server.start()) << server.process.printed();
        const CliRun run = runProgram({TIDELINK_CLI}, root.path, "linux-bots" + std::to_string(gameType),
                                      playArgs(row, server.endpoint()), 120);
        expectWholeBattle(row, run, server.process);
        // The console's "quit" read from a pipe ends the Windows server normally.
        ASSERT_TRUE(server.process.type("quit"));
        EXPECT_EQ(server.process.waitExit(30s), 0) << server.process.printed();
    }
}

TEST(LinuxServer, HostsWindowsBotsThroughWholeBattles) {
    ServerRoot root("pw-interop");
    for (int gameType : {0, 2}) {
        const BattleRow& row = battleRow(gameType);
        SCOPED_TRACE("game type " + std::to_string(gameType));
        ServerCopy server(root.path, "linux-type" + std::to_string(gameType), PORTWARDEN_EXE,
                          std::string(lobbyConfig) + row.config);
        writeBuoys(server.folder);
        ASSERT_TRUE(server.start()) << server.process.printed();
        const CliRun run = runProgram(underWine(WINDOWS_CLI), root.path, "windows-bots" + std::to_string(gameType),
                                      playArgs(row, server.endpoint()), 150, true);
        expectWholeBattle(row, run, server.process);
    }
}

}  // namespace
