// A whole team battle with three clients, from login to the next phase 0, seen by the clients.
#include <gtest/gtest.h>

#include "tests/support/server_test.h"

namespace {

using namespace support;
using Server = BattleServer;
using KSTMP::ShipInfo;

// Three clients join one BattleServer and play a round; each wait goes through pumpUntil, and
// every one of them is asserted, so a wait that gives up ends the test there.
TEST(WholeBattle, ThreeClientsFromLoginToTheNextLobby) {
    Server s({"game_type = 1\ngame_length = 5\n"});
    ASSERT_TRUE(s.running());
    Client &a = s.connect(), &b = s.connect(), &c = s.connect();
    std::vector<Client*> all = {&a, &b, &c};
    for (Client* cl : all) ASSERT_TRUE(cl->connected());
    // A GameType at every client shows that the server has greeted each connection before any
    // login is sent.
    ASSERT_TRUE(s.pumpUntil([&] {
        for (Client* cl : all)
            if (cl->count<KSTMP::GameType>() == 0) return false;
        return true;
    }));

    // All three log in under the same user name, so each gets the same verdict.
    for (Client* cl : all) {
        KSTMP::LogIn login;
        std::strcpy(login.userName, "captain");
        cl->send(login);
    }
    ASSERT_TRUE(s.pumpUntil([&] {
        for (Client* cl : all)
            if (cl->notices(KSTMP::ntf_login_result).empty()) return false;
        return true;
    }));
    for (Client* cl : all) {
        EXPECT_EQ(+cl->notices(KSTMP::ntf_login_result)[0].param, 1);  // no password: admitted
        // Pumping after each join lets the server take the joins one at a time in the order a, b,
        // c, which the expected teams {0, 1, 0} below follow.
        cl->join(1);
        s.pump(10);
    }
    ASSERT_TRUE(s.pumpUntil([&] {
        for (Client* cl : all)
            if (cl->notices(KSTMP::ntf_team_id).empty()) return false;
        return true;
    }));
    std::vector<int> teams;
    for (Client* cl : all) teams.push_back(cl->notices(KSTMP::ntf_team_id)[0].param);
    // a and c share team 0 and b is alone on team 1, so sinking b's ship leaves team 1 with no
    // ship afloat.
    EXPECT_EQ(teams, (std::vector<int>{0, 1, 0}));

    for (Client* cl : all) cl->notify(KSTMP::ntf_ready_to_init);
    s.pump(20);
    // Moves the server clock 2001 ms on; c's latest announced phase must then be 2 before any ship
    // is registered.
    s.advance(2001);
    ASSERT_TRUE(s.pumpUntil([&] { return c.phases().size() >= 1 && c.phases().back() == 2; }));
    // Ship classes follow client order: a gets class 6, b class 7 and c class 8, and each ship
    // joins its owner's team.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(s.registerShip(*all[i], 0, teams[i], 6 + static_cast<int>(i)));
    ASSERT_TRUE(s.pumpUntil([&] {
        // Each client must have all three ShipInfo records, its own included, before anyone
        // reports ready to spawn.
        for (Client* cl : all)
            if (cl->count<ShipInfo>() < 3) return false;
        return true;
    }));
    for (Client* cl : all) cl->notify(KSTMP::ntf_ready_to_spawn);
    ASSERT_TRUE(s.pumpUntil([&] { return a.phases().back() == 3; }));
    for (Client* cl : all) cl->notify(KSTMP::ntf_ready_to_play);
    ASSERT_TRUE(s.pumpUntil([&] { return a.phases().back() == 4 && b.phases().back() == 4 && c.phases().back() == 4; }));

    // The battle: a moves, b hits a, c sinks b, b's ship goes down.
    KSTMP::Coordinates move;
    move.shipIndex = 0;
    move.position = KSTMP::VC3(12, 0, 34);
    a.send(move);
    KSTMP::Damagelevel hitA;
    hitA.shipIndex = 0;
    hitA.attackerIndex = 1;
    hitA.hull = 40;
    hitA.byShip = 1;
    hitA.damageKind = 1;
    b.send(hitA);
    KSTMP::Damagelevel sinkB;
    sinkB.shipIndex = 1;
    sinkB.attackerIndex = 2;
    sinkB.hull = 200;
    sinkB.sunk = 1;
    sinkB.byShip = 1;
    c.send(sinkB);
    ASSERT_TRUE(s.pumpUntil([&] {
        for (Client* cl : all)
            if (cl->count<KSTMP::Coordinates>() < 1 || cl->count<KSTMP::Damagelevel>() < 2) return false;
        return true;
    }));
    // b reports its ship lost with param 1; every client must then see that notice, a game result,
    // and phase 5.
    b.notify(KSTMP::ntf_ship_lost_a, 1);
    ASSERT_TRUE(s.pumpUntil([&] {
        for (Client* cl : all)
            if (cl->notices(KSTMP::ntf_game_result).empty() || cl->phases().back() != 5) return false;
        return true;
    }));
    for (Client* cl : all) {
        EXPECT_EQ(+cl->records<KSTMP::Coordinates>()[0].position.z, 34);
        EXPECT_EQ(+cl->notices(KSTMP::ntf_ship_lost_a).at(0).param, 1);
        EXPECT_EQ(+cl->notices(KSTMP::ntf_game_result)[0].param, 0);
    }

    // The final registry, asked for during the pause.
    a.clear();
    a.notify(KSTMP::ntf_ship_list_request);
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() == 3; }));
    const auto ships = a.records<ShipInfo>();
    // Ships 0 and 2 are on team 0, which kept a ship afloat, so they win; team sizes at the end
    // are 2 and 1.
    EXPECT_EQ(+ships[0].winner, 1);
    EXPECT_EQ(+ships[1].winner, 0);
    EXPECT_EQ(+ships[2].winner, 1);
    EXPECT_EQ(+ships[0].teamSizeAtEnd, 2);
    EXPECT_EQ(+ships[1].teamSizeAtEnd, 1);
    EXPECT_EQ(+ships[1].afloat, 0);
    EXPECT_EQ(+ships[1].sinkOrder, 1);
    // Class 7 hitting class 6 (factor 0.1), then class 8 sinking class 7 (factor 3.5).
    EXPECT_EQ(+ships[0].scores[0], -3);
    EXPECT_EQ(+ships[1].scores[0], 4 - 629);
    EXPECT_EQ(+ships[2].scores[0], 700);
    EXPECT_EQ(+ships[2].kills, 1);
    EXPECT_EQ(+ships[2].killsByClass[7], 0);
    EXPECT_EQ(+ships[2].hitsB, 1);
    EXPECT_EQ(+ships[1].hitsA, 1);
    EXPECT_EQ(+ships[1].damageDealtA[0], 40);

    // Ten seconds of pause, a silent phase 6, and 100 ms later the lobby again, players kept.
    const size_t announced = b.phases().size();
    s.advance(10000);
    s.pump(10);
    EXPECT_EQ(b.phases().size(), announced);
    // Clearing here lets the PlayerInfo count below see only records sent with the new lobby.
    for (Client* cl : all) cl->clear();
    s.advance(100);
    ASSERT_TRUE(s.pumpUntil([&] {
        for (Client* cl : all)
            if (cl->phases().empty() || cl->phases().back() != 0 || cl->count<KSTMP::PlayerInfo>() < 3) return false;
        return true;
    }));
    for (const auto& p : c.records<KSTMP::PlayerInfo>()) {
        // Every player is still joined, but the readiness flag has been reset for the next round.
        EXPECT_EQ(+p.joined, 1);
        EXPECT_EQ(+p.readyToInit, 0u);
    }
}

}  // namespace
