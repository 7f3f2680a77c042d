// Domination buoys and team scores with a real server and real client peers on loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "server/config/server_settings.h"
#include "server/session/buoys.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"
#include "tests/support/server_test.h"

namespace {

using namespace support;
using Server = BattleServer;
using KSTMP::BuoyInfo;
using KSTMP::TeamScore;

// Plain substring test, used on the captured standard output.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Buoy 0 has a position, a timer of -60 and an effect range of 30. Buoy 1 sets only a type and a
// timer.
const char* twoBuoys = "b0\n{\nType = 1\nPosition = 10,0,20\nTime = -60\nEffectRange = 30\n}\n"
                       "b1\n{\nType = 2\nTime = -60\n}\n";

// Two players (teams 0 and 1) with one ship each, in phase 4 of a domination battle.
struct Domination {
    // `s` is declared before `a` and `b` and is therefore built first. This is required because
    // both clients are initialised from s.connect().
    Server s;
    Client& a;
    Client& b;
    explicit Domination(const char* buoyFile = twoBuoys)
        : s({"game_type = 2\n", buoyFile, ""}), a(s.connect()), b(s.connect()) {
        a.join(1);
        b.join(1);
        s.pump();
        startBattle(s, [&] {
            s.registerShip(a, 0, 0, 6);
            s.registerShip(b, 0, 1, 6);
        });
    }
    // Sends a capture claim from the client's side; only the server's broadcasts show whether it
    // took effect.
    void capture(Client& who, int buoy, int ship, int team) {
        BuoyInfo report;
        report.buoyId = static_cast<int8_t>(buoy);
        report.ship = static_cast<int8_t>(ship);
        report.team = static_cast<int8_t>(team);
        who.send(report);
    }
    // The last broadcast of buoy `id` that a client received.
    static BuoyInfo last(const Client& c, int id) {
        BuoyInfo found;
        for (const auto& r : c.records<BuoyInfo>())
            if (r.buoyId == id) found = r;
        return found;
    }
};

// A new holder makes the server broadcast both buoys to every client. The captured buoy shows
// changed 1 and the other shows paused 1. The server's own `changed` flag is cleared again
// afterwards.
TEST(Buoys, CaptureScoresUntilReleaseAndIsBroadcast) {
    Domination d;
    ASSERT_EQ(currentPhase(), phase_in_game);
    testing::internal::CaptureStdout();
    d.capture(d.b, 0, 1, 1);
    ASSERT_TRUE(d.s.pumpUntil([&] { return d.a.count<BuoyInfo>() == 2 && d.b.count<BuoyInfo>() == 2; }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "Buy ID: 0 was captured by ship 1 from team 1.\nSending buoys to all...\n")) << out;
    for (Client* c : {&d.a, &d.b}) {
        const BuoyInfo b0 = Domination::last(*c, 0);
        EXPECT_EQ(+b0.team, 1);
        EXPECT_EQ(+b0.ship, 1);
        EXPECT_EQ(+b0.changed, 1);
        EXPECT_EQ(+b0.paused, 0);
        EXPECT_EQ(+b0.timer, -60);
        EXPECT_EQ(+b0.position.z, 20);
        EXPECT_EQ(+b0.effectRange, 30);
        EXPECT_EQ(+b0.nextType, -1);
        EXPECT_EQ(+Domination::last(*c, 1).paused, 1);
    }
    EXPECT_EQ(+buoyList()[0].changed, 0);
    // The same holder again: printed, nothing sent.
    testing::internal::CaptureStdout();
    d.capture(d.b, 0, 1, 1);
    d.s.pump();
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Buy ID: 0 was captured by ship 1 from team 1.\n"));
    EXPECT_EQ(d.a.count<BuoyInfo>(), 2u);

    testing::internal::CaptureStdout();
    // Each advance of just over a second gives the holding team one point, so 59 of them give team
    // 1 59 points.
    for (int second = 1; second < 60; ++second) d.s.advance(1001);
    EXPECT_EQ(teamScores().at(1), 59.0f);
    EXPECT_EQ(+buoyList()[0].team, 1);
    d.a.clear();
    // The 60th second scores the last point and releases the buoy: team and ship go to -1, the
    // timer returns to -60, and a TeamScore is broadcast. Team 0 never gets a score entry.
    d.s.advance(1001);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "Buy ID: 0 reached zero.\nSending buoys to all...\n")) << out;
    EXPECT_EQ(teamScores().at(1), 60.0f);
    EXPECT_EQ(teamScores().count(0), 0u);
    ASSERT_TRUE(d.s.pumpUntil([&] { return d.a.count<TeamScore>() >= 1 && d.a.count<BuoyInfo>() >= 2; }));
    EXPECT_EQ(+d.a.records<TeamScore>().back().team, 1);
    EXPECT_EQ(+d.a.records<TeamScore>().back().score, 60);
    const BuoyInfo freed = Domination::last(d.a, 0);
    EXPECT_EQ(+freed.team, -1);
    EXPECT_EQ(+freed.ship, -1);
    EXPECT_EQ(+freed.timer, -60);
    // Released: no more points.
    d.s.advance(1001);
    EXPECT_EQ(teamScores().at(1), 60.0f);
}

