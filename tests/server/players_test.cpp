// Players, teams, slot reservations and removal.
#include <algorithm>

#include "protocol/text.h"
#include "server/config/server_globals.h"
#include "server/core/server_process.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

// Helpers to request slots and to find departure entries in a client's inbox.
class PlayersTest : public ServerTest {
protected:
    // Sends one slot request and waits for its game-type answer.
    KSTMP::GameType requestSlots(Client& client, int want) {
        // Cleared so the single game-type record awaited is this request's answer.
        client.clear();
        KSTMP::SlotInfo request;
        request.playerSlots = static_cast<int8_t>(want);
        client.send(request);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(pumpUntil([&] { return client.count(KSTMP::cmd_game_type) == 1; }));
        return client.records(KSTMP::cmd_game_type).front().as<KSTMP::GameType>();
    }
    // Whether `client` received the entry of the player at `gone` with joined 0.
    static bool toldGone(const Client& client, const SystemAddress& gone) {
        // Searches every PlayerInfo record received, so a departure entry counts wherever it
        // arrived.
        const std::vector<KSTMP::PlayerInfo> entries = client.records<KSTMP::PlayerInfo>();
        return std::any_of(entries.begin(), entries.end(), [&](const KSTMP::PlayerInfo& info) {
            return info.joined == 0 && info.address.toSystemAddress() == gone;
        });
    }
};

// Teams follow join order as i % 2. Each registration sends the whole list to everyone, so p0
// receives 1+2+3+4 = 10 entries across the four joins.
TEST_F(PlayersTest, TeamsAlternateAndTheListGoesToEveryone) {
    startServer();
    std::vector<Client*> joined;
    for (int i = 0; i < 4; ++i) {
        joined.push_back(&join("p" + std::to_string(i)));
        EXPECT_EQ(+joined.back()->notices(KSTMP::ntf_team_id).front().param, i % 2) << "player " << i;
    }
    // The last registration sent every entry to every player.
    ASSERT_TRUE(pumpUntil([&] { return joined[0]->count(KSTMP::cmd_player_info) >= 1 + 2 + 3 + 4; }));
    ASSERT_EQ(players().size(), 4u);
    // Each stored entry's own address matches its map key.
    for (const auto& [address, info] : players())
        EXPECT_EQ(info.address.toSystemAddress(), address);

    // A player that re-sends its entry with another team keeps that team.
    KSTMP::PlayerInfo again;
    protocol::writeText(again.name, "p0");
    again.team = 1;
    joined[0]->send(again);
    ASSERT_TRUE(pumpUntil([&] { return players().at(joined[0]->address()).team == 1; }));
}

