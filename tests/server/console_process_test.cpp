// The console of the real executable while it waits for input: SIGTERM still stops it, and an
// end of file typed at a terminal leaves the console open (POSIX: signals, pseudo-terminals).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/server_copy.h"

using namespace std::chrono_literals;
using support::Process;
using support::ServerCopy;

namespace {

const std::string config = "    clanserver = 1\n    event_log = events.log\n";

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class ConsoleProcessTest : public ::testing::Test {
protected:
    support::ServerRoot root{"pw-console-test"};
};

TEST_F(ConsoleProcessTest, TerminateStopsTheServerWhileALineIsIncomplete) {
    // Input on a pipe that leaves the console inside a line; `shown` is printed once the server
    // has read it.
    const struct {
        const char* what;
        const char* input;
        const char* shown;
    } rows[] = {
        {"part of a line after a command", "status\nsta", "Game type is 0\n"},
        {"the ban prompt", "ban\n", "Enter IP to ban.  You can use * as a wildcard\n"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServerCopy server(root.path, "term" + std::to_string(n++), PORTWARDEN_EXE, config);
        ASSERT_TRUE(server.start()) << server.process.printed();
        ASSERT_TRUE(server.process.write(row.input));
        ASSERT_TRUE(server.process.waitFor(row.shown, 10s)) << server.process.printed();
        ASSERT_TRUE(server.process.sendSignal(Process::Signal::terminate));
        // The shutdown itself takes a third of a second: well within the limit, unlike a wait
        // for the rest of the line, which never comes.
        EXPECT_EQ(server.process.waitExit(5s), 0) << server.process.printed();
        EXPECT_TRUE(endsWith(server.process.printed(), "Quitting.\n")) << server.process.printed();
        EXPECT_TRUE(endsWith(readFile(server.folder + "/events.log"), " stop reason=terminate\n"));
    }
}

TEST_F(ConsoleProcessTest, TerminalEndOfFileLeavesTheConsoleOpen) {
    ServerCopy server(root.path, "tty", PORTWARDEN_EXE, config);
    server.terminal = true;
    ASSERT_TRUE(server.start()) << server.process.printed();
    ASSERT_TRUE(server.process.write("\x04"));  // Ctrl+D on an empty line
    ASSERT_TRUE(server.process.type("status"));
    EXPECT_TRUE(server.process.waitFor("Game type is 0\n", 10s)) << server.process.printed();
    ASSERT_TRUE(server.process.write("qu\x04"));  // Ctrl+D inside a line: the line goes on
    ASSERT_TRUE(server.process.type("it"));
    EXPECT_EQ(server.process.waitExit(10s), 0) << server.process.printed();
    EXPECT_TRUE(endsWith(readFile(server.folder + "/events.log"), " stop reason=quit\n"));
}

}  // namespace
