// End of a battle with a real server and real client peers on loopback.
#include <gtest/gtest.h>

#include "server/config/server_settings.h"
#include "server/session/buoys.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"
#include "tests/support/server_test.h"

namespace {

using namespace support;
using Server = BattleServer;
using KSTMP::ShipInfo;

// A team holds the one buoy for some seconds of phase 4.
struct Hold {
    int team;
    int seconds;
};

// Buoy file text with a single buoy, b0 of type 1, which the holds capture as buoy 0.
const char* oneBuoy = "b0\n{\nType = 1\n}\n";

struct Row {
    const char* what;
    // A value with no end rule, such as -1 in the last row, keeps the battle in phase_in_game with
    // no result, even with ships lost and time up.
    int gameType;
    int team0Ships, team1Ships;       // player a holds team 0's ships, player b team 1's
    std::vector<int> lostBeforePlay;  // ship indices lost in phase 3
    std::vector<int> lost;            // ship indices lost in phase 4
    bool timeUp;
    std::vector<Hold> holds;          // with the one buoy, which scores a point per second held
    std::map<int8_t, float> scores;   // the team scores the holds give
    bool ends;
    bool result;  // a game result is broadcast
    // Team in the result notice's param, -1 for a draw; with a result, each ship of that team is
    // expected to carry winner 1.
    int winner;
};

TEST(EndRules, ByGameType) {
    // Worked cases: 3 ships against 2 at time up gives team 0, and 2 against 2 gives -1; holds of
    // 3 and 12 seconds give team 1, while 12 each gives team 0; losing both teams' last ships in
    // phase 3 gives team 1.
    const Row rows[] = {
        {"last ship floating, two of three sunk", 0, 2, 1, {}, {0, 2}, false, {}, {}, true, false, 0},
        {"team game won by sinking", 1, 2, 1, {}, {2}, false, {}, {}, true, true, 0},
        {"team game won by time, 3 against 2", 4, 3, 2, {}, {}, true, {}, {}, true, true, 0},
        {"team game drawn, 2 against 2", 3, 2, 2, {}, {}, true, {}, {}, true, true, -1},
        {"last ships of both teams in one pass", 1, 1, 1, {0, 1}, {}, false, {}, {}, true, true, 1},
        {"domination by score", 2, 1, 1, {}, {}, true, {{0, 3}, {1, 12}}, {{0, 3.0f}, {1, 12.0f}}, true, true, 1},
        {"domination with equal scores", 2, 1, 1, {}, {}, true, {{1, 12}, {0, 12}}, {{0, 12.0f}, {1, 12.0f}}, true, true, 0},
        {"domination without buoys or scores", 2, 1, 1, {}, {}, true, {}, {}, true, true, -1},
        {"no end rule", -1, 1, 1, {}, {0, 1}, true, {}, {}, false, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The buoy file is passed only to rows with holds, so the other domination rows play
        // without buoys.
        Server s(ServerFiles("game_type = " + std::to_string(row.gameType) + "\n", row.holds.empty() ? "" : oneBuoy));
        Client &a = s.connect(), &b = s.connect();
        a.join(row.team0Ships);
        b.join(row.team1Ships);
        s.pump();
        // Both ready_to_init notices plus a clock step just past two seconds are what the wait
        // below expects to bring phase_initialize.
        for (Client* c : {&a, &b}) c->notify(KSTMP::ntf_ready_to_init);
        s.pump(20);
        s.advance(2001);
        ASSERT_TRUE(s.pumpUntil([] { return currentPhase() == phase_initialize; }));
        // Ships get indices in registration order, a's ships first and then b's, all of class 6.
        for (int i = 0; i < row.team0Ships; ++i) ASSERT_TRUE(s.registerShip(a, i, 0, 6));
        for (int i = 0; i < row.team1Ships; ++i) ASSERT_TRUE(s.registerShip(b, i, 1, 6));
        const size_t ships = static_cast<size_t>(row.team0Ships + row.team1Ships);
        // Every client must hold a ShipInfo for each ship before readiness to spawn is sent.
        ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() == ships && b.count<ShipInfo>() == ships; }));
        for (Client* c : {&a, &b}) c->notify(KSTMP::ntf_ready_to_spawn);
        ASSERT_TRUE(s.pumpUntil([] { return currentPhase() == phase_spawn; }));
        // Losses sent during phase_spawn; when ships 0 and 1 go together the phase may leave
        // phase_spawn straight for the end, hence the inequality in the next wait.
        for (int i : row.lostBeforePlay) a.notify(KSTMP::ntf_ship_lost_a, i);
        s.pump(10);
        for (Client* c : {&a, &b}) c->notify(KSTMP::ntf_ready_to_play);
        ASSERT_TRUE(s.pumpUntil([] { return currentPhase() != phase_spawn; }));
        s.pump(5);
        // The phase is checked before each loss, so a rule that ends the battle one loss too early
        // fails here.
        for (int i : row.lost) {
            EXPECT_EQ(currentPhase(), phase_in_game);
            b.notify(KSTMP::ntf_ship_lost_b, i);
            s.pump(10);
        }
        for (const Hold& hold : row.holds) {
            KSTMP::BuoyInfo capture;
            capture.buoyId = 0;
            capture.team = static_cast<int8_t>(hold.team);
            // The capturing ship's index is set to the team number, which names the right ship
            // only because the hold rows register one ship per team.
            capture.ship = static_cast<int8_t>(hold.team);
            (hold.team == 0 ? a : b).send(capture);
            ASSERT_TRUE(s.pumpUntil([&] { return buoyList()[0].team == hold.team; }));
            // Each step of 1001 ms counts one held second; a later hold takes the buoy from the
            // earlier team, whose score stays.
            for (int second = 0; second < hold.seconds; ++second) s.advance(1001);
        }
        ASSERT_EQ(teamScores(), row.scores);
        if (row.timeUp) {
            // One second left and a step just past it run the clock out.
            setTimeLeftSeconds(1);
            s.advance(1001);
            s.pump(5);
        }
        s.pump(10);
        EXPECT_EQ(currentPhase(), row.ends ? phase_game_over : phase_in_game);
        for (Client* c : {&a, &b}) {
            const auto results = c->notices(KSTMP::ntf_game_result);
            ASSERT_EQ(results.size(), row.result ? 1u : 0u);
            if (row.result) {
                EXPECT_EQ(results[0].param, row.winner);
            }
            if (row.ends) {
                EXPECT_EQ(c->phases().back(), static_cast<uint32_t>(phase_game_over));
            }
        }
        if (!row.result) continue;
        for (const auto& ship : shipRegistry()) {
            // The + promotes the int8_t fields so they compare and print as numbers; a draw marks
            // no ship as winner.
            EXPECT_EQ(+ship.winner, row.winner >= 0 && ship.team == row.winner ? 1 : 0) << int(ship.shipIndex);
            // The team size counts every registered ship of the team, lost ones included.
            EXPECT_EQ(+ship.teamSizeAtEnd, ship.team == 0 ? row.team0Ships : row.team1Ships);
        }
    }
}

