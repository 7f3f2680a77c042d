// Flood limits: the pure decisions, then the server with real loopback clients.
#include <fstream>
#include <sstream>

#include "protocol/login_verdicts.h"
#include "protocol/text.h"
#include "server/config/settings.h"
#include "server/core/flood_guard.h"
#include "server/send/peer.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

// Packs four octets with the first in the lowest byte. For example, ip(1, 2, 3, 4) is 0x04030201.
constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// One case of loginsOverdue: a connection made at connectedAt (ms), checked at now against a
// timeout in seconds, and whether it must be reported.
struct TimeoutRow {
    const char* name;
    int timeoutS;
    uint32_t connectedAt;
    bool loggedIn;
    uint32_t now;
    bool overdue;
};

// The timeout is timeoutS * 1000 ms after connectedAt. Connected at 1000 with 10 s, tick 10999 is
// not overdue but tick 11000 is. 0 switches the check off, and a logged-in connection is never
// overdue. Across the wrap, 0xFFFFF000 + 10000 passes zero and still counts as 10000 ms. 5000000 s
// is 5e9 ms, more than any 32-bit tick difference, so it is never reached.
TEST(FloodDecisions, LoginTimeout) {
    const TimeoutRow rows[] = {
        {"off", 0, 0, false, 0x7FFFFFFF, false},
        {"justBefore", 10, 1000, false, 10999, false},
        {"atTheEdge", 10, 1000, false, 11000, true},
        {"loggedIn", 10, 1000, true, 500000, false},
        {"acrossTheWrapBefore", 10, 0xFFFFF000, false, 0xFFFFF000u + 9999u, false},
        {"acrossTheWrapAt", 10, 0xFFFFF000, false, 0xFFFFF000u + 10000u, true},
        {"beyondTheTickRange", 5000000, 0, false, 0xFFFFFFFF, false},
    };
    for (const TimeoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        FloodState state;
        const SystemAddress address(ip(10, 0, 0, 1), 4000);
        state.connections[SystemAddress(ip(10, 0, 0, 1), 3999)] = {row.now, false};  // just connected
        // The second connection shares the ip but connected at now, so only the row's connection
        // can ever appear in the result.
        state.connections[address] = {row.connectedAt, row.loggedIn};
        const std::vector<SystemAddress> expected =
            row.overdue ? std::vector<SystemAddress>{address} : std::vector<SystemAddress>{};
        // The result lists exactly the overdue addresses, so the fresh neighbour must not appear.
        EXPECT_EQ(loginsOverdue(state, row.timeoutS, row.now), expected);
    }
}

struct ConnectionRow {
    const char* name;
    int limit;
    int held;  // connections from the new one's ip
    bool fits;
};

// A new connection fits while the connections held from its ip are fewer than the limit: 2 of 3
// fits, 3 of 3 does not. A limit of 0 lets any number through.
TEST(FloodDecisions, ConnectionsPerAddress) {
    const ConnectionRow rows[] = {
        {"off", 0, 5, true},
        {"belowTheLimit", 3, 2, true},
        {"atTheLimit", 3, 3, false},
        {"noneHeld", 1, 0, true},
        {"oneAllowed", 1, 1, false},
    };
    const uint32_t home = ip(192, 168, 1, 20);
    for (const ConnectionRow& row : rows) {
        SCOPED_TRACE(row.name);
        FloodState state;
        // Neighbouring addresses on either side, any number, count for nothing.
        for (uint16_t port : {0, 1, 65535})
            for (uint32_t other : {home - 1, home + 1, ip(192, 168, 1, 19), ip(192, 168, 1, 21)})
                state.connections[SystemAddress(other, port)] = {};
        // The held connections differ only in port, port 0 included, so connectionFits must count
        // by ip alone, whatever the ports are.
        for (int i = 0; i < row.held; ++i)
            state.connections[SystemAddress(home, uint16_t(i == 0 ? 0 : 60000 + i))] = {};
        // The neighbours on ips one below and one above must not be counted against home.
        EXPECT_EQ(connectionFits(state, home, row.limit), row.fits);
    }
}

struct LoginStep {
    uint32_t at;
    LoginRate rate;
};

// Runs a fresh window through the steps. Each decision is fed back to recordLogin, as the server
// would, and start shifts every tick to test the window at different points of the 32-bit range.
void runLogins(int limit, uint32_t start, std::initializer_list<LoginStep> steps) {
    FloodState::LoginWindow window;
    for (const LoginStep& step : steps) {
        SCOPED_TRACE("at +" + std::to_string(step.at));
        const uint32_t now = start + step.at;
        const LoginRate rate = decideLogin(window, limit, now);
        EXPECT_EQ(rate, step.rate);
        recordLogin(window, rate, now);
    }
}

