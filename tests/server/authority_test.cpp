// Who may act: only admitted connections become players, a ship is changed only by the
// connection that registered it, master-server records are not taken from players or for no
// player, the wake group is not the network's to start at will, and what a host can make the
// server write is bounded.
#include <fstream>
#include <iterator>
#include <optional>

#include "protocol/login_verdicts.h"
#include "protocol/record_kinds.h"
#include "protocol/text.h"
#include "server/config/line_budget.h"
#include "server/core/admission.h"
#include "server/pool/wake.h"
#include "server/send/traffic_report.h"
#include "server/session/players.h"
#include "server/session/ship_registry.h"
#include "tests/pool/pool_test_support.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AuthorityTest : public ServerTest {
protected:
    // Passes until the console printed `needle` (everything printed is kept in `seen`).
    bool printed(const std::string& needle) {
        return pumpUntil([&] { return (seen += console()).find(needle) != std::string::npos; });
    }
    std::string seen;
};

TEST(AdmissionDecision, StandingNeeded) {
    struct Row {
        Standing needed;
        bool admitted;
        bool player;
        bool met;
    };
    const Row rows[] = {
        {Standing::anyone, false, false, true},      {Standing::admitted, false, false, false},
        {Standing::admitted, true, false, true},     {Standing::admitted, false, true, false},
        {Standing::player, true, false, false},      {Standing::player, false, true, false},
        {Standing::player, true, true, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(standingMet(row.needed, row.admitted, row.player), row.met)
            << int(row.needed) << " " << row.admitted << " " << row.player;
}

// A client that skips the login, or fails it, is no player and reaches nobody; the right
// password then lets it in.
TEST_F(AuthorityTest, OnlyAnAdmittedConnectionBecomesAPlayer) {
    for (const char* password : {"", "secret"}) {
        SCOPED_TRACE(std::string("password = ") + password);
        startServer(std::string("password = ") + password + "\nmax_ships_per_player = 2");
        Client& a = join("a", password);
        Client& intruder = connect();
        const std::string who = intruder.address().ToString(true);
        a.clear();
        seen.clear();
        KSTMP::PlayerInfo entry;
        entry.joined = 1;
        protocol::writeText(entry.name, "intruder");
        intruder.send(entry);
        KSTMP::SlotInfo slot;
        slot.playerSlots = 1;
        intruder.send(slot);
        intruder.notify(KSTMP::ntf_ready_to_init);
        intruder.sendShip(0, 0, 1);
        intruder.send(KSTMP::Chat{});
        intruder.send(KSTMP::Coordinates{});
        for (const char* record : {"PlayerInfo", "SlotInfo", "Notifier", "ShipInfo", "Chat", "Coordinates"})
            EXPECT_TRUE(printed(who + " has not logged in; " + record + " dropped\n")) << record << "\n" << seen;
        settle(20);
        EXPECT_EQ(players().size(), 1u);
        EXPECT_TRUE(intruder.notices(KSTMP::ntf_team_id).empty());
        EXPECT_EQ(reservationCount(intruder.address()), 0);
        EXPECT_TRUE(shipRegistry().empty());
        EXPECT_EQ(a.count(KSTMP::cmd_player_info), 0) << "no player list was sent for it";
        EXPECT_EQ(a.count(KSTMP::cmd_chat), 0);
        EXPECT_EQ(a.count(KSTMP::cmd_coordinates), 0);

        if (*password != '\0') {
            EXPECT_EQ(logIn(intruder, "intruder", "guess"), protocol::verdictDeclined);
            intruder.send(entry);
            EXPECT_TRUE(printed(who + " has not logged in; PlayerInfo dropped\n")) << "a declined login admits nothing";
            EXPECT_EQ(players().size(), 1u);
        }
        EXPECT_EQ(logIn(intruder, "intruder", password), *password ? protocol::verdictAccepted : protocol::verdictOpen);
        intruder.send(entry);
        EXPECT_TRUE(pumpUntil([&] { return !intruder.notices(KSTMP::ntf_team_id).empty(); }));
        EXPECT_EQ(players().size(), 2u);
        startOver();
    }
}

// Admitted but not (yet) a player: battle records are still dropped, with their own line.
TEST_F(AuthorityTest, AdmittedConnectionActsInTheBattleOnlyAsAPlayer) {
    startServer();
    Client& a = join("a");
    Client& lurker = connect();
    ASSERT_EQ(logIn(lurker, "lurker"), protocol::verdictOpen);
    a.clear();
    lurker.send(KSTMP::Chat{});
    lurker.notify(KSTMP::ntf_ready_to_init);
    const std::string who = lurker.address().ToString(true);
    EXPECT_TRUE(printed(who + " is not a player; Chat dropped\n")) << seen;
    EXPECT_TRUE(printed(who + " is not a player; Notifier dropped\n")) << seen;
    settle(20);
    EXPECT_EQ(a.count(KSTMP::cmd_chat), 0);
}

// Both connections were admitted while one place was left: only the first becomes a player.
TEST_F(AuthorityTest, PlayerLimitHoldsAtThePlayerEntry) {
    startServer("max_players = 2");
    join("a");
    Client& b = connect();
    Client& c = connect();
    ASSERT_EQ(logIn(b, "b"), protocol::verdictOpen);
    ASSERT_EQ(logIn(c, "c"), protocol::verdictOpen);
    KSTMP::PlayerInfo entry;
    entry.joined = 1;
    b.send(entry);
    ASSERT_TRUE(pumpUntil([&] { return !b.notices(KSTMP::ntf_team_id).empty(); }));
    c.clear();
    c.send(entry);
    EXPECT_TRUE(printed(c.address().ToString(true) + std::string(": game is full; player entry refused\n"))) << seen;
    ASSERT_TRUE(pumpUntil([&] { return !c.notices(KSTMP::ntf_login_result).empty(); }));
    EXPECT_EQ(c.notices(KSTMP::ntf_login_result).front().param, protocol::verdictFull);
    EXPECT_TRUE(c.notices(KSTMP::ntf_team_id).empty());
    EXPECT_EQ(players().size(), 2u);
    EXPECT_EQ(players().count(c.address()), 0u);
}

// B names A's ship in every way a ShipInfo can: nothing of A's ship changes; A's own update
// does.
TEST_F(AuthorityTest, OnlyTheRegistrantChangesItsShip) {
    startServer("max_ships_per_player = 2");
    Client& a = join("a");
    Client& b = join("b");
    for (Client* client : {&a, &b}) {
        KSTMP::SlotInfo slot;
        slot.playerSlots = 1;
        client->send(slot);
    }
    ASSERT_TRUE(pumpUntil([&] { return reservationCount(a.address()) == 1 && reservationCount(b.address()) == 1; }));
    ASSERT_TRUE(registerShip(a, 0, 0, 3));
    const std::string bWho = b.address().ToString(true);

    struct Change {
        const char* name;
        int shipClass;
        int team;
        int afloat;
    };
    const Change changes[] = {{"class", 9, 0, 1}, {"team", 3, 1, 1}, {"afloat", 3, 0, 0}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        KSTMP::ShipInfo forged;
        forged.owner = a.address();
        forged.ownerShipIndex = 0;
        forged.shipClass = static_cast<uint8_t>(change.shipClass);
        forged.team = static_cast<int8_t>(change.team);
        forged.afloat = static_cast<uint8_t>(change.afloat);
        a.clear();
        seen.clear();
        resetLineBudgets();
        b.send(forged);
        EXPECT_TRUE(printed(bWho + " sent ship info for ship 0, which it did not register; dropped\n")) << seen;
        settle(20);
        ASSERT_EQ(shipRegistry().size(), 1u);
        EXPECT_EQ(+findShip(0)->shipClass, 3);
        EXPECT_EQ(+findShip(0)->team, 0);
        EXPECT_EQ(+findShip(0)->afloat, 1);
        EXPECT_EQ(a.count<KSTMP::ShipInfo>(), 0u) << "nothing was sent on";
    }

    // A new ship in A's name: refused, and A's name stays A's.
    KSTMP::ShipInfo squat;
    squat.owner = a.address();
    squat.ownerShipIndex = 1;
    b.send(squat);
    EXPECT_TRUE(printed(bWho + " named player " + a.address().ToString(true) +
                        " as the owner of its new ship; ship refused\n"))
        << seen;

    // A's own update goes through and reaches everybody.
    b.clear();
    KSTMP::ShipInfo update;
    update.owner = a.address();
    update.ownerShipIndex = 0;
    update.shipClass = 7;
    update.team = 1;
    update.afloat = 0;
    a.send(update);
    ASSERT_TRUE(pumpUntil([&] { return b.count<KSTMP::ShipInfo>() == 1; }));
    EXPECT_EQ(+findShip(0)->shipClass, 7);
    EXPECT_EQ(+findShip(0)->team, 1);
    EXPECT_EQ(+findShip(0)->afloat, 0);
    EXPECT_EQ(shipRegistry().size(), 1u);
}

// Without master_server, a player's verdict naming the unassigned address would reach every
// connection; no master record from a player, for no player or for its own sender is taken.
TEST_F(AuthorityTest, ForgedMasterRecordsAreDropped) {
    startServer("event_log = events.log");
    Client& a = join("a");
    Client& b = join("b");
    Client& newcomer = connect();
    Client& stranger = connect();  // neither logged in nor a player: could be the master server
    struct Row {
        const char* name;
        Client* sender;
        bool namesEveryone;  // else it names the sender itself
        const char* reason;
        const char* why;
    };
    const Row rows[] = {
        {"player", &b, true, "player", "it logged in as a player"},
        {"noPlayer", &stranger, true, "no_player", "it names no player"},
        {"self", &newcomer, false, "own_address", "it names its own sender"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (Client* client : {&a, &b, &newcomer, &stranger})
            client->clear();
        const SystemAddress named = row.namesEveryone ? UNASSIGNED_SYSTEM_ADDRESS : row.sender->address();
        KSTMP::VerifyLoginResult verdict;
        verdict.player.setFrom(named);
        verdict.success = row.namesEveryone ? 0 : 1;
        row.sender->send(verdict);
        KSTMP::VersionUpdate update;
        update.player.setFrom(named);
        row.sender->send(update);
        const std::string from = row.sender->address().ToString(true);
        for (const char* record : {"VerifyLoginResult", "VersionUpdate"}) {
            EXPECT_TRUE(printed(std::string("Dropped ") + record + " from " + from + ": " + row.why + "\n")) << seen;
            EXPECT_NE(readAll(folder + "/events.log")
                          .find(std::string("refuse reason=") + row.reason + " record=" + record + " address=" + from),
                      std::string::npos);
        }
        settle(20);
        for (Client* client : {&a, &b, &newcomer, &stranger}) {
            EXPECT_TRUE(client->notices(KSTMP::ntf_login_result).empty());
            EXPECT_EQ(client->count<KSTMP::VersionUpdate>(), 0u);
        }
    }
    EXPECT_FALSE(isAdmitted(newcomer.address())) << "no connection vouches for itself";

    // A verdict for another connection from a connection that may be the master is passed on.
    KSTMP::VerifyLoginResult verdict;
    verdict.player.setFrom(newcomer.address());
    verdict.success = 1;
    stranger.send(verdict);
    ASSERT_TRUE(pumpUntil([&] { return !newcomer.notices(KSTMP::ntf_login_result).empty(); }));
    EXPECT_EQ(newcomer.notices(KSTMP::ntf_login_result).front().param, protocol::verdictAccepted);
    EXPECT_TRUE(isAdmitted(newcomer.address()));
}

TEST(WakeDecision, OncePerInterval) {
    struct Row {
        std::optional<uint32_t> last;
        uint32_t now;
        bool due;
    };
    const Row rows[] = {
        {std::nullopt, 0, true},
        {1000, 1000, false},
        {1000, 1000 + pool::wakeIntervalMs - 1, false},
        {1000, 1000 + pool::wakeIntervalMs, true},
        {0xFFFFF000u, 0xFFFFF000u + pool::wakeIntervalMs - 1, false},  // across the wrap
        {0xFFFFF000u, 0xFFFFF000u + pool::wakeIntervalMs, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(pool::wakeDue(row.last, row.now), row.due) << row.now;
}

// Twenty server-link requests, as twenty games finding the server would send: each is
// answered, the wake group starts once; after the interval a request starts it again, and the
// console's wakeup is not limited.
TEST_F(AuthorityTest, ServerLinkRequestsStartTheWakeGroupOncePerInterval) {
    pooltest::becomeSubreaper();  // programs started detached stay ours to wait for
    const std::string recorder = root + "/wake/" + pooltest::programName;
    pooltest::placeRecorder(recorder);
    const std::string log = root + "/wake/started.log";
    auto starts = [&] { return occurrences(pooltest::readText(log), "\n"); };
    startServer("", "wake\n{\n    w = " + recorder + "\n}\nlinks\n{\n    harbour = 127.0.0.1:9\n}\n");
    Client& client = connect();
    client.clear();
    for (int i = 0; i < 20; ++i)
        client.notify(KSTMP::ntf_server_links_request);
    ASSERT_TRUE(pumpUntil([&] { return client.count(KSTMP::cmd_server_link) == 20; }));
    ASSERT_TRUE(pooltest::waitFor([&] { return starts() >= 1; }, 10000));
    EXPECT_TRUE(pooltest::waitForChildrenToEnd(10000));
    EXPECT_EQ(starts(), 1);

    advanceClock(pool::wakeIntervalMs);
    client.notify(KSTMP::ntf_server_links_request);
    ASSERT_TRUE(pumpUntil([&] { return client.count(KSTMP::cmd_server_link) == 21; }));
    ASSERT_TRUE(pooltest::waitFor([&] { return starts() >= 2; }, 10000));
    typeLine("wakeup");
    ASSERT_TRUE(pumpUntil([&] { return (seen += console()).find("Starting servers manually\n") != std::string::npos; }));
    ASSERT_TRUE(pooltest::waitFor([&] { return starts() >= 3; }, 10000));
    EXPECT_TRUE(pooltest::waitForChildrenToEnd(10000));
    EXPECT_EQ(starts(), 3);
}

TEST(LineBudgetDecision, FirstLinesThenOneSummaryPerInterval) {
    LineBudget budget;
    for (int i = 0; i < linesPerHost; ++i)
        EXPECT_TRUE(takeLine(budget, 100 + i)) << i;
    EXPECT_FALSE(takeLine(budget, 200));
    EXPECT_FALSE(takeLine(budget, 300));
    int count = 0;
    EXPECT_EQ(closeInterval(budget, 100 + lineIntervalMs - 1, count), BudgetEnd::open);
    EXPECT_EQ(closeInterval(budget, 100 + lineIntervalMs, count), BudgetEnd::summary);
    EXPECT_EQ(count, 2);
    // The flood goes on: still no line, one summary per interval.
    EXPECT_FALSE(takeLine(budget, 100 + lineIntervalMs + 5));
    EXPECT_EQ(closeInterval(budget, 100 + 2 * lineIntervalMs, count), BudgetEnd::summary);
    EXPECT_EQ(count, 1);
    // A quiet interval: forgotten, so the next line is written again.
    EXPECT_EQ(closeInterval(budget, 100 + 3 * lineIntervalMs, count), BudgetEnd::forget);
    // Across the wrap of the tick count.
    LineBudget wrapped;
    for (int i = 0; i <= linesPerHost; ++i)
        takeLine(wrapped, 0xFFFFFF00u);
    EXPECT_EQ(closeInterval(wrapped, 0xFFFFFF00u + lineIntervalMs - 1, count), BudgetEnd::open);
    EXPECT_EQ(closeInterval(wrapped, 0xFFFFFF00u + lineIntervalMs, count), BudgetEnd::summary);
}

// 5,000 malformed records from one host: the first lines, then one summary line with the
// count, on the console and in the event log; a reconnect from a new port does not start over.
TEST_F(AuthorityTest, MalformedRecordStreamWritesBoundedLines) {
    startServer("event_log = events.log");
    Client* client = &connect();
    const std::string ipText = client->address().ToString(false);
    const int size = protocol::recordKind(KSTMP::cmd_chat)->size;
    std::vector<unsigned char> shortChat(static_cast<size_t>(size - 1), 0);
    KSTMP::BaseCommand base(KSTMP::cmd_chat, size);
    std::memcpy(shortChat.data(), &base, sizeof base);
    resetTrafficCounts();
    console();
    const int total = 5000;
    for (int sent = 0; sent < total; sent += 100) {
        if (sent == total / 2) {
            drop(*client);  // the same host again, from another port
            client = &connect();
        }
        for (int i = 0; i < 100; ++i)
            client->sendBytes(shortChat.data(), shortChat.size());
        ASSERT_TRUE(pumpUntil([&] {
            const auto counted = packetCounts().find(KSTMP::cmd_chat);
            return counted != packetCounts().end() && counted->second == sent + 100;
        })) << sent;
    }
    seen += console();
    EXPECT_EQ(occurrences(seen, " sent a malformed record, dropped: 106 ("), linesPerHost) << seen;
    advanceClock(lineIntervalMs);
    const std::string summary = ipText + ": " + std::to_string(total - linesPerHost) +
                                " more malformed record lines in 60 s were not written\n";
    ASSERT_TRUE(printed(summary)) << seen;
    const std::string events = readAll(folder + "/events.log");
    EXPECT_EQ(occurrences(events, " refuse reason=malformed "), linesPerHost);
    EXPECT_EQ(occurrences(events, " suppressed kind=malformed address=" + ipText + " count=" +
                                      std::to_string(total - linesPerHost) + " seconds=60\n"),
              1);
    EXPECT_EQ(occurrences(seen, "sent a malformed record"), linesPerHost);
}

}  // namespace
