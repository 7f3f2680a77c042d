// Ship registry and battle relay with a real server and real client peers on loopback.
#include <gtest/gtest.h>

#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"
#include "tests/support/server_test.h"

namespace {

using namespace support;
using Server = BattleServer;
using KSTMP::ShipInfo;
using KSTMP::VC3;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Start list for team 0 only, with positions (1, 2) and (3, 4); team 1 has no list.
std::string startFile() { return "team0\n{\n0 = 1,0,2\n1 = 3,0,4\n}\n"; }

// Waits until every client of the server got `n` more records of type R than it had.
template <class R>
bool allGet(Server& s, size_t n) {
    // Counts are taken when allGet is called, so records that arrived earlier do not satisfy the
    // wait; the predicate reads them by reference.
    std::vector<size_t> before;
    for (auto& c : s.clients) before.push_back(c->count<R>());
    return s.pumpUntil([&] {
        for (size_t i = 0; i < s.clients.size(); ++i)
            if (s.clients[i]->count<R>() < before[i] + n) return false;
        return true;
    });
}

TEST(Registry, IndicesInArrivalOrderStartPositionsAndUpdate) {
    Server s({"", "", startFile()});
    // Server and sockets are checked first so a failed start shows as such rather than as absent
    // records.
    ASSERT_TRUE(s.running());
    Client &a = s.connect(), &b = s.connect();
    ASSERT_TRUE(a.connected() && b.connected());
    // a reserves 3 ships and b 2, matching the five registrations below.
    a.join(3);
    b.join(2);
    s.pump();

    struct Reg {
        Client* who;
        int ownerShipIndex, team;
        VC3 own;
    };
    // Worked order: entries 0 and 1 take team 0's listed positions, entry 2 keeps its own (500, 0,
    // 600) as team 1 has no list, entry 3 repeats that position and is moved to a random one, and
    // entry 4 finds the list used up and lands near (2, 3), the centre of (1, 2) and (3, 4).
    const Reg regs[] = {{&a, 0, 0, VC3(9, 9, 9)}, {&a, 1, 0, VC3(9, 9, 9)}, {&b, 0, 1, VC3(500, 0, 600)},
                        {&b, 1, 1, VC3(500, 0, 600)}, {&a, 2, 0, VC3(9, 9, 9)}};
    testing::internal::CaptureStdout();
    for (const auto& r : regs) {
        r.who->sendShip(r.ownerShipIndex, r.team, 6, r.own);
        // Waiting for each broadcast before the next registration fixes the arrival order, and
        // with it the indices 0 to 4.
        ASSERT_TRUE(allGet<ShipInfo>(s, 1));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Printed for the fourth registration, the one given index 3.
    EXPECT_TRUE(contains(out, "got a new ship 3\n")) << out;
    EXPECT_TRUE(contains(out, "Sending shipinfo to everybody\n"));

    // Both clients see every entry in arrival order, with the index and start position given.
    for (Client* c : {&a, &b}) {
        const auto ships = c->records<ShipInfo>();
        ASSERT_EQ(ships.size(), 5u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(ships[i].shipIndex, i);
        EXPECT_EQ(ships[0].owner, a.address());
        EXPECT_EQ(ships[2].owner, b.address());
        EXPECT_EQ(+ships[0].position.x, 1);  // listed positions
        EXPECT_EQ(+ships[0].position.z, 2);
        EXPECT_EQ(+ships[1].position.x, 3);
        EXPECT_EQ(+ships[1].position.z, 4);
        EXPECT_EQ(+ships[2].position.x, 500);  // team 1 has no start data: its own position
        EXPECT_EQ(+ships[2].position.z, 600);
        EXPECT_GE(+ships[3].position.x, 10);  // the same position again: retried, then random
        EXPECT_LE(+ships[3].position.x, 109);
        EXPECT_GE(+ships[3].position.z, 10);
        EXPECT_LE(+ships[3].position.z, 109);
        EXPECT_GE(+ships[4].position.x, 2);  // list used up: near the group centre (2, 3)
        EXPECT_LT(+ships[4].position.x, 102);
        EXPECT_GE(+ships[4].position.z, 3);
        EXPECT_LT(+ships[4].position.z, 103);
    }

    // An update of (a, 1) changes entry 1 and sends the entry, not the record, to everybody.
    ShipInfo update;
    update.owner = a.address();
    update.ownerShipIndex = 1;
    update.shipIndex = 1;
    update.shipClass = 9;
    update.team = 1;
    // Position and scores in the update are not taken: the broadcast entry keeps x 3 and score 0,
    // while class, team and name take the new values.
    update.position = VC3(700, 0, 700);
    update.scores[0] = 999;
    std::strcpy(update.name, "Renamed");
    testing::internal::CaptureStdout();
    a.send(update);
    ASSERT_TRUE(allGet<ShipInfo>(s, 1));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Ship info updated. idx = 1\n"));
    // Same owner and ownerShipIndex as entry 1, so the registry stays at five entries.
    ASSERT_EQ(shipRegistry().size(), 5u);
    for (Client* c : {&a, &b}) {
        const ShipInfo sent = c->records<ShipInfo>().back();
        EXPECT_EQ(+sent.shipIndex, 1);
        EXPECT_EQ(+sent.shipClass, 9);
        EXPECT_EQ(+sent.team, 1);
        EXPECT_STREQ(sent.name, "Renamed");
        EXPECT_EQ(+sent.position.x, 3);  // kept
        EXPECT_EQ(+sent.scores[0], 0);   // kept
    }
}

// a reserves 2 and b 1; the list is answered only once three ships are registered.
TEST(Registry, ShipListOnlyWhenTheRegistryMatchesTheReservations) {
    Server s({});
    Client &a = s.connect(), &b = s.connect();
    a.join(2);
    b.join(1);
    s.pump();
    a.sendShip(0, 0, 6);
    ASSERT_TRUE(allGet<ShipInfo>(s, 1));
    b.sendShip(0, 1, 6);
    ASSERT_TRUE(allGet<ShipInfo>(s, 1));
    testing::internal::CaptureStdout();
    // With two of three ships registered the request gets only the printed refusal.
    b.notify(KSTMP::ntf_ship_list_request);
    s.pump();
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(),
                         "is asking current ships, but server has not recieved all the reservations yet.\n"));
    // Both of b's records are the registration broadcasts; no list was sent.
    EXPECT_EQ(b.count<ShipInfo>(), 2u);

    a.sendShip(1, 0, 6);
    ASSERT_TRUE(allGet<ShipInfo>(s, 1));
    // Cleared so the counts show only the list that answers the next request.
    a.clear();
    b.clear();
    testing::internal::CaptureStdout();
    b.notify(KSTMP::ntf_ship_list_request);
    ASSERT_TRUE(s.pumpUntil([&] { return b.count<ShipInfo>() == 3; }));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "is asking current ships, send them\n"));
    const auto list = b.records<ShipInfo>();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].shipIndex, i);
    s.pump();
    EXPECT_EQ(a.count<ShipInfo>(), 0u);  // the asker only
}