// Holding both buoys gives team 0 two points per second: 4 after two seconds and 6 after three.
// Team 1's recapture of buoy 1 resets that buoy's timer to -60. The next second gives each team
// one point, making 7 and 1.
TEST(Buoys, TwoBuoysScoreTwiceAndARecaptureMovesThePoints) {
    Domination d;
    d.capture(d.a, 0, 0, 0);
    d.capture(d.a, 1, 0, 0);
    ASSERT_TRUE(d.s.pumpUntil([&] { return d.a.count<BuoyInfo>() == 4; }));
    d.s.advance(1001);
    d.s.advance(1001);
    EXPECT_EQ(teamScores().at(0), 4.0f);
    d.s.advance(1001);
    d.capture(d.b, 1, 1, 1);
    ASSERT_TRUE(d.s.pumpUntil([&] { return buoyList()[1].team == 1; }));
    EXPECT_EQ(+buoyList()[1].timer, -60);
    d.s.advance(1001);
    EXPECT_EQ(teamScores().at(0), 7.0f);
    EXPECT_EQ(teamScores().at(1), 1.0f);
}

// Periodic broadcasts: none at 2999 ms, both buoys after 3001 ms. After that, nothing for another
// 4999 ms, then a second pair 2 ms later.
TEST(Buoys, PeriodicBroadcastAndRequestAnswer) {
    Domination d;
    d.a.clear();
    d.b.clear();
    d.s.advance(2999);
    d.s.pump(10);
    EXPECT_EQ(d.a.count<BuoyInfo>(), 0u);
    d.s.advance(2);
    ASSERT_TRUE(d.s.pumpUntil([&] { return d.a.count<BuoyInfo>() == 2 && d.b.count<BuoyInfo>() == 2; }));
    d.s.advance(4999);
    d.s.pump(10);
    EXPECT_EQ(d.a.count<BuoyInfo>(), 2u);
    d.s.advance(2);
    ASSERT_TRUE(d.s.pumpUntil([&] { return d.a.count<BuoyInfo>() == 4 && d.b.count<BuoyInfo>() == 4; }));

    // On request, to the asker only, with the scores as they stand.
    d.capture(d.a, 0, 0, 0);
    d.capture(d.b, 1, 1, 1);
    ASSERT_TRUE(d.s.pumpUntil([&] { return buoyList()[0].team == 0 && buoyList()[1].team == 1; }));
    // Team 0 and team 1 each hold a buoy for one second, giving both teams 1. Then team 0 holds
    // both buoys for two seconds, reaching 5.
    d.s.advance(1001);
    d.capture(d.a, 1, 0, 0);
    ASSERT_TRUE(d.s.pumpUntil([&] { return buoyList()[1].team == 0; }));
    d.s.advance(1001);
    d.s.advance(1001);
    ASSERT_EQ(teamScores(), (std::map<int8_t, float>{{0, 5.0f}, {1, 1.0f}}));
    d.s.pump();
    d.a.clear();
    d.b.clear();
    testing::internal::CaptureStdout();
    // The request is answered only to its sender: both buoys plus one TeamScore per team, in
    // ascending team order. The other client gets nothing, and the request does not change any
    // score.
    d.b.notify(KSTMP::ntf_buoys_request);
    ASSERT_TRUE(d.s.pumpUntil([&] { return d.b.count<TeamScore>() == 2; }));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(),
                         std::string("Sending buoys to: ") + d.b.address().ToString(true) + "\n"));
    EXPECT_EQ(d.b.count<BuoyInfo>(), 2u);
    EXPECT_EQ(+d.b.records<TeamScore>()[0].team, 0);
    EXPECT_EQ(+d.b.records<TeamScore>()[0].score, 5);
    EXPECT_EQ(+d.b.records<TeamScore>()[1].team, 1);
    EXPECT_EQ(+d.b.records<TeamScore>()[1].score, 1);
    d.s.pump(10);
    EXPECT_EQ(d.a.count<BuoyInfo>() + d.a.count<TeamScore>(), 0u);
    EXPECT_EQ(teamScores().at(0), 5.0f);
}

// A score as the record carries it: cut to a whole 16-bit number.
TEST(Buoys, TeamScoreRecordsCutAndSaturate) {
    // Conversion to the record's 16-bit score: NaN gives 0, fractions are cut toward zero (-0.5
    // gives 0), and values beyond the 16-bit range saturate at 32767 or -32768. Records come out
    // in ascending team order.
    const std::map<int8_t, float> scores = {
        {-1, std::nanf("")}, {0, 1234.9f}, {1, 70000.0f}, {2, -70000.0f}, {3, -0.5f}, {4, 32767.0f}};
    const std::vector<std::pair<int, int>> expected = {{-1, 0}, {0, 1234}, {1, 32767}, {2, -32768}, {3, 0}, {4, 32767}};
    const std::vector<TeamScore> records = teamScoreRecords(scores);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(+records[i].team, expected[i].first);
        EXPECT_EQ(+records[i].score, expected[i].second) << "team " << expected[i].first;
    }
}

TEST(Buoys, NoBuoysNoTimersNoScores) {
    // With an empty buoy file, neither the 3000 ms nor the 5000 ms mark sends anything and no team
    // ever scores.
    Domination d("");
    d.a.clear();
    d.s.advance(3001);
    d.s.advance(5001);
    d.s.pump(10);
    EXPECT_EQ(d.a.count<BuoyInfo>(), 0u);
    EXPECT_TRUE(teamScores().empty());
}

}  // namespace