// 6 players × 2 ships gives 12 slots. Each request moves the held count by one toward want: from
// 0, want 3 gives 1, then 2, then stays at 2, the per-player limit. A want equal to held changes
// nothing and prints nothing, and want 0 steps down one at a time. Free is always 12 minus held.
TEST_F(PlayersTest, SlotsMoveOneAtATimeWithinTheLimits) {
    startServer("max_players = 6\nmax_ships_per_player = 2");
    Client& client = join("a");
    const std::string who = client.address().ToString(true);
    console();
    struct Step {
        int want;
        int held;
        int free;
        const char* line;  // printed, or empty
    } steps[] = {
        {3, 1, 11, " has currently reserved 1 slots of 1 leaving 11 as free\n"},
        {3, 2, 10, " has currently reserved 2 slots of 2 leaving 10 as free\n"},
        {3, 2, 10, " has currently reserved 2 slots of 2 leaving 10 as free\n"},  // at the limit
        {2, 2, 10, ""},                                                            // as held: silent
        {0, 1, 11, " has currently reserved 1 slots of 1 leaving 11 as free\n"},
        {0, 0, 12, " has currently reserved 0 slots of 0 leaving 12 as free\n"},
        {0, 0, 12, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.want);
        const KSTMP::GameType answer = requestSlots(client, step.want);
        EXPECT_EQ(+answer.yourReservedSlots, step.held);
        EXPECT_EQ(+answer.reservedSlots, step.held);
        EXPECT_EQ(+answer.freeSlots, step.free);
        const std::string text = console();
        if (*step.line) {
            EXPECT_NE(text.find(who + step.line), std::string::npos) << text;
            EXPECT_EQ(occurrences(text, "has currently reserved"), 1) << text;
        } else {
            EXPECT_EQ(occurrences(text, "has currently reserved"), 0) << text;
        }
    }

    client.clear();
    // A slot query is answered with SlotInfo and logged as an info check, without changing
    // anything.
    client.notify(KSTMP::ntf_slot_query);
    ASSERT_TRUE(pumpUntil([&] { return client.count(KSTMP::cmd_slot_info) == 1; }));
    const KSTMP::SlotInfo info = client.records(KSTMP::cmd_slot_info).front().as<KSTMP::SlotInfo>();
    EXPECT_EQ(+info.playerSlots, 0);
    EXPECT_EQ(+info.reservedSlots, 0);
    EXPECT_EQ(+info.freeSlots, 12);
    EXPECT_NE(console().find("Received info check from: " + who + "\n"), std::string::npos);
}

TEST_F(PlayersTest, NoSlotIsTakenWhenNoneIsFree) {
    // 1 player × 3 ships gives 3 slots. Each request for 3 takes one, so free goes 2, 1, 0.
    startServer("max_players = 1\nmax_ships_per_player = 3");
    Client& a = join("a");
    EXPECT_EQ(requestSlots(a, 3).freeSlots, 2);
    EXPECT_EQ(requestSlots(a, 3).freeSlots, 1);
    EXPECT_EQ(requestSlots(a, 3).freeSlots, 0);
    // Not a player: its slot request is dropped unanswered and takes nothing.
    Client& b = connect();
    console();
    KSTMP::SlotInfo request;
    request.playerSlots = 1;
    b.send(request);
    std::string seen;
    ASSERT_TRUE(pumpUntil([&] { return (seen += console()).find(" has not logged in; SlotInfo dropped\n") != std::string::npos; }))
        << seen;
    settle(20);
    // Every connected client receives one game-type record on connecting, so the dropped request
    // added none.
    EXPECT_EQ(b.count(KSTMP::cmd_game_type), 1u) << "only the greeting";
    EXPECT_EQ(reservationCount(b.address()), 0);
    EXPECT_EQ(freeSlots(), 0);
}

TEST_F(PlayersTest, DisconnectRemovesEveryTraceAndTellsTheOthers) {
    // 4 × 2 gives 8 slots; a holds 2, leaving 6. On disconnect the lines must appear in this
    // order, all 8 slots must be free again, and b must be told a has gone.
    startServer("max_players = 4\nmax_ships_per_player = 2");
    Client& a = join("a");
    Client& b = join("b");
    const SystemAddress gone = a.address();
    requestSlots(a, 2);
    requestSlots(a, 2);
    a.notify(KSTMP::ntf_ready_to_init);
    ASSERT_TRUE(pumpUntil([&] { return players().at(gone).readyToInit == 1; }));
    ASSERT_EQ(freeSlots(), 6);
    console();
    b.clear();
    // b.server() is the server's address, the same for every client.
    a.peer().CloseConnection(b.server(), true);
    ASSERT_TRUE(pumpUntil([&] { return players().size() == 1; }));
    settle(20);
    const std::string who = gone.ToString(true);
    EXPECT_NE(console().find("Connection was disconnected " + who + "\nRemoving reservations for player with address " +
                             who + "\nRemoving player with address " + who + "\nRemoving ready status for " + who +
                             "\n"),
              std::string::npos);
    EXPECT_EQ(freeSlots(), 8);
    EXPECT_EQ(totalReservedSlots(), 0);
    EXPECT_TRUE(toldGone(b, gone)) << "the others receive the entry with joined 0";
}