TEST(Registry, ShipsComeFromPlayersUpToTheirReservedSlots) {
    // a reserves 2 slots; its third ship is refused against that reserved count, as the printed
    // line gives.
    Server s({"max_players = 4\nmax_ships_per_player = 2"});
    Client &a = s.connect(), &stranger = s.connect();
    a.join(2);
    s.pump();
    testing::internal::CaptureStdout();
    // A connection that never logged in registers nothing, whatever owner it names.
    for (int i = 0; i < 3; ++i) {
        ShipInfo made;
        made.owner = a.address();
        made.ownerShipIndex = static_cast<int8_t>(10 + i);
        // The record names a as owner but comes from a connection that never joined.
        stranger.send(made);
    }
    // Three ships for two reserved slots: only two reach the registry and a's count.
    for (int i = 0; i < 3; ++i) a.sendShip(i, 0, 6);
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() == 2; }));
    // An extra pump gives a refused third broadcast time to arrive if one were sent, so the count
    // of two means something.
    s.pump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shipRegistry().size(), 2u);
    EXPECT_EQ(a.count<ShipInfo>(), 2u);
    EXPECT_TRUE(contains(out, stranger.address().ToString(true) + std::string(" has not logged in; ShipInfo dropped\n")))
        << out;
    EXPECT_TRUE(contains(out, " has registered 2 ships for 2 reserved slots; ship refused\n")) << out;
    // An update of a registered ship is no new ship.
    a.sendShip(1, 1, 7);
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() == 3; }));
    EXPECT_EQ(+findShip(1)->team, 1);
}