TEST(EndRules, GameOverPauseSilentQuitPhaseAndRematch) {
    // Three files: settings, buoys and the team 0 start list; b0 has a Time of -5, yet after the
    // rematch both buoys come back unowned and paused.
    Server s({"game_type = 2\n", "b0\n{\nType = 1\nTime = -5\n}\nb1\n{\nType = 1\n}\n",
              "team0\n{\n0 = 1,0,2\n}\n"});
    Client &a = s.connect(), &b = s.connect();
    a.join(1);
    b.join(1);
    s.pump();
    startBattle(s, [&] {
        s.registerShip(a, 0, 0, 6, KSTMP::VC3(50, 0, 50));
        s.registerShip(b, 0, 1, 6);
    });
    // The start list, not the sent (50, 0, 50), gives ship 0 its x of 1.
    ASSERT_EQ(+findShip(0)->position.x, 1);
    KSTMP::BuoyInfo capture;
    capture.buoyId = 0;
    capture.team = 0;
    capture.ship = 0;
    a.send(capture);
    ASSERT_TRUE(s.pumpUntil([] { return buoyList()[0].team == 0; }));
    // Two held seconds, then time up, give the domination win to team 0.
    s.advance(1001);
    s.advance(1001);
    setTimeLeftSeconds(1);
    s.advance(1001);
    s.pump(5);
    ASSERT_EQ(currentPhase(), phase_game_over);
    ASSERT_TRUE(s.pumpUntil([&] { return b.notices(KSTMP::ntf_game_result).size() == 1; }));
    EXPECT_EQ(+b.notices(KSTMP::ntf_game_result)[0].param, 0);

    // Count of phase changes b has seen, used to show the quit phase is not announced.
    const size_t announced = b.phases().size();
    testing::internal::CaptureStdout();
    // The game-over pause ends after 10000 ms: 9999 keeps phase_game_over, one more gives
    // phase_quit.
    s.advance(9999);
    s.pump(5);
    EXPECT_EQ(currentPhase(), phase_game_over);
    s.advance(1);
    s.pump(5);
    EXPECT_EQ(currentPhase(), phase_quit);
    EXPECT_EQ(b.phases().size(), announced);  // silent
    // phase_quit lasts 100 ms; then the reset brings both clients to phase 0.
    s.advance(99);
    s.pump(5);
    EXPECT_EQ(currentPhase(), phase_quit);
    s.advance(1);
    ASSERT_TRUE(s.pumpUntil([&] { return a.phases().back() == 0 && b.phases().back() == 0; }));
    const std::string out = testing::internal::GetCapturedStdout();
    // The message is matched exactly as printed, spelling included.
    EXPECT_NE(+out.find("Reseting the server for a new game\n"), std::string::npos) << out;
    EXPECT_EQ(currentPhase(), phase_reservations);
    // Players and their reservations survive the reset; ships and team scores do not.
    EXPECT_EQ(players().size(), 2u);
    EXPECT_EQ(reservationCount(a.address()), 1);
    EXPECT_TRUE(shipRegistry().empty());
    EXPECT_TRUE(teamScores().empty());

    // The rematch has the configured buoys and start positions again.
    a.clear();
    // a's records are cleared first, so the counts show only what the rematch sends.
    a.notify(KSTMP::ntf_buoys_request);
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<KSTMP::BuoyInfo>() == 2; }));
    for (const auto& buoy : a.records<KSTMP::BuoyInfo>()) {
        EXPECT_EQ(+buoy.team, -1);
        EXPECT_EQ(+buoy.paused, 1);
    }
    EXPECT_EQ(a.count<KSTMP::TeamScore>(), 0u);
    // A ship sent without joining again still takes the start list position (1, 2) instead of its
    // own (50, 0, 50).
    a.sendShip(0, 0, 6, KSTMP::VC3(50, 0, 50));
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() >= 1; }));
    EXPECT_EQ(+a.records<ShipInfo>().back().position.x, 1);
    EXPECT_EQ(+a.records<ShipInfo>().back().position.z, 2);
}

}  // namespace
