// Pure parts of the battle rules: damage points, booking a hit, start positions, end rules.
#include <gtest/gtest.h>

#include "protocol/records.h"
#include "server/config/server_settings.h"
#include "server/session/end_rules.h"
#include "server/session/ship_registry.h"
#include "tests/config/temp_folder.h"

namespace {

using KSTMP::ShipInfo;
using KSTMP::VC3;

// Builds a ship with only team, class and afloat flag set; every other field keeps its default, so
// counters and score tables start from their default values.
ShipInfo ship(int team, int shipClass = 6, bool afloat = true) {
    ShipInfo s;
    s.team = static_cast<int8_t>(team);
    s.shipClass = static_cast<uint8_t>(shipClass);
    s.afloat = afloat ? 1 : 0;
    return s;
}

// A damage report from ship index 0 on ship index 1; `sunk` is stored as 0 for a sinking hit and
// -1 otherwise, so hit(...) without the last argument never sinks the target.
KSTMP::Damagelevel hit(int hull, int sails, int crew, int kind = 0, bool sunk = false) {
    KSTMP::Damagelevel d;
    d.shipIndex = 1;
    d.attackerIndex = 0;
    d.byShip = 1;
    d.hull = static_cast<int16_t>(hull);
    d.sails = static_cast<int16_t>(sails);
    d.crew = static_cast<int16_t>(crew);
    d.damageKind = static_cast<uint8_t>(kind);
    d.sunk = sunk ? 0 : -1;
    return d;
}

// The expected values show truncation toward zero. Hull 100 at factor 5 gives the attacker 500 and
// the target -449 rather than -450, because the float product lands just under the whole number.
// Friendly hits cost the attacker -649 and leave the target at 0. Negative damage flips every
// sign. At factor 0.15: 1.5 gives 1, 0.75 gives 0 and 1.125 gives 1.
TEST(DamagePoints, SinglePrecisionConstantsTruncatedTowardZero) {
    struct Case {
        int hull, sails, crew;
        float factor;
        bool friendly;
        std::array<int, 3> attacker, target;
    };
    const Case cases[] = {
        {100, 100, 100, 5.0f, false, {500, 250, 375}, {-449, -224, -337}},
        {100, 100, 100, 5.0f, true, {-649, -324, -487}, {0, 0, 0}},
        {500, 0, 0, 1.0f, false, {500, 0, 0}, {-449, 0, 0}},
        {500, 0, 0, 1.0f, true, {-649, 0, 0}, {0, 0, 0}},
        {-100, -100, -100, 5.0f, false, {-500, -250, -375}, {449, 224, 337}},
        {10, 10, 10, 0.15f, false, {1, 0, 1}, {-1, 0, -1}},
    };
    for (const auto& c : cases) {
        // The casts match the int16_t parameters of damagePoints, so the cases feed it exactly
        // what a Damagelevel record would carry.
        const DamagePoints p = damagePoints(static_cast<int16_t>(c.hull), static_cast<int16_t>(c.sails),
                                             static_cast<int16_t>(c.crew), c.factor, c.friendly);
        EXPECT_EQ(p.attacker, c.attacker) << c.hull << " x " << c.factor << (c.friendly ? " friendly" : "");
        EXPECT_EQ(p.target, c.target) << c.hull << " x " << c.factor << (c.friendly ? " friendly" : "");
    }
}

// Kind 1 books into the A tallies and kind 0 into the B tallies. Same-team hits count as friendly
// only when the game type is not 0. The last case has two team-0 ships in game type 0, and it
// scores like an enemy hit: +500 and -449.
TEST(ApplyDamage, FriendlyFireOnlyInTeamGamesAndRawTalliesByKind) {
    struct Case {
        int gameType, attackerTeam, targetTeam, kind;
        int attackerHull, targetHull;
        // A pointer to the one hit counter that this case expects to reach 1.
        int16_t ShipInfo::*hits;
    };
    const Case cases[] = {
        {1, 0, 1, 1, 500, -449, &ShipInfo::hitsA},
        {1, 0, 1, 0, 500, -449, &ShipInfo::hitsB},
        {1, 0, 0, 1, -649, 0, &ShipInfo::friendlyHitsA},
        {2, 1, 1, 0, -649, 0, &ShipInfo::friendlyHitsB},
        {0, 0, 0, 0, 500, -449, &ShipInfo::hitsB},
    };
    for (const auto& c : cases) {
        ShipInfo a = ship(c.attackerTeam, 6), t = ship(c.targetTeam, 7);
        // hit(100, 20, 30, ...) is not marked sunk, so applyDamage must report no sinking.
        EXPECT_FALSE(applyDamage(a, t, hit(100, 20, 30, c.kind), c.gameType));
        // Unary plus promotes the small integer fields so gtest compares and prints them as
        // numbers.
        EXPECT_EQ(+a.scores[0], c.attackerHull) << "game type " << c.gameType;
        EXPECT_EQ(+t.scores[0], c.targetHull) << "game type " << c.gameType;
        EXPECT_EQ(+(a.*c.hits), 1);
        // Restates the friendly-fire rule from the header to choose which raw tally array should
        // hold the report.
        const bool friendly = c.gameType != 0 && c.attackerTeam == c.targetTeam;
        // The unscaled hull, sails and crew values go to one of four arrays, chosen by
        // friendliness and by damage kind.
        const int16_t(&raw)[3] = friendly ? (c.kind ? a.friendlyDamageA : a.friendlyDamageB)
                                          : (c.kind ? a.damageDealtA : a.damageDealtB);
        EXPECT_EQ(raw[0], 100);
        EXPECT_EQ(raw[1], 20);
        EXPECT_EQ(raw[2], 30);
        // Exactly one of the four hit counters moves per report.
        EXPECT_EQ(+a.hitsA + a.hitsB + a.friendlyHitsA + a.friendlyHitsB, 1);
        EXPECT_EQ(+a.kills, 0);
    }
}

// killsByClass entries start at 255 here. The first kill of a class-7 ship wraps that entry to 0
// and the second makes it 1. The attacker's own class entry, 6, stays at 255.
TEST(ApplyDamage, SinkingCountsKillsAndKillsByClassWraps) {
    ShipInfo a = ship(0, 6), t = ship(1, 7);
    EXPECT_TRUE(applyDamage(a, t, hit(1, 1, 1, 0, true), 1));
    EXPECT_EQ(+a.kills, 1);
    EXPECT_EQ(+a.killsByClass[7], 0);  // 255 + 1
    EXPECT_TRUE(applyDamage(a, t, hit(1, 1, 1, 0, true), 1));
    EXPECT_EQ(+a.killsByClass[7], 1);
    EXPECT_EQ(+a.killsByClass[6], 255);
    // A target class outside the table counts the kill but indexes nothing.
    ShipInfo odd = ship(1, 200);
    // Class 200 lies outside the table. The loop below checks that all 14 entries other than 7 are
    // still 255.
    EXPECT_TRUE(applyDamage(a, odd, hit(1, 1, 1, 0, true), 1));
    EXPECT_EQ(+a.kills, 3);
    for (int k = 0; k < 14; ++k)
        if (k != 7) {
            EXPECT_EQ(+a.killsByClass[k], 255) << k;
        }
}

// Stores are plain 16-bit, so 32600 + 500 wraps to a negative score and a hit count of 32767
// becomes -32768.
TEST(ApplyDamage, StatisticsWrapAtSixteenBits) {
    ShipInfo a = ship(0, 6), t = ship(1, 7);
    a.scores[0] = 32600;
    a.hitsB = 32767;
    applyDamage(a, t, hit(100, 0, 0), 1);
    EXPECT_EQ(+a.scores[0], static_cast<int16_t>(32600 + 500 - 65536));
    EXPECT_EQ(+a.hitsB, -32768);
}

// Settings and the ship registry are reset both before and after each test, so start data loaded
// by one test cannot reach the next.
class StartPositions : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        resetServerSettings();
        clearShipsForEverything();
    }
    void TearDown() override {
        resetServerSettings();
        clearShipsForEverything();
        TempFolderTest::TearDown();
    }
    // Loads a configuration whose start file holds `starts`.
    void loadStarts(const std::string& starts) {
        // The start file lives in the temporary folder, and the server configuration points at it
        // by full path.
        writeFile("starts.txt", starts);
        writeFile("serverconfig.txt", "ServerConfig\n{\nstart_file = " + path("starts.txt") + "\n}\n");
        loadServerSettings(dir_);
        // Clearing after the load makes the registry take its start lists and centres from this
        // configuration on first use.
        clearShipsForEverything();
    }
};