TEST(Registry, ShipsUnderMadeUpOwnersLeaveWithTheirRegistrant) {
    Server s({"max_players = 4\nmax_ships_per_player = 2"});
    Client* a = &s.connect();
    Client &b = s.connect();
    a->join(2);
    b.join(1);
    s.pump();
    ShipInfo made;
    // An owner address of no connection; registered through a, the ship takes one of a's two
    // slots.
    made.owner = SystemAddress(0x01020304, 5);
    made.ownerShipIndex = 0;
    made.shipClass = 6;
    a->send(made);
    a->sendShip(0, 0, 6);
    // b receiving both broadcasts shows the made-up owner was accepted alongside a's own ship 0.
    ASSERT_TRUE(s.pumpUntil([&] { return b.count<ShipInfo>() == 2; }));
    b.sendShip(0, 1, 6);
    ASSERT_TRUE(s.pumpUntil([&] { return b.count<ShipInfo>() == 3; }));
    // Dropping a removes both ships it registered, the one under the made-up owner included,
    // leaving only b's.
    s.drop(*a);
    ASSERT_TRUE(s.pumpUntil([&] { return shipRegistry().size() == 1; }));
    EXPECT_TRUE(shipRegistry()[0].owner == b.address());
    // The slots came back: a newcomer registers as many ships as it reserved.
    Client &c = s.connect();
    c.join(2);
    s.pump();
    c.sendShip(0, 0, 6);
    c.sendShip(1, 0, 6);
    ASSERT_TRUE(s.pumpUntil([&] { return c.count<ShipInfo>() == 2; }));
    EXPECT_EQ(shipRegistry().size(), 3u);
}

// Two clients, each with two ships of classes 6 and 7, in phase 0.
struct Fleet {
    Server s;
    Client& a;
    Client& b;
    // Ships get indices in send order: a's 0 (class 6) and 1 (class 7), then b's 2 (class 6) and 3
    // (class 7); ships() waits after each pair to keep that order.
    explicit Fleet(const ServerFiles& files = {}) : s(files), a(s.connect()), b(s.connect()) {
        a.join(2);
        b.join(2);
        s.pump();
    }
    // Teams are given per ship, so each test sets which ships are enemies and which are team
    // mates.
    void ships(int teamA0, int teamA1, int teamB0, int teamB1) {
        a.sendShip(0, teamA0, 6);
        a.sendShip(1, teamA1, 7);
        ASSERT_TRUE(allGet<ShipInfo>(s, 2));
        b.sendShip(0, teamB0, 6);
        b.sendShip(1, teamB1, 7);
        ASSERT_TRUE(allGet<ShipInfo>(s, 2));
    }
};

// Builds a ship-caused damage report; sunk is 1 for a sinking and -1 otherwise.
KSTMP::Damagelevel damage(int target, int attacker, int hull, int sails, int crew, bool sunk = false) {
    KSTMP::Damagelevel d;
    d.shipIndex = static_cast<int8_t>(target);
    d.attackerIndex = static_cast<int16_t>(attacker);
    d.hull = static_cast<int16_t>(hull);
    d.sails = static_cast<int16_t>(sails);
    d.crew = static_cast<int16_t>(crew);
    d.byShip = 1;
    d.sunk = sunk ? 1 : -1;
    return d;
}