// With a limit of 2, logins at 0 and 100 are admitted and the third, at 200, is dropped and
// reported. Drops that follow stay silent until the next admit. At 60000 the login at 0 has left
// the window, so one more fits, and the next drop is reported again. The same happens at 60100. At
// 200000 the window is empty, so two logins in the same tick are admitted.
TEST(FloodDecisions, LoginRateRollsAndReportsOncePerWindow) {
    using enum LoginRate;
    const std::initializer_list<LoginStep> twoAMinute = {
        {0, admit},      {100, admit},         {200, dropAndReport}, {300, drop},
        {59999, drop},   {60000, admit},       {60050, dropAndReport}, {60070, drop},
        {60100, admit},  {60101, dropAndReport}, {200000, admit},     {200000, admit},
        {200000, dropAndReport},
    };
    // The last start lies 30000 ms before the tick wraps, so the window crosses zero during the
    // steps.
    for (uint32_t start : {0u, 1000000u, 0xFFFFFFFFu - 30000u}) {
        SCOPED_TRACE("from " + std::to_string(start));
        runLogins(2, start, twoAMinute);
    }
    // A limit of 0 admits everything, even several logins in one tick.
    runLogins(0, 0, {{0, admit}, {0, admit}, {0, admit}, {1, admit}});
    // With a limit of 1, the login at 60000 takes the place freed by the one at 0, and the second
    // login in that tick is reported.
    runLogins(1, 0, {{0, admit}, {1, dropAndReport}, {59999, drop}, {60000, admit}, {60000, dropAndReport}});
}

// The server's event-log lines that refuse for `reason`.
int refusals(const std::string& folder, const std::string& reason) {
    std::ifstream in(folder + "/events.log");
    std::stringstream text;
    text << in.rdbuf();
    return occurrences(text.str(), " refuse reason=" + reason + " address=127.0.0.1:");
}

// editionFlag 1 sends the login down the account path. The user and password match the entry that
// the rate test writes to passwords.txt, so these logins are answered and logged.
KSTMP::LogIn lumioLogIn() {
    KSTMP::LogIn login;
    protocol::writeText(login.userName, "captain1");
    protocol::writeText(login.password, "sail");
    login.editionFlag = 1;
    return login;
}

class ServerFloodTest : public ServerTest {
protected:
    size_t verdicts(const Client& client) { return client.notices(KSTMP::ntf_login_result).size(); }

    // Sends `count` logins and lets the traffic come to rest; the number of verdicts that came
    // back for them.
    size_t sendLogins(Client& client, int count, const KSTMP::LogIn& login = KSTMP::LogIn()) {
        // The verdicts already received are the baseline. Dropped logins get no verdict, so the
        // difference can be smaller than count.
        const size_t before = verdicts(client);
        for (int i = 0; i < count; ++i)
            client.send(login);
        settle(60);
        return verdicts(client) - before;
    }

    // A client that logs in and gets the open server's verdict.
    void expectLogsIn(Client& client) {
        // No password is configured in these tests, so an answered login carries verdictOpen.
        EXPECT_EQ(sendLogins(client, 1), 1u);
        ASSERT_FALSE(client.notices(KSTMP::ntf_login_result).empty());
        EXPECT_EQ(client.notices(KSTMP::ntf_login_result).back().param, protocol::verdictOpen);
    }
};

// With a 10 s login timeout, connections that never log in are closed exactly 10000 ms after they
// connected, while the one that logged in stays.
TEST_F(ServerFloodTest, IdleConnectionsAreClosedAfterTheLoginTimeout) {
    startServer("login_timeout = 10\nevent_log = events.log");
    Client& player = connect();
    expectLogsIn(player);
    // The player's connection is 5000 ms older than the idle ones, so it would be overdue first if
    // logging in did not exempt it.
    advanceClock(5000);
    std::vector<Client*> idle;
    for (int i = 0; i < 49; ++i)
        idle.push_back(&connect());
    // The player and the 49 idle clients make 50 connections, so this client is turned away, which
    // shows that every slot is held.
    Client& turnedAway = addClient();
    ASSERT_TRUE(pumpUntil([&] { return turnedAway.refused(); })) << "every slot is held";
    drop(turnedAway);
    // Reading the console here discards the earlier text, so the counts below see only what
    // follows.
    console();

    // 9999 ms after the idle clients connected, one short of the timeout, so nothing may close
    // yet.
    advance(9999);
    settle(20);
    for (Client* client : idle)
        EXPECT_TRUE(client->connected() && !client->disconnected());
    EXPECT_EQ(occurrences(console(), "Closed"), 0);

    // The last millisecond brings the idle connections to exactly 10000 ms, the atTheEdge case of
    // LoginTimeout.
    advance(1);
    EXPECT_TRUE(pumpUntil([&] {
        return std::all_of(idle.begin(), idle.end(), [](Client* c) { return c->disconnected(); });
    })) << "the idle connections are closed ten seconds after they connected";
    EXPECT_FALSE(player.disconnected()) << "a connection that logged in stays";
    const std::string text = console();
    EXPECT_EQ(occurrences(text, "Closed 127.0.0.1:"), 49) << text;
    EXPECT_EQ(occurrences(text, ": no login within 10 seconds\n"), 49);
    EXPECT_EQ(refusals(folder, "timeout"), 49);

    // A connection that logs in after the closures is exempt in the same way, even after another
    // full timeout.
    Client& newcomer = connect();
    expectLogsIn(newcomer);
    advance(10000);
    settle(20);
    EXPECT_FALSE(newcomer.disconnected() || player.disconnected());
}