// Team 0's two listed positions come out in list order. After that, each position falls in [500,
// 600) on x and [700, 800) on z, with y forced to 0 instead of the incoming 5.
TEST_F(StartPositions, ListThenGroupCentreThenOwnPosition) {
    // Team 0's centre is the mean of its list, (500, 0, 700); team 1 has one start.
    loadStarts("team0\n{\n0 = 1,0,2\n1 = 999,0,1398\n}\nteam1\n{\n0 = 9,0,9\n}\n");
    VC3 p(55, 5, 66);
    pick_start_position(p, 0, 10);
    EXPECT_EQ(+p.x, 1);
    EXPECT_EQ(+p.z, 2);
    pick_start_position(p, 0, 10);
    EXPECT_EQ(+p.x, 999);
    EXPECT_EQ(+p.z, 1398);
    for (int i = 0; i < 20; ++i) {
        pick_start_position(p, 0, 10);
        EXPECT_GE(+p.x, 500);
        EXPECT_LT(+p.x, 600);
        EXPECT_EQ(+p.y, 0);
        EXPECT_GE(+p.z, 700);
        EXPECT_LT(+p.z, 800);
    }
    // Team 7 and team -1 have no start data.
    pick_start_position(p, 1, 10);
    // Team 1's only listed start is handed out.
    EXPECT_EQ(+p.x, 9);
    VC3 own(42, 1, 43);
    // Team 7 has no start data, so the incoming position is kept unchanged.
    pick_start_position(own, 7, 10);
    EXPECT_EQ(+own.x, 42);
    EXPECT_EQ(+own.z, 43);
    VC3 none(-5, 1, -6);
    pick_start_position(none, -1, 10);
    EXPECT_EQ(+none.x, -5);
}