TEST(Damage, ClassFactorsFriendlyFireAndRelay) {
    struct Row {
        const char* what;
        int gameType;
        int targetTeam;  // attacker (ship 0, class 6) is on team 0; target is ship 1, class 7
        std::array<int, 3> attacker, target;
    };
    // Class 6 against class 7 has factor 5, so enemy fire books 500 for hull to the attacker, with
    // sails and crew at half and three quarters of that, and the target loses slightly less; fire
    // on team mates in a team game costs only the attacker, while game type 0 scores team mates as
    // enemies.
    const Row rows[] = {
        {"enemy", 1, 1, {500, 250, 375}, {-449, -224, -337}},
        {"team mates in a team game", 1, 0, {-649, -324, -487}, {0, 0, 0}},
        {"team mates in game type 0", 0, 0, {500, 250, 375}, {-449, -224, -337}},
    };
    for (const auto& row : rows) {
        Fleet f(ServerFiles("game_type = " + std::to_string(row.gameType) + "\n"));
        // Ship 1 is a's class 7 ship, put on the row's team; b's ships are on team 1.
        f.ships(0, row.targetTeam, 1, 1);
        KSTMP::Damagelevel d = damage(1, 0, 100, 100, 100);
        f.a.send(d);
        ASSERT_TRUE(allGet<KSTMP::Damagelevel>(f.s, 1)) << row.what;
        const ShipInfo* attacker = findShip(0);
        const ShipInfo* target = findShip(1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(+attacker->scores[k], row.attacker[k]) << row.what << " " << k;
            EXPECT_EQ(+target->scores[k], row.target[k]) << row.what << " " << k;
        }
        // b gets the report with its target and hull as sent, whatever the scoring.
        const auto relayed = f.b.records<KSTMP::Damagelevel>().back();
        EXPECT_EQ(+relayed.shipIndex, 1);
        EXPECT_EQ(+relayed.hull, 100);
    }
}

TEST(Damage, SinkOrderMinutesAndUnattributedRecords) {
    Fleet f(ServerFiles("game_type = 1\n"));
    f.ships(0, 0, 1, 1);
    // Without attacker, or not caused by a ship: relayed, nothing booked.
    KSTMP::Damagelevel noAttacker = damage(2, -1, 100, 100, 100, true);
    KSTMP::Damagelevel notByShip = damage(2, 0, 100, 100, 100, true);
    notByShip.byShip = 0;
    f.a.send(noAttacker);
    f.a.send(notByShip);
    ASSERT_TRUE(allGet<KSTMP::Damagelevel>(f.s, 2));
    for (const auto& ship : shipRegistry()) {
        EXPECT_EQ(+ship.scores[0], 0);
        EXPECT_EQ(+ship.sinkOrder, 0);
        EXPECT_EQ(+ship.hitsA + ship.hitsB, 0);
    }
    // Three minutes and half a second of clock time, so the sinkings below fall in minute 3.
    setClock(clockNow() + 3 * 60000 + 500);
    f.s.pump(3);
    // Hull 10 with no sails or crew damage, each marked sunk.
    KSTMP::Damagelevel first = damage(2, 0, 10, 0, 0, true);
    KSTMP::Damagelevel second = damage(3, 0, 10, 0, 0, true);
    f.a.send(first);
    // b reports ship 3 sunk by ship 0; sink order numbers start at 1, a's report taking the first.
    f.b.send(second);
    ASSERT_TRUE(allGet<KSTMP::Damagelevel>(f.s, 2));
    EXPECT_EQ(+findShip(2)->sinkOrder, 1);
    EXPECT_EQ(+findShip(3)->sinkOrder, 2);
    EXPECT_EQ(+findShip(2)->sunkAtMinute, 3u);
    EXPECT_EQ(+findShip(0)->kills, 2);
    EXPECT_EQ(+findShip(0)->killsByClass[6], 0);  // 255 + 1 wraps
    EXPECT_EQ(+findShip(0)->killsByClass[7], 0);
    // Both sinkings booked a hit for ship 0 with 10 hull each, giving damageDealtB[0] of 20.
    EXPECT_EQ(+findShip(0)->hitsB, 2);
    EXPECT_EQ(+findShip(0)->damageDealtB[0], 20);
}