// A game that dies without a word and starts again on its port is let in at once: the new
// connection replaces the dead one, whose player is removed as on a lost connection.
TEST_F(PlayersTest, GameStartedAgainOnItsPortReplacesItsOldPlayer) {
    // With max_players 2 the server is full, so the new login succeeds only if the dead player's
    // place was freed.
    startServer("max_players = 2");
    Client& old = join("old");
    Client& other = join("other");
    const SystemAddress at = old.address();
    // The game dies: its transport ends without a word to the server.
    old.peer().CloseConnection(old.server(), false);
    drop(old);
    console();
    other.clear();
    // Well inside the transport's time-out: only the replacement lets the new connection in.
    Client& again = addClient(at.port);
    ASSERT_TRUE(pumpUntil([&] { return again.connected() && again.count(KSTMP::cmd_game_type) > 0; }));
    ASSERT_EQ(again.address(), at);
    const std::string who = at.ToString(true);
    const std::string lines = console();
    const size_t lost = lines.find("Connection lost: " + who + "\nRemoving player with address " + who + "\n");
    ASSERT_NE(lost, std::string::npos) << lines;
    // The old player is removed before the new connection is reported.
    EXPECT_GT(lines.find("New connection " + who + "\n"), lost);
    EXPECT_EQ(players().size(), 1u);
    const int verdict = logIn(again, "again");
    EXPECT_TRUE(verdict == 1 || verdict == 2) << "the full server has the dead player's place: verdict " << verdict;
    KSTMP::PlayerInfo info;
    protocol::writeText(info.name, "again");
    again.send(info);
    ASSERT_TRUE(pumpUntil([&] { return !again.notices(KSTMP::ntf_team_id).empty(); }));
    EXPECT_EQ(players().size(), 2u);
    EXPECT_TRUE(toldGone(other, at)) << "the others receive the old entry with joined 0";
}

// A player leaves by sending an entry with joined 0, and the last one out always clears the server
// back to the lobby. The server stops only when it is not a clan server and the phase was in game
// or quit.
TEST_F(PlayersTest, LastPlayerLeavingClearsAndStopsAStartedNonClanServer) {
    struct Row {
        int phase;
        int clan;
        bool keepsRunning;
    } rows[] = {{phase_in_game, 0, false}, {phase_quit, 0, false}, {phase_in_game, 1, true},
                {phase_reservations, 0, true}, {phase_initialize, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "phase " << row.phase << " clan " << row.clan);
        startServer("clanserver = " + std::to_string(row.clan));
        Client& a = join("a");
        set_phase(row.phase);
        console();
        KSTMP::PlayerInfo leave;
        leave.joined = 0;
        a.send(leave);
        ASSERT_TRUE(pumpUntil([&] { return players().empty(); }));
        EXPECT_NE(console().find("Clear everything\n"), std::string::npos);
        EXPECT_EQ(serverRunning, row.keepsRunning);
        EXPECT_EQ(currentPhase(), phase_reservations);
        // Clients are dropped and the server stopped, so the next row's startServer begins fresh.
        clients.clear();
        stop();
    }
}

TEST_F(PlayersTest, TotalSlotsAreClampedTo127) {
    // 100 × 2 gives 200 slots. This is clamped to 127 with one printed line, and a newly connected
    // client's greeting reports 127 free.
    startServer("max_players = 100\nmax_ships_per_player = 2");
    EXPECT_EQ(occurrences(console(), "Ship slots limited to 127 (configured 200)\n"), 1);
    EXPECT_EQ(freeSlots(), 127);
    Client& client = connect();
    EXPECT_EQ(+client.records(KSTMP::cmd_game_type).front().as<KSTMP::GameType>().freeSlots, 127);
}

}  // namespace