// With nothing loaded, team 3 has no start data, so (42, 1, 43) is kept and recorded. The second
// ship differs only in y, yet it still counts as a position handed out before. After its retries
// it gets a random x and z in 10..109, and its own y stays at 7.
TEST_F(StartPositions, UsedPositionIsRetriedUntilRandom) {
    VC3 first(42, 1, 43), second(42, 7, 43);
    pick_start_position(first, 3, 10);
    EXPECT_EQ(+first.x, 42);
    pick_start_position(second, 3, 10);
    EXPECT_GE(+second.x, 10);
    EXPECT_LE(+second.x, 109);
    EXPECT_GE(+second.z, 10);
    EXPECT_LE(+second.z, 109);
    EXPECT_EQ(+second.y, 7);
    // A negative budget changes nothing and records nothing.
    VC3 third(42, 0, 43);
    pick_start_position(third, 3, -1);
    EXPECT_EQ(+third.x, 42);
}

// resetShipsForNewGame clears the used positions and refills the start lists from the last load,
// so (1, 0, 2) is handed out again even though the first game used it.
TEST_F(StartPositions, RematchGetsTheConfiguredListAgain) {
    loadStarts("team0\n{\n0 = 1,0,2\n}\n");
    VC3 p;
    pick_start_position(p, 0, 10);
    EXPECT_EQ(+p.x, 1);
    resetShipsForNewGame();
    VC3 q(77, 0, 77);
    pick_start_position(q, 0, 10);
    EXPECT_EQ(+q.x, 1);
    EXPECT_EQ(+q.z, 2);
}