TEST(LostShips, RespawnAfterTenSecondsInDomination) {
    Fleet f(ServerFiles("game_type = 2\n"));
    startBattle(f.s, [&] { f.ships(0, 0, 1, 1); });
    ASSERT_EQ(currentPhase(), phase_in_game);

    // Ship 1 is lost: the notice reaches b, ship 1 goes out of play and a respawn waits.
    f.a.notify(KSTMP::ntf_ship_lost_a, 1);
    ASSERT_TRUE(allGet<KSTMP::Notifier>(f.s, 1));
    EXPECT_EQ(+f.b.notices(KSTMP::ntf_ship_lost_a).back().param, 1);
    EXPECT_EQ(+findShip(1)->afloat, 0);
    EXPECT_TRUE(respawnPending(1));
    // Out of play already: not relayed, the wait is not restarted.
    const size_t lostSeen = f.b.notices(KSTMP::ntf_ship_lost_b).size();
    f.s.advance(4000);
    f.a.notify(KSTMP::ntf_ship_lost_b, 1);
    f.s.pump();
    EXPECT_EQ(f.b.notices(KSTMP::ntf_ship_lost_b).size(), lostSeen);
    // 4000 plus 5999 ms since the loss is still short of ten seconds; two more ms pass it.
    f.s.advance(5999);
    f.s.pump(5);
    EXPECT_EQ(f.a.count<KSTMP::RespawnShip>(), 0u);
    f.s.advance(2);
    ASSERT_TRUE(f.s.pumpUntil([&] { return f.a.count<KSTMP::RespawnShip>() == 1 && f.b.count<KSTMP::RespawnShip>() == 1; }));
    EXPECT_EQ(+f.b.records<KSTMP::RespawnShip>()[0].shipIndex, 1);
    EXPECT_EQ(+findShip(1)->afloat, 1);
    EXPECT_EQ(+findShip(1)->respawns, 1);
    EXPECT_FALSE(respawnPending(1));

    // Lost again, back in play by its owner's update, lost once more: the wait starts again.
    f.a.notify(KSTMP::ntf_ship_lost_a, 1);
    f.s.pump();
    f.s.advance(6000);
    ShipInfo afloat;
    afloat.owner = f.a.address();
    afloat.ownerShipIndex = 1;
    afloat.shipClass = 7;
    afloat.afloat = 1;
    // Six seconds into the wait, an owner's update with afloat 1 puts ship 1 back in play.
    f.a.send(afloat);
    f.s.pump();
    f.a.notify(KSTMP::ntf_ship_lost_a, 1);
    f.s.pump();
    // 6000 ms after the newest loss gives no respawn, so the wait restarted rather than running on
    // from the earlier loss.
    f.s.advance(6000);
    f.s.pump(5);
    EXPECT_EQ(f.a.count<KSTMP::RespawnShip>(), 1u);
    // 10001 ms since the newest loss in total.
    f.s.advance(4001);
    ASSERT_TRUE(f.s.pumpUntil([&] { return f.a.count<KSTMP::RespawnShip>() == 2; }));
    EXPECT_EQ(+findShip(1)->respawns, 2);
}

TEST(LostShips, NoRespawnOutsideDomination) {
    Fleet f(ServerFiles("game_type = 1\n"));
    startBattle(f.s, [&] { f.ships(0, 0, 1, 1); });
    // Ship 2 is b's, lost in game type 1: it stays out of play with no respawn waiting.
    f.b.notify(KSTMP::ntf_ship_lost_a, 2);
    ASSERT_TRUE(allGet<KSTMP::Notifier>(f.s, 1));
    EXPECT_EQ(+findShip(2)->afloat, 0);
    EXPECT_FALSE(respawnPending(2));
}

TEST(Notices, RelayedToEveryPlayerAndTalliesCounted) {
    Fleet f;
    f.ships(0, 0, 1, 1);
    const struct {
        int code, ship;
    } rows[] = {{KSTMP::ntf_ship_notice_a, 0}, {KSTMP::ntf_ship_notice_b, 3}, {KSTMP::ntf_ship_notice_c, 2},
                {KSTMP::ntf_ship_tally_a, 3}, {KSTMP::ntf_ship_tally_a, 3}, {KSTMP::ntf_ship_tally_b, 1}};
    // Each notice reaches both players with code and param unchanged; only the tally codes add to
    // a ship's counters.
    for (const auto& r : rows) {
        f.a.notify(r.code, r.ship);
        ASSERT_TRUE(allGet<KSTMP::Notifier>(f.s, 1)) << r.code;
        for (Client* c : {&f.a, &f.b}) {
            EXPECT_EQ(+c->records<KSTMP::Notifier>().back().code, r.code);
            EXPECT_EQ(+c->records<KSTMP::Notifier>().back().param, r.ship);
        }
    }
    // Two tally_a notices for ship 3 give 2; ship 0 only had a plain notice.
    EXPECT_EQ(+findShip(3)->tallyA, 2);
    EXPECT_EQ(+findShip(1)->tallyB, 1);
    EXPECT_EQ(+findShip(0)->tallyA + findShip(0)->tallyB, 0);

    KSTMP::Coordinates c;
    c.shipIndex = 2;
    // The printed coordinates are cut toward zero: 10.7 gives 10 and -20.2 gives -20.
    c.position = VC3(10.7f, 0, -20.2f);
    KSTMP::simplePosition p;
    p.shipIndex = 2;
    testing::internal::CaptureStdout();
    // Both records may reach the clients in the same pass: count from before either is sent.
    std::vector<size_t> coordinates, positions;
    for (auto& client : f.s.clients) {
        coordinates.push_back(client->count<KSTMP::Coordinates>());
        positions.push_back(client->count<KSTMP::simplePosition>());
    }
    f.b.send(c);
    f.b.send(p);
    ASSERT_TRUE(f.s.pumpUntil([&] {
        for (size_t i = 0; i < f.s.clients.size(); ++i)
            if (f.s.clients[i]->count<KSTMP::Coordinates>() <= coordinates[i] ||
                f.s.clients[i]->count<KSTMP::simplePosition>() <= positions[i])
                return false;
        return true;
    }));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), " , idx=2send coordinates x=10, z=-20\n"));
}

