// The event log of the real executable: opened by every configuration load, appended to.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/event_log_lines.h"
#include "tests/support/server_copy.h"

using namespace std::chrono_literals;

namespace {

using support::EventLine;
using support::ServerCopy;

// The end of a start-up: the start line was written just before it.
const char* ready = "\n\nType 'quit' to exit and 'help' to get more commands...\nServer is accepting reservations\n";

// Counts the places where part occurs in text, with overlapping matches included, because each
// search starts one character after the previous match; "aa" in "aaa" counts 2.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The console command `reset` clears the session, which loads the configuration again.
bool reset(ServerCopy& server) {
    // The count taken before typing is the baseline. The wait only succeeds on a newer "Clear
    // everything" line, so the text of an earlier start-up or reset cannot satisfy it.
    const size_t before = count(server.process.printed(), "Clear everything\n");
    return server.process.type("reset") && server.process.waitUntil(
                                               [before](const std::string& text) {
                                                   // rfind takes the latest clearing line, and the
                                                   // accepting text must appear after it, which means
                                                   // the reload that reset started has finished.
                                                   const size_t at = text.rfind("Clear everything\n");
                                                   return count(text, "Clear everything\n") > before &&
                                                          text.find(support::acceptingReservations, at) !=
                                                              std::string::npos;
                                               },
                                               10s);
}

// waitExit gives an optional status, so an exit that does not come within ten seconds compares
// unequal to 0, and so does a non-zero status.
bool quit(ServerCopy& server) { return server.process.type("quit") && server.process.waitExit(10s) == 0; }

// A line already in the file must stay first. The first run (start, reset, quit) and the second
// run (start, quit) then append five lines behind it.
TEST(EventLogProcess, OpenedAtTheLoadAndAppendedAcrossReloadsAndRestarts) {
    support::ServerRoot root("pw-event-log");
    // The event log path is relative, so it resolves inside the server's folder, where the line
    // below is written beforehand.
    ServerCopy server(root.path, "appends", PORTWARDEN_EXE, "    clanserver = 1\n    game_type = 3\n    event_log = events.log\n");
    // This line has another port and game type than the runs below, so it cannot be mistaken for
    // one of their lines.
    const std::string earlier = "2025-01-02T03:04:05.006Z start port=1 game_type=0 version=0.9";
    // The file exists before the first start, so the lines of both runs only survive if the server
    // appends rather than truncates.
    std::ofstream(server.folder + "/events.log", std::ios::binary) << earlier << "\n";

    ASSERT_TRUE(server.start()) << server.process.printed();
    ASSERT_TRUE(server.process.waitFor(ready, 10s)) << server.process.printed();
    // The second start may bind another port, so the first run's start and reload lines are
    // checked against this saved value.
    const unsigned short firstPort = server.port;
    ASSERT_TRUE(reset(server)) << server.process.printed();
    ASSERT_TRUE(quit(server)) << server.process.printed();

    ASSERT_TRUE(server.start()) << server.process.printed();
    ASSERT_TRUE(server.process.waitFor(ready, 10s)) << server.process.printed();
    ASSERT_TRUE(quit(server)) << server.process.printed();

    const std::vector<std::string> lines = support::fileLines(server.folder + "/events.log");
    // Six lines: the earlier one, start, reload and stop from the first run, then start and stop
    // from the second.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], earlier);
    const struct {
        const char* word;
        unsigned short port;  // 0: a line without port and game type
        // Only the start lines carry the version; the reload line has the port and game type but
        // no version.
        bool version;
    } expected[] = {{"start", firstPort, true}, {"reload", firstPort, false}, {"stop", 0, false},
                    {"start", server.port, true}, {"stop", 0, false}};
    // Entry i of expected describes file line i + 1, because the earlier line at index 0 is
    // skipped.
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        const std::optional<EventLine> line = support::parseEventLine(lines[i + 1]);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->word, expected[i].word);
        // Stop lines carry the quit reason instead of the port fields, so the port and game type
        // checks are skipped for them.
        if (expected[i].port == 0) {
            EXPECT_EQ(line->field("reason"), "quit");
            continue;
        }
        EXPECT_EQ(line->field("port"), std::to_string(expected[i].port));
        EXPECT_EQ(line->field("game_type"), "3");
        // For the reload line the expected version is the empty string, so field must read as
        // empty for a key the line lacks.
        EXPECT_EQ(line->field("version"), expected[i].version ? PW_VERSION : "");
    }
}

// The configured folder does not exist. Both the start-up load and the load caused by reset must
// report it, the server must keep running, and nothing may create the folder.
TEST(EventLogProcess, UnopenablePathIsReportedAtEachLoadAndTheServerRunsOn) {
    support::ServerRoot root("pw-event-log");
    ServerCopy server(root.path, "unopenable", PORTWARDEN_EXE,
                      "    clanserver = 1\n    event_log = no-such-folder/events.log\n");
    ASSERT_TRUE(server.start()) << server.process.printed();
    ASSERT_TRUE(server.process.waitFor(ready, 10s)) << server.process.printed();
    ASSERT_TRUE(reset(server)) << server.process.printed();
    const std::string console = server.process.printed();
    // Two reports: one from the start-up load and one from the reload after reset.
    EXPECT_EQ(count(console, "Cannot open the event log "), 2u) << console;
    // The message names the file and is followed by ": ", so a reason comes after the path.
    EXPECT_NE(console.find("events.log: "), std::string::npos) << console;
    EXPECT_TRUE(server.process.running());
    // Opening the log never creates missing folders on its path.
    EXPECT_FALSE(std::filesystem::exists(server.folder + "/no-such-folder"));
    EXPECT_TRUE(quit(server)) << server.process.printed();
}

}  // namespace
