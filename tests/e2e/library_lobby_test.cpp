// The tidelink library, through its public header only, against real portwarden processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "client/tidelink.h"
#include "tests/support/server_copy.h"
#include "tests/support/udp_socket.h"
#include "tests/support/wait.h"

using support::ServerCopy;
using support::ServerRoot;
using namespace KSTMP;

namespace {

// getGame, isAccepted and command targets all take a FakeAddress, and building it the same way
// each time lets origin compare equal in the first test.
FakeAddress loopback(unsigned short port) { return FakeAddress(support::udp::loopback(), port); }

// A game's frame loop: update every manager, collect its log lines, until `done` or 8 s.
struct Frames {
    // Pointers to managers that live in each test; Frames does not own them.
    std::vector<RAROREzovedodidAdizora*> managers;
    std::vector<std::string> lines;  // of managers[0]

    // Every 2 ms, advances each manager by one 16 ms update and drains its messages, then asks
    // done; false if done never holds within 8 seconds.
    bool until(const std::function<bool()>& done) {
        return support::waitUntil(
            [&] {
                for (size_t i = 0; i < managers.size(); ++i) {
                    managers[i]->update(0.016f);
                    char line[511];
                    // Messages of managers other than the first are drained but dropped.
                    while (managers[i]->getMessage(line))
                        if (i == 0) lines.emplace_back(line);
                }
                return done();
            },
            std::chrono::seconds(8), std::chrono::milliseconds(2));
    }
    // Whole-line equality, so the expected text must carry the same trailing newline as the logged
    // line, as "MsgID: 102" followed by a newline does.
    bool logged(const std::string& text) const {
        for (const std::string& l : lines)
            if (l == text) return true;
        return false;
    }
};

void login(RAROREzovedodidAdizora& m, unsigned short port, const char* name, const char* password) {
    LogIn record;
    std::strcpy(record.userName, name);
    std::strcpy(record.password, password);
    // The host-and-port form of sendLogin; the verdict test also uses the FakeAddress form.
    m.sendLogin(&record, "127.0.0.1", port);
}

void join(RAROREzovedodidAdizora& m, unsigned short port, const char* name) {
    PlayerInfo player;
    std::strcpy(player.name, name);
    // joined is 1 and the target is the given server's loopback address.
    player.joined = 1;
    player.target = loopback(port);
    m.sendCmd(&player);
}

void notify(RAROREzovedodidAdizora& m, unsigned short port, int32_t code) {
    Notifier n;
    n.code = code;
    n.param = 0;
    n.target = loopback(port);
    m.sendCmd(&n);
}

// Scans the queue by index and casts only entries whose packet id is cmd_notifier, so no other
// command is read as a Notifier.
bool queued(RAROREzovedodidAdizora& m, int32_t code) {
    for (unsigned i = 0; i < m.getCmdCount(); ++i) {
        BaseCommand* r = m.getCmd(int(i));
        if (r->getPacketID() == cmd_notifier && static_cast<Notifier*>(r)->code == code) return true;
    }
    return false;
}

class LibraryLobby : public ::testing::Test {
protected:
    // Each test gets its own fixture and so a fresh root for its server copies.
    ServerRoot root{"pw-e2e"};
};

TEST_F(LibraryLobby, DiscoveryByAddressAndByLinkAndADisconnectedServerLeavesTheList) {
    // The second server's port is known once it listens; the first one's link names it.
    ServerCopy second(root.path, "second", PORTWARDEN_EXE, "    name = Second Sea\n    clanserver = 1\n");
    ASSERT_TRUE(second.start());
    ServerCopy first(root.path, "first", PORTWARDEN_EXE, "    name = First Sea\n    clanserver = 1\n",
                     "links\n{\n    neighbour = 127.0.0.1:" + std::to_string(second.port) + "\n}\n");
    ASSERT_TRUE(first.start());

    RAROREzovedodidAdizora game;
    // Each manager opens its connection before any addConnection or frame.
    game.openConnection();
    Frames frames{{&game}, {}};
    // Only the first server is named; the second is reached through its link.
    ASSERT_TRUE(game.addConnection("127.0.0.1", first.port));
    ASSERT_TRUE(frames.until([&] { return game.getGame(loopback(first.port)) != nullptr; }));
    EXPECT_TRUE(game.isGameListChanged());
    EXPECT_STREQ(game.getGame(loopback(first.port))->name, "First Sea");
    // gamesRead clears the changed flag, so the check after the second entry appears shows that
    // its arrival set it again.
    game.gamesRead();
    ASSERT_TRUE(frames.until([&] { return game.getGame(loopback(second.port)) != nullptr; }))
        << second.process.printed();
    EXPECT_TRUE(game.isGameListChanged());
    EXPECT_STREQ(game.getGame(loopback(second.port))->name, "Second Sea");
    EXPECT_EQ(game.getAllGames()->size(), 2u);
    EXPECT_NE(first.process.printed().find("Sending server links to: "), std::string::npos);
    // Asking again refreshes both entries and adds none.
    frames.lines.clear();
    game.askGameLists();
    ASSERT_TRUE(frames.until([&] { return frames.logged("MsgID: 102\n"); }));
    EXPECT_EQ(game.getAllGames()->size(), 2u);

    // The second server quits and disconnects its clients: its entry goes, the first stays.
    game.gamesRead();
    // quit is typed on the second server's console; the gamesRead just before lets the next check
    // see the removal as a new change.
    second.process.type("quit");
    ASSERT_TRUE(frames.until([&] { return game.getGame(loopback(second.port)) == nullptr; }));
    EXPECT_TRUE(game.isGameListChanged());
    ASSERT_EQ(game.getAllGames()->size(), 1u);
    EXPECT_TRUE(game.getAllGames()->front().origin == loopback(first.port));
    EXPECT_EQ(game.getCmdCount(), 0u);  // announcements, links and phases never reach the queue
}

TEST_F(LibraryLobby, VerdictsAreKeptPerServerInBothForms) {
    ServerCopy locked(root.path, "locked", PORTWARDEN_EXE, "    password = Secret\n    clanserver = 1\n");
    ServerCopy open(root.path, "open", PORTWARDEN_EXE, "    clanserver = 1\n");
    ASSERT_TRUE(locked.start());
    ASSERT_TRUE(open.start());
    RAROREzovedodidAdizora game;
    game.openConnection();
    Frames frames{{&game}, {}};
    // Their results are not asserted; the wait below for two entries covers both.
    game.addConnection("127.0.0.1", locked.port);
    game.addConnection("127.0.0.1", open.port);
    ASSERT_TRUE(frames.until([&] { return game.getAllGames()->size() == 2; }));

    // This password differs from Secret only in case; its verdict is expected as 3 while the
    // host-and-port form stays false.
    login(game, locked.port, "captain", "secret");
    // The open server's verdict is expected as 1 whatever password is sent.
    login(game, open.port, "captain", "anything");
    ASSERT_TRUE(frames.until([&] { return game.isAccepted(loopback(locked.port)) && game.isAccepted(loopback(open.port)); }));
    EXPECT_EQ(game.isAccepted(loopback(locked.port)), 3);
    EXPECT_FALSE(game.isAccepted("127.0.0.1", locked.port));
    EXPECT_EQ(game.isAccepted(loopback(open.port)), 1);  // admitted, yet not "accepted"
    EXPECT_FALSE(game.isAccepted("127.0.0.1", open.port));

    // A new login by game key marks the verdict pending, then the right password is accepted.
    LogIn right;
    std::strcpy(right.userName, "captain");
    std::strcpy(right.password, "Secret");
    game.sendLogin(&right, loopback(locked.port));
    // Checked before any frame runs: sending by game key sets the verdict back to 0 at once.
    EXPECT_EQ(game.isAccepted(loopback(locked.port)), 0);
    ASSERT_TRUE(frames.until([&] { return game.isAccepted("127.0.0.1", locked.port); }));
    // After the right password the verdict is 2 and the string form true, while the open server's
    // entry keeps its own 1.
    EXPECT_EQ(game.isAccepted(loopback(locked.port)), 2);
    EXPECT_EQ(game.isAccepted(loopback(open.port)), 1);
    // The locked server's console holds both the case-mismatched attempt and the right one.
    EXPECT_NE(locked.process.printed().find("declined\n"), std::string::npos);
    EXPECT_NE(locked.process.printed().find("accepted\n"), std::string::npos);
    // clearAccepted resets the locked server's verdict to 0.
    game.clearAccepted();
    EXPECT_EQ(game.isAccepted(loopback(locked.port)), 0);
}

TEST_F(LibraryLobby, ReservationsPongPhasesAndTheQueue) {
    ServerCopy server(root.path, "lobby", PORTWARDEN_EXE,
                      "    clanserver = 1\n    game_type = 0\n    wait_for_others_length = 1\n    max_players = 4\n"
                      "    max_ships_per_player = 2\n",
                      "links\n{\n    elsewhere = 127.0.0.1:9\n}\n");
    ASSERT_TRUE(server.start());
    const unsigned short port = server.port;
    RAROREzovedodidAdizora first, second;
    first.openConnection();
    second.openConnection();
    Frames frames{{&first, &second}, {}};
    first.addConnection("127.0.0.1", port);
    second.addConnection("127.0.0.1", port);
    ASSERT_TRUE(frames.until([&] { return first.getGame(loopback(port)) && second.getGame(loopback(port)); }));
    login(first, port, "first", "");
    login(second, port, "second", "");
    // Both verdicts are expected as 1, as for the open server above.
    ASSERT_TRUE(frames.until([&] { return first.isAccepted(loopback(port)) == 1 && second.isAccepted(loopback(port)) == 1; }));
    join(first, port, "first");
    // Waiting for the team notifier before the second join fixes how first's queue starts, as
    // checked below.
    ASSERT_TRUE(frames.until([&] { return queued(first, ntf_team_id); }));
    join(second, port, "second");

    // A slot request is answered by a GameType, which updates the entry and is not queued.
    SlotInfo slot;
    slot.playerSlots = 1;
    slot.target = loopback(port);
    first.sendCmd(&slot);
    // yourReservedSlots is this manager's own count and reservedSlots the entry's total, both 1
    // after a single request.
    ASSERT_TRUE(frames.until([&] { return first.getGame(loopback(port))->yourReservedSlots == 1; }));
    EXPECT_EQ(first.getGame(loopback(port))->reservedSlots, 1);
    // The other player's reservation shows in the pong; the changed count re-asks the game modes.
    second.sendCmd(&slot);
    ASSERT_TRUE(frames.until([&] { return second.getGame(loopback(port))->yourReservedSlots == 1; }));
    // gamesRead and the cleared lines tie the changed flag and the two notifier lines below to
    // this ping.
    first.gamesRead();
    frames.lines.clear();
    first.pingServers();
    ASSERT_TRUE(frames.until([&] { return first.getGame(loopback(port))->reservedSlots == 2; }));
    EXPECT_TRUE(frames.logged("MP: send notifier: 32 wtih param 0"));
    EXPECT_TRUE(frames.logged("MP: send notifier: 19 wtih param 0"));
    EXPECT_TRUE(first.isGameListChanged());
    // With both reservations the total is 2 while first's own count stays 1.
    EXPECT_EQ(first.getGame(loopback(port))->yourReservedSlots, 1);

    // Bookkeeping answers: SlotInfo, ConnectionStatus, GameType, ServerLink; none is queued.
    for (int32_t code : {ntf_slot_query, ntf_phase_request, ntf_game_modes_request, ntf_server_links_request})
        notify(first, port, code);
    ASSERT_TRUE(frames.until([&] {
        return frames.logged("MsgID: 98\n") && frames.logged("MsgID: 99\n") && frames.logged("MsgID: 102\n") &&
               frames.logged("MsgID: 103\n");
    }));

    // Everything queued so far, in arrival order, stays put while more arrives.
    std::vector<BaseCommand*> held;
    // copies keeps r->size bytes of each queued command, so later checks can show the entries were
    // not rewritten in place.
    std::vector<std::vector<unsigned char>> copies;
    for (unsigned i = 0; i < first.getCmdCount(); ++i) {
        BaseCommand* r = first.getCmd(int(i));
        held.push_back(r);
        copies.emplace_back(reinterpret_cast<unsigned char*>(r), reinterpret_cast<unsigned char*>(r) + r->size);
    }
    std::vector<int> ids;
    for (BaseCommand* r : held) {
        const int id = r->getPacketID();
        EXPECT_TRUE(id != cmd_slot_info && id != cmd_game_type && id != cmd_server_link && id != cmd_connection_status) << id;
        // A notifier is recorded as 1000 plus its code and never merged; a packet id equal to the
        // previous entry is dropped, so two player infos in a row count as one.
        if (id == cmd_notifier) ids.push_back(1000 + static_cast<Notifier*>(r)->code);
        else if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    // Login verdict, then the player list and the team given, then the pong.
    const std::vector<int> start = {1000 + ntf_login_result, cmd_player_info, 1000 + ntf_team_id, cmd_player_info};
    ASSERT_GE(ids.size(), start.size());
    // Only the first four entries must match exactly; the pong may appear anywhere in the list.
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 4), start);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1000 + ntf_pong), ids.end());

    // Both ready: the countdown runs and phase 2 reaches the entry from ConnectionStatus alone.
    notify(first, port, ntf_ready_to_init);
    notify(second, port, ntf_ready_to_init);
    // second sends the chat after both ready notices; the wait below ends once it is the last
    // command in first's queue.
    Chat chat;
    chat.message[0] = u'A';
    chat.target = loopback(port);
    second.sendCmd(&chat);
    ASSERT_TRUE(frames.until([&] { return first.getGame(loopback(port))->phase == 2; })) << server.process.printed();
    ASSERT_TRUE(frames.until([&] { return first.getCmd(int(first.getCmdCount()) - 1)->getPacketID() == cmd_chat; }));
    EXPECT_GT(first.getCmdCount(), held.size());
    // Same pointers and same bytes: new arrivals are appended without moving or changing what was
    // already queued.
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(first.getCmd(int(i)), held[i]);
        EXPECT_EQ(std::memcmp(held[i], copies[i].data(), copies[i].size()), 0) << i;
    }
    for (unsigned i = 0; i < first.getCmdCount(); ++i)
        EXPECT_NE(first.getCmd(int(i))->getPacketID(), cmd_connection_status);
    // clearCache empties the queue, and getCmd on an empty queue returns nullptr.
    first.clearCache();
    EXPECT_EQ(first.getCmdCount(), 0u);
    EXPECT_EQ(first.getCmd(0), nullptr);
}

}  // namespace