TEST(BadIndices, DroppedWithALineAndTheServerGoesOn) {
    // One buoy in the buoy file, so buoy ids 1 and -1 name none.
    Fleet f({"", "b0\n{\nType = 1\n}\n", ""});
    f.ships(0, 0, 1, 1);
    testing::internal::CaptureStdout();
    f.a.clear();
    f.b.clear();
    // Only ships 0 to 3 exist; 4, -1, 100000, 128 and -129 name none, and the printed lines show
    // each value as sent.
    f.a.notify(KSTMP::ntf_ship_notice_a, 4);
    f.a.notify(KSTMP::ntf_ship_tally_a, -1);
    f.a.notify(KSTMP::ntf_ship_tally_b, 100000);
    f.a.notify(KSTMP::ntf_ship_lost_a, 128);
    f.a.notify(KSTMP::ntf_ship_lost_b, -129);
    KSTMP::Damagelevel badTarget = damage(77, 0, 1, 1, 1);
    KSTMP::Damagelevel badAttacker = damage(0, 300, 1, 1, 1);
    KSTMP::Damagelevel negativeAttacker = damage(0, -2, 1, 1, 1);
    f.a.send(badTarget);
    f.a.send(badAttacker);
    f.a.send(negativeAttacker);
    KSTMP::BuoyInfo buoy;
    buoy.buoyId = 1;
    f.a.send(buoy);
    buoy.buoyId = -1;
    f.a.send(buoy);
    // Sent last, this notice arriving shows that every earlier record was handled.
    f.a.notify(KSTMP::ntf_ship_notice_a, 3);  // a good one afterwards
    ASSERT_TRUE(f.s.pumpUntil([&] { return f.b.count<KSTMP::Notifier>() == 1; }));
    // One more pump so any bad record sent on would have reached b before the counts are read.
    f.s.pump();
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line :
         {"sent ship notice 7 for ship 4, which is not registered; dropped\n",
          "sent ship notice 11 for ship -1, which is not registered; dropped\n",
          "sent ship notice 12 for ship 100000, which is not registered; dropped\n",
          "sent ship notice 26 for ship 128, which is not registered; dropped\n",
          "sent ship notice 27 for ship -129, which is not registered; dropped\n",
          "sent damage to ship 77 by ship 0, which is not registered; not scored\n",
          "sent damage to ship 0 by ship 300, which is not registered; not scored\n",
          "sent damage to ship 0 by ship -2, which is not registered; not scored\n",
          "reported buoy 1, which does not exist; dropped\n", "reported buoy -1, which does not exist; dropped\n"})
        EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    // Damage reports naming an unknown ship are relayed unscored; the other bad records reached
    // nobody; the good notice did.
    EXPECT_EQ(f.b.count<KSTMP::Damagelevel>(), 3u);
    EXPECT_EQ(f.b.count<KSTMP::BuoyInfo>(), 0u);
    ASSERT_EQ(f.b.count<KSTMP::Notifier>(), 1u);
    EXPECT_EQ(+f.b.records<KSTMP::Notifier>()[0].param, 3);
    // No bad record changed a ship: all afloat, no tallies, no score.
    for (const auto& ship : shipRegistry()) {
        EXPECT_EQ(+ship.afloat, 1);
        EXPECT_EQ(+ship.tallyA + ship.tallyB, 0);
        EXPECT_EQ(+ship.scores[0], 0);
    }
}