// `ships` lists team and afloat for each ship. `scores` maps team to domination score. `winner` is
// checked only for a decision that ends a team game.
struct EndCase {
    const char* what;
    int gameType;
    int32_t timeLeft;
    std::vector<std::pair<int, bool>> ships;  // team, afloat
    std::map<int8_t, float> scores;
    bool ends;
    bool teamGame;
    int winner;
};

// The cases cover each game type. Game type 0 ends once at most one ship floats or time is up.
// Game types 1, 3 and 4 end when a team is sunk: both teams sunk gives 1. At time up, the team
// with more ships afloat wins, and a tie gives -1. Game type 2 ends at time up with the higher
// score winning; equal scores give 0 and no scores give -1. A sunk team does not end game type 2
// while time is left. Game type -1 never ends.
TEST(EndRules, DecisionByGameType) {
    const EndCase cases[] = {
        {"free for all, two of three sunk", 0, 100, {{0, true}, {1, false}, {0, false}}, {}, true, false, -1},
        {"free for all, two afloat", 0, 100, {{0, true}, {1, true}, {0, false}}, {}, false, false, -1},
        {"free for all, time up", 0, 0, {{0, true}, {1, true}}, {}, true, false, -1},
        {"team 1 sunk", 1, 100, {{0, true}, {1, false}, {1, false}}, {}, true, true, 0},
        {"team 0 sunk", 3, 100, {{0, false}, {1, true}}, {}, true, true, 1},
        {"both sunk in one pass", 4, 100, {{0, false}, {1, false}}, {}, true, true, 1},
        {"time up 3 against 2", 1, 0, {{0, true}, {0, true}, {0, true}, {1, true}, {1, true}}, {}, true, true, 0},
        {"time up 1 against 2", 4, 0, {{0, true}, {1, true}, {1, true}}, {}, true, true, 1},
        {"time up 2 against 2", 1, 0, {{0, true}, {0, true}, {1, true}, {1, true}}, {}, true, true, -1},
        {"team game running", 1, 5, {{0, true}, {1, true}}, {}, false, true, 0},
        {"domination by score", 2, 0, {{0, true}, {1, true}}, {{0, 3.0f}, {1, 12.5f}}, true, true, 1},
        {"domination equal scores", 2, 0, {{0, true}, {1, true}}, {{0, 12.0f}, {1, 12.0f}}, true, true, 0},
        {"domination no scores", 2, 0, {{0, true}, {1, true}}, {}, true, true, -1},
        {"domination running, a team sunk", 2, 10, {{0, false}, {1, true}}, {{0, 1.0f}}, false, true, 0},
        {"no end rule", -1, 0, {{0, false}, {1, false}}, {}, false, false, -1},
    };
    for (const auto& c : cases) {
        std::vector<ShipInfo> ships;
        for (auto [team, afloat] : c.ships) ships.push_back(ship(team, 6, afloat));
        const EndDecision d = decideEnd(c.gameType, c.timeLeft, ships, c.scores);
        EXPECT_EQ(+d.ends, c.ends) << c.what;
        EXPECT_EQ(+d.teamGame, c.teamGame) << c.what;
        // A free-for-all or a battle still running carries no winner to compare.
        if (d.ends && d.teamGame) {
            EXPECT_EQ(+d.winner, c.winner) << c.what;
        }
    }
}

// Sunk ships still count toward their team's size, and the team -1 ship counts for neither team:
// team 0 has 2 ships, team 1 has 3.
TEST(EndRules, TeamSizesCountEveryShip) {
    std::vector<ShipInfo> ships = {ship(0, 6, false), ship(0), ship(1), ship(-1), ship(1, 6, false), ship(1)};
    const EndDecision d = decideEnd(1, 10, ships, {});
    EXPECT_EQ(+d.team0Ships, 2);
    EXPECT_EQ(+d.team1Ships, 3);
}

}  // namespace
