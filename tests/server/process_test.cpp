// The real executable: started in a temporary folder, driven through its standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/rak_peer.h"
#include "platform/file_access.h"
#include "tests/server/process_fixture.h"
#include "tests/support/event_log_lines.h"
#include "tests/support/ports.h"
#include "tests/support/server_copy.h"
#include "tests/support/shared_read.h"
#include "tests/support/this_process.h"
#include "tests/support/udp_socket.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
namespace udp = support::udp;
using namespace std::chrono_literals;

namespace {

using support::Process;
using support::ServerCopy;

// The tests use this text to know that start-up has finished and the console reads commands.
const char* banner = "\n\nType 'quit' to exit and 'help' to get more commands...\nServer is accepting reservations\n";

TEST_F(ProcessTest, StartsGreetsAClientAndQuits) {
    // Both words must stop the server with status 0; each gets its own folder and port.
    for (const char* word : {"quit", "exit"}) {
        SCOPED_TRACE(word);
        // game_type is set so the listening line below can be matched against a fixed game type
        // name.
        ServerCopy& server = copy(word, "clanserver = 1\n    game_type = 4");
        ASSERT_TRUE(server.start()) << server.process.printed();
        const unsigned short port = server.port;
        ASSERT_TRUE(server.process.waitFor(banner, 10s)) << server.process.printed();
        const std::string text = server.process.printed();
        const size_t welcome = text.find("Welcome to Korvane LAN server.\n\nStarting up the server...)\n"
                                         "(You might see firewall message about portwarden.exe, allow it to operate)\n"
                                         "\nServer is now running in ");
        ASSERT_NE(welcome, std::string::npos) << text;
        // "Clear everything" must come before the welcome text; the reset check in the ban test
        // relies on it appearing once at start-up.
        EXPECT_LT(text.find("Clear everything\n"), welcome);
        EXPECT_NE(text.find("\n...Listening port: " + std::to_string(port) + " \nGame type is Team vs Team\n\nType"),
                  std::string::npos)
            << text;

        // Startup allows one connection with 30 ms between transport updates. The peer binds port
        // 0, so the system picks its port.
        RakPeerInterface* client = RakNetworkFactory::GetRakPeerInterface();
        SocketDescriptor socket(0, "127.0.0.1");
        ASSERT_TRUE(client->Startup(1, 30, &socket, 1));
        ASSERT_TRUE(client->Connect("127.0.0.1", port, "", 0));
        bool greeted = false;
        support::waitUntil(  // the client polls
            [&] {
                while (Packet* packet = client->Receive()) {
                    // The greeting is recognised only by its first and sixth bytes (25 and 102);
                    // packets shorter than 6 bytes never match.
                    greeted = greeted || (packet->length >= 6 && packet->data[0] == 25 && packet->data[5] == 102);
                    client->DeallocatePacket(packet);
                }
                return greeted;
            },
            5s, 2ms);
        EXPECT_TRUE(greeted) << "a new connection receives the game type";
        EXPECT_TRUE(server.process.waitFor("New connection 127.0.0.1:", 10s));
        client->Shutdown(0);
        RakNetworkFactory::DestroyRakPeerInterface(client);

        server.process.type(word);
        // An empty optional means the process was still running after 10 s.
        const std::optional<int> status = server.process.waitExit(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
        EXPECT_NE(server.process.printed().find("Quitting.\n"), std::string::npos);
    }
}

// A second process started from a folder whose copy is already running must exit 0 without
// printing anything, while the first keeps running until told to quit.
TEST_F(ProcessTest, SecondCopyInTheSameFolderLeavesSilently) {
    ServerCopy& folder = copy("a");
    ASSERT_TRUE(folder.start());
    Process& first = folder.process;
    ASSERT_TRUE(first.waitFor(banner, 10s));
    Process& second = launch(folder);
    const std::optional<int> secondStatus = second.waitExit(10s);
    ASSERT_TRUE(secondStatus.has_value());
    EXPECT_EQ(*secondStatus, 0);
    EXPECT_EQ(second.printed(), "");
    first.type("quit");
    const std::optional<int> firstStatus = first.waitExit(10s);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_EQ(*firstStatus, 0);
}

// A UDP socket bound to a port the system picked, on every address.
udp::Socket boundSocket(unsigned short& port) {
    const udp::Socket socket = udp::open(udp::anyAddress());
    // The port stays 0 when the socket could not be opened or its local port could not be read;
    // the function then returns none.
    port = socket != udp::none ? udp::localPort(socket) : 0;
    return port != 0 ? socket : udp::none;
}

// A taken port is checked two ways. When another copy of the server holds it, the pool error line
// must appear; when a plain socket of this test holds it, that line must not.
TEST_F(ProcessTest, UsedPortFailsWithStatusOneAfterThePause) {
    for (bool byAnotherCopy : {true, false}) {
        SCOPED_TRACE(byAnotherCopy ? "another copy" : "another program");
        const std::string tag = byAnotherCopy ? "copy" : "program";
        unsigned short port = 0;
        udp::Socket holder = udp::none;
        if (byAnotherCopy) {
            ServerCopy& first = copy(tag + "-first");
            ASSERT_TRUE(first.start());
            ASSERT_TRUE(first.process.waitFor(banner, 10s));
            port = first.port;
            // This proves socketsOf counts a running server's sockets, so the zero count in the
            // range test means something.
            EXPECT_GT(support::socketsOf(first.process.pid()), 0);  // what socketsOf sees, below
        } else {
            holder = boundSocket(port);
            ASSERT_NE(holder, udp::none);
        }
        ServerCopy& folder = copy(tag);
        // The new copy is configured with the port that is already held.
        folder.configure(port);
        Process& server = launch(folder);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(server.waitFor("Server failed to start.  Terminating.\n", 10s));
        const std::optional<int> status = server.waitExit(15s);
        ASSERT_TRUE(status.has_value());
        // At least 4.5 s pass between launch and exit: a failed start pauses before it terminates.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4500));
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(server.printed().find("Server is now running"), std::string::npos);
        const std::string poolError = "Requested port: " + std::to_string(port) + " is already in use.";
        EXPECT_EQ(server.printed().find(poolError) != std::string::npos, byAnotherCopy) << server.printed();
        udp::close(holder);
    }
}

TEST_F(ProcessTest, PortOutsideTheRangeIsReportedAndNothingIsBound) {
    // These values lie above, at and below the allowed 1 to 65535 range. All are launched before
    // any is checked, so their pauses overlap.
    const int ports[] = {99999999, -1, 0, 65536};
    std::vector<Process*> started;
    for (int port : ports) {
        ServerCopy& folder = copy("port" + std::to_string(port));
        folder.configure(port);
        started.push_back(&launch(folder));
    }
    for (size_t i = 0; i < std::size(ports); ++i) {
        SCOPED_TRACE(ports[i]);
        Process& server = *started[i];
        ASSERT_TRUE(server.waitFor("Server failed to start.  Terminating.\n", 10s)) << server.printed();
        EXPECT_EQ(support::socketsOf(server.pid()), 0);  // still in its pause before the exit
        const std::optional<int> status = server.waitExit(15s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        const std::string line =
            "Invalid port " + std::to_string(ports[i]) + " in serverconfig.txt: the port must be 1 to 65535\n";
        const std::string& printed = server.printed();
        const size_t at = printed.find(line);
        EXPECT_NE(at, std::string::npos) << printed;
        // The search for a repeat starts one character past the first match.
        EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << "printed once";
        EXPECT_EQ(printed.find("Server is now running"), std::string::npos) << printed;
    }
    // No port lock was taken under any number.
    for (const auto& entry : fs::directory_iterator(root.path + "/locks"))
        EXPECT_EQ(entry.path().filename().string().find("_KST_SERVER_TO_LISTEN"), std::string::npos)
            << entry.path();
}

TEST_F(ProcessTest, WithoutConsoleInputTheServerKeepsRunning) {
    ServerCopy& server = copy("quiet");
    // The false argument gives this process input that is already at its end, which the check
    // below needs.
    ASSERT_TRUE(server.start(false));
    ASSERT_TRUE(server.process.waitFor(banner, 10s));
    // Standard input at its end must not read as "quit": a second on, it still runs.
    EXPECT_FALSE(server.process.waitExit(1s)) << server.process.printed();
}

// Connects a transport peer bound to `local` to the server on 127.0.0.1:`port`; the server's
// answer (ID_CONNECTION_REQUEST_ACCEPTED, ID_CONNECTION_BANNED, ...), 0 when none came.
int connectFrom(const char* local, unsigned short port) {
    RakPeerInterface* client = RakNetworkFactory::GetRakPeerInterface();
    SocketDescriptor socket(0, local);
    int answer = 0;
    // A failed Startup or Connect skips the wait, so the result is 0.
    if (client->Startup(1, 30, &socket, 1) && client->Connect("127.0.0.1", port, "", 0)) {
        support::waitUntil(  // the client polls
            [&] {
                while (Packet* packet = client->Receive()) {
                    // Only the first transport message below ID_USER_PACKET_ENUM counts; game
                    // records such as the greeting are ignored.
                    if (answer == 0 && packet->length > 0 && packet->data[0] < ID_USER_PACKET_ENUM)
                        answer = packet->data[0];
                    client->DeallocatePacket(packet);
                }
                return answer != 0;
            },
            5s, 2ms);
    }
    client->Shutdown(0);
    RakNetworkFactory::DestroyRakPeerInterface(client);
    return answer;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ProcessTest, BanFileKeepsConsoleBansAcrossRestartsUntilItsLineGoes) {
    // A ban file and an event log are configured, so bans persist and each ban is logged with
    // whether it was saved.
    ServerCopy& server = copy("bans", "clanserver = 1\n    ban_file = bans.txt\n    event_log = events.txt");
    const std::string bans = server.folder + "/bans.txt";
    ASSERT_TRUE(server.start());
    Process& first = server.process;
    ASSERT_TRUE(first.waitFor(banner, 10s)) << first.printed();
    first.type("ban");
    first.type("127.0.0.1");
    ASSERT_TRUE(first.waitFor("IP 127.0.0.1 added to ban list.\n", 10s)) << first.printed();
    first.type("ban");
    first.type("127.0.0.300");  // taken by the console, refused by the ban list
    ASSERT_TRUE(first.waitFor("IP 127.0.0.300 added to ban list.\n"
                              "IP 127.0.0.300 is no address pattern: not saved to the ban file\n",
                              10s))
        << first.printed();
    // Only the well-formed address reaches the file.
    EXPECT_EQ(readText(bans), "127.0.0.1\n");
    first.type("quit");
    ASSERT_TRUE(first.waitExit(10s).has_value());
    const std::string events = readText(server.folder + "/events.txt");
    EXPECT_NE(events.find(" ban address=\"127.0.0.1\" saved=1\n"), std::string::npos) << events;
    EXPECT_NE(events.find(" ban address=\"127.0.0.300\" saved=0\n"), std::string::npos) << events;

    std::ofstream(bans, std::ios::app) << "a bad line\n";
    // Restarting reuses server.process, so `first` and `second` name the same object, now holding
    // the new run.
    ASSERT_TRUE(server.start());
    Process& second = server.process;
    ASSERT_TRUE(second.waitFor(banner, 10s)) << second.printed();
    EXPECT_NE(second.printed().find("bans.txt line 2 is no address pattern, skipped: a bad line\n"), std::string::npos)
        << second.printed();
    // The ban comes back from the file alone, since nothing was typed in this run.
    EXPECT_EQ(connectFrom("127.0.0.1", server.port), ID_CONNECTION_BANNED);

    // Its line removed, a reset lifts the ban.
    std::ofstream(bans, std::ios::trunc) << "# none\n";
    // Completion of the reset is detected by a second "Clear everything", as the first was printed
    // at start-up.
    second.type("reset");
    ASSERT_TRUE(second.waitUntil(
        [](const std::string& text) {
            const size_t first = text.find("Clear everything\n");
            return first != std::string::npos && text.find("Clear everything\n", first + 1) != std::string::npos;
        },
        10s))
        << second.printed();
    // The file now holds only a comment line, so after the reset the same address is accepted.
    EXPECT_EQ(connectFrom("127.0.0.1", server.port), ID_CONNECTION_REQUEST_ACCEPTED);
    second.type("quit");
    EXPECT_TRUE(second.waitExit(10s).has_value());
}

// Folder names that the ANSI code page cannot spell, or spells alike (both Cyrillic names become
// "???????" there), keep each copy apart: all three run at once, each holding its own folder
// lock, answering on the port of its own serverconfig.txt and keeping its files in its folder.
TEST_F(ProcessTest, FolderNamesOutsideTheCodePageKeepEachCopyApart) {
    const char* const names[] = {"Корване/LAN", "Фрегаты/LAN", "Łukasz/LAN"};
    std::vector<ServerCopy*> servers;
    for (const char* name : names) {
        ServerCopy& server =
            copy(name, "clanserver = 1\n    event_log = events.log\n    status_file = status.json\n"
                       "    ban_file = bans.txt");
        // The invalid line is written before start, so each copy must report it from its own
        // folder's file.
        std::ofstream(platform::fileSystemPath(server.folder + "/bans.txt")) << "nonsense\n";
        ASSERT_TRUE(server.start()) << name << "\n" << server.process.printed();
        servers.push_back(&server);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ServerCopy& server = *servers[i];
        const std::string port = std::to_string(server.port);
        ASSERT_TRUE(server.process.running());
        EXPECT_NE(server.process.printed().find("\n...Listening port: " + port + " "), std::string::npos)
            << server.process.printed();
        EXPECT_EQ(connectFrom("127.0.0.1", server.port), ID_CONNECTION_REQUEST_ACCEPTED);
        EXPECT_NE(server.process.printed().find("bans.txt line 1 is no address pattern, skipped: nonsense\n"),
                  std::string::npos)
            << server.process.printed();
        const std::optional<std::string> status = support::readSharedFile(server.folder + "/status.json");
        ASSERT_TRUE(status.has_value());
        // The status file of each copy must name that copy's own port.
        EXPECT_NE(status->find("\"port\": " + port + ","), std::string::npos) << *status;
        const std::vector<std::string> events = support::fileLines(server.folder + "/events.log");
        ASSERT_FALSE(events.empty());
        // The first event line must be the start event carrying this copy's port.
        const std::optional<support::EventLine> start = support::parseEventLine(events.front());
        ASSERT_TRUE(start.has_value()) << events.front();
        EXPECT_EQ(start->word, "start");
        EXPECT_EQ(start->field("port"), port);
    }
    for (ServerCopy* server : servers) {
        server->process.type("quit");
        // Comparing the optional with 0 fails both when the process is still running and when it
        // exits with another status.
        EXPECT_EQ(server->process.waitExit(30s), 0) << server->process.printed();
    }
}

}  // namespace