TEST(BadIndices, ShipsFoundByTheirOwnIndexAfterAPlayerLeft) {
    Server s({});
    Client* a = &s.connect();
    Client &b = s.connect();
    a->join(2);
    b.join(2);
    s.pump();
    a->sendShip(0, 0, 6);
    a->sendShip(1, 0, 6);
    ASSERT_TRUE(allGet<ShipInfo>(s, 2));
    b.sendShip(0, 1, 6);
    b.sendShip(1, 1, 7);
    ASSERT_TRUE(allGet<ShipInfo>(s, 2));
    const SystemAddress aAddress = a->address();
    s.drop(*a);  // a disconnects: its ships 0 and 1 leave the registry
    ASSERT_TRUE(s.pumpUntil([&] { return shipRegistry().size() == 2; }));
    EXPECT_EQ(players().count(aAddress), 0u);

    // After a left, ship 3 sits at registry position 1; the tally is found by index and lands
    // there.
    b.notify(KSTMP::ntf_ship_tally_a, 3);
    ASSERT_TRUE(s.pumpUntil([&] { return b.notices(KSTMP::ntf_ship_tally_a).size() == 1; }));
    ASSERT_NE(findShip(3), nullptr);
    ASSERT_NE(findShip(2), nullptr);
    EXPECT_EQ(+findShip(3)->tallyA, 1);
    EXPECT_EQ(+shipRegistry()[1].tallyA, 1);
    KSTMP::Damagelevel d = damage(3, 2, 100, 100, 100);
    b.send(d);
    ASSERT_TRUE(s.pumpUntil([&] { return b.count<KSTMP::Damagelevel>() == 1; }));
    // Class 6 against class 7 of its own team in game type 0: enemy fire, factor 5.
    EXPECT_EQ(+findShip(2)->scores[0], 500);
    EXPECT_EQ(+findShip(3)->scores[0], -449);
    // A ship at registry position 0 or 1 that is not ship 0 or 1 is never taken for them.
    EXPECT_EQ(findShip(0), nullptr);
    EXPECT_EQ(findShip(1), nullptr);
    // A new ship takes the lowest free index, not one that is still held.
    Client &c = s.connect();
    c.join(1);
    s.pump();
    c.sendShip(0, 0, 6);
    ASSERT_TRUE(s.pumpUntil([&] { return c.count<ShipInfo>() == 1; }));
    // Index 0 was freed when a left, while 2 and 3 are still held.
    EXPECT_EQ(+c.records<ShipInfo>()[0].shipIndex, 0);
}