TEST_F(ServerFloodTest, ConnectionsBeyondThePerAddressLimitAreClosedAtOnce) {
    // With at most two connections per address, the third loopback client is closed before the
    // server announces a game type or prints a new connection.
    startServer("max_connections_per_address = 2\nevent_log = events.log");
    Client& a = connect();
    Client& b = connect();
    console();
    Client& c = addClient();
    ASSERT_TRUE(pumpUntil([&] { return c.disconnected(); })) << "the third connection from 127.0.0.1 is closed";
    settle(20);
    EXPECT_EQ(c.count(KSTMP::cmd_game_type), 0);
    const std::string text = console();
    EXPECT_EQ(occurrences(text, "Refused 127.0.0.1:"), 1) << text;
    EXPECT_EQ(occurrences(text, ": 2 connections from its address already\n"), 1);
    EXPECT_EQ(occurrences(text, "New connection"), 0);
    EXPECT_EQ(refusals(folder, "connections"), 1);
    EXPECT_TRUE(a.connected() && b.connected());
    SystemAddress held[4];
    unsigned short count = 4;
    // GetConnectionList reads count as the capacity of held and writes back the number filled, so
    // a buffer of four would show a leaked third connection.
    rakPeer->GetConnectionList(held, &count);
    EXPECT_EQ(count, 2);

    // Once the server has seen a's disconnect, the address holds one connection, so d fits.
    drop(a);
    ASSERT_TRUE(pumpUntil([&] { return console().find("Connection was disconnected") != std::string::npos; }));
    Client& d = connect();
    EXPECT_FALSE(d.disconnected()) << "a slot of the address is free again";
}

TEST_F(ServerFloodTest, LoginsBeyondTheRateAreDroppedUnanswered) {
    std::ofstream(folder + "/passwords.txt") << "PassWords\n{\n    captain1 = sail\n}\n";
    // Three logins a minute per ip. a's two logins are answered. Of b's three only one is
    // answered, because both clients use 127.0.0.1. The first drop prints and logs the single
    // report; the second drop is silent.
    startServer("max_logins_per_minute = 3\nevent_log = events.log");
    Client& a = connect();
    Client& b = connect();
    console();
    EXPECT_EQ(sendLogins(a, 2, lumioLogIn()), 2u);
    EXPECT_EQ(sendLogins(b, 3, lumioLogIn()), 1u) << "both ports of 127.0.0.1 share the limit";
    std::string text = console();
    EXPECT_EQ(occurrences(text, "Log in: captain1\n"), 3) << text;
    EXPECT_EQ(occurrences(text, "Dropping logins from 127.0.0.1:"), 1);
    EXPECT_EQ(occurrences(text, ": more than 3 a minute\n"), 1);
    EXPECT_EQ(refusals(folder, "logins"), 1);
    // The account's login log lists three addresses, one per answered login, so dropped logins
    // write nothing there.
    Settings log;
    log.load(folder + "/logins/captain1.log");
    std::vector<std::string> entries;
    log.listKeys("IPs", entries);
    EXPECT_EQ(entries.size(), 3u) << "a dropped login writes no login log";

    // 59999 ms later the answered logins are still in the window, so b's two logins are dropped
    // without another report.
    advanceClock(59999);
    EXPECT_EQ(sendLogins(b, 2), 0u);
    EXPECT_EQ(occurrences(console(), "Dropping"), 0) << "one line per window";
    // At 60000 ms the three earlier logins have left the window. The silent drops took no place in
    // it, since three of the four new logins are answered. The fourth is dropped and reported once
    // more.
    advanceClock(1);
    EXPECT_EQ(sendLogins(b, 4), 3u) << "the first logins have left the window";
    EXPECT_EQ(occurrences(console(), "Dropping logins from 127.0.0.1:"), 1);
    EXPECT_EQ(refusals(folder, "logins"), 2);
}

// Without max_connections_per_address, max_logins_per_minute and login_timeout, thirty logins are
// all answered and an hour of idle connections closes nothing.
TEST_F(ServerFloodTest, WithoutTheKeysNothingIsLimited) {
    startServer("clanserver = 1");  // no stop for want of players
    std::vector<Client*> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(&connect());
    EXPECT_EQ(sendLogins(*clients[0], 30), 30u);
    advance(3600 * 1000);
    settle(20);
    for (Client* client : clients)
        EXPECT_TRUE(client->connected() && !client->disconnected());
    const std::string text = console();
    for (const char* line : {"Closed", "Refused", "Dropping"})
        EXPECT_EQ(occurrences(text, line), 0) << line;
}

}  // namespace