TEST(Mirror, OnePlayerFightsACopyOfItsFleet) {
    Server s({});
    Client &a = s.connect();
    a.join(2);
    s.pump();
    a.sendShip(0, 0, 6, VC3(1, 0, 1));
    a.sendShip(1, 0, 7, VC3(2, 0, 2));
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() == 2; }));
    // mirrorMode is set after the ships are registered and before readiness to spawn.
    mirrorMode = true;
    testing::internal::CaptureStdout();
    a.notify(KSTMP::ntf_ready_to_spawn);
    // The single player's ready_to_spawn makes the server copy ships 0 and 1 as 2 and 3 and move
    // to phase_spawn.
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<ShipInfo>() == 4 && currentPhase() == phase_spawn; }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "Only one player -> DEBUG MODE -> cloning ")) << out;
    EXPECT_TRUE(contains(out, "Clones done, starting to send ships.\nSending ship idx = 2 \nSending ship idx = 3 \n"));
    EXPECT_TRUE(cloneMode());
    const auto ships = a.records<ShipInfo>();
    // The copies' owner is the server's own loopback address and port.
    SystemAddress server;
    server.SetBinaryAddress("127.0.0.1");
    server.port = s.port;
    for (int i : {2, 3}) {
        EXPECT_EQ(+ships[i].shipIndex, i);
        EXPECT_EQ(ships[i].owner, server);
        EXPECT_EQ(+ships[i].shipClass, +ships[i - 2].shipClass);
    }
    // A repeated readiness message does not clone the copies again.
    testing::internal::CaptureStdout();
    a.notify(KSTMP::ntf_ready_to_spawn);
    s.pump();
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "is cloned already\n"));
    EXPECT_EQ(shipRegistry().size(), 4u);
    EXPECT_EQ(a.count<ShipInfo>(), 4u);

    KSTMP::Coordinates c;
    c.shipIndex = 1;
    c.position = VC3(10, 5, 20);
    c.positionB = VC3(-1, 0, -2);
    testing::internal::CaptureStdout();
    a.send(c);
    ASSERT_TRUE(s.pumpUntil([&] { return a.count<KSTMP::Coordinates>() == 1; }));
    // Coordinates of ship 1 come back for its copy 3 with x and z shifted by 100 (10 to 110, 20 to
    // 120) and y unchanged; positionB moves the same way, -1 to 99 and -2 to 98.
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "sending cloned coordinates x=110, z=120\n"));
    const auto back = a.records<KSTMP::Coordinates>()[0];
    EXPECT_EQ(+back.shipIndex, 3);
    EXPECT_EQ(+back.position.x, 110);
    EXPECT_EQ(+back.position.y, 5);
    EXPECT_EQ(+back.position.z, 120);
    EXPECT_EQ(+back.positionB.x, 99);
    EXPECT_EQ(+back.positionB.z, 98);

    KSTMP::simplePosition p;
    p.shipIndex = 0;
    p.position = VC3(1, 1, 1);
    a.send(p);
    a.notify(KSTMP::ntf_ship_notice_b, 0);
    a.notify(KSTMP::ntf_ship_tally_a, 1);
    ASSERT_TRUE(s.pumpUntil([&] {
        return a.count<KSTMP::simplePosition>() == 1 && a.notices(KSTMP::ntf_ship_notice_b).size() == 1 &&
               a.notices(KSTMP::ntf_ship_tally_a).size() == 1;
    }));
    // The same mapping holds for the other records: ship 0 maps to 2 with x 1 to 101, a notice for
    // 0 comes back for 2, and a tally for 1 for 3.
    EXPECT_EQ(+a.records<KSTMP::simplePosition>()[0].shipIndex, 2);
    EXPECT_EQ(+a.records<KSTMP::simplePosition>()[0].position.x, 101);
    EXPECT_EQ(+a.notices(KSTMP::ntf_ship_notice_b).at(0).param, 2);
    EXPECT_EQ(+a.notices(KSTMP::ntf_ship_tally_a).at(0).param, 3);
    // The tally is booked on the original ship 1, not on its copy.
    EXPECT_EQ(+findShip(1)->tallyA, 1);

    // A record about a copy has no copy of its own: dropped with a line.
    c.shipIndex = 3;
    testing::internal::CaptureStdout();
    a.send(c);
    s.pump();
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "sent coordinates for ship 3, which has no copy; dropped\n"));
    EXPECT_EQ(a.count<KSTMP::Coordinates>(), 1u);
}

TEST(Stats, MasterServerVerdictMarksTheFirstShipOfThePlayer) {
    Fleet f;
    f.ships(0, 0, 1, 1);
    Client& master = f.s.connect();  // never logs in: a player's word is no master server's
    KSTMP::VerifyStatsResult r;
    r.player = f.b.address();
    testing::internal::CaptureStdout();
    master.send(r);
    // The verdict names b; it marks b's first ship, index 2, and leaves 3 unmarked.
    ASSERT_TRUE(f.s.pumpUntil([] { return findShip(2)->statsHandled == 1; }));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(),
                         std::string("Master server handled stats: ") + f.b.address().ToString(true) + "\n"));
    EXPECT_EQ(+findShip(3)->statsHandled, 0);
    // No player has this address, and the handled line is not printed for it.
    r.player = KSTMP::FakeAddress(0x0100007Fu, 1);
    testing::internal::CaptureStdout();
    master.send(r);
    f.s.pump();
    EXPECT_FALSE(contains(testing::internal::GetCapturedStdout(), "Master server handled stats"));
}

}  // namespace
