/*
 * Drives RAROREzovedodidAdizora, the client manager, against TestServer instances on loopback. The
 * fixture opens the client, connects it to one server, and keeps the client's address as that
 * server sees it. Every wait goes through waitFor with a step that updates the client, collects
 * its log lines and pumps the server, so lines and received records build up in the order they are
 * handled. flushClientToServer uses an empty record as a marker: once it has arrived, everything
 * sent before it has too. Tests outside the fixture cover a manager with no peer, ManagerCore's
 * message cut, copies sharing one connection, and the fallback when the client port is taken.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "client/manager_core.h"
#include "client/tidelink.h"
#include "protocol/text.h"
#include "test_server.h"
#include "tests/protocol/record_samples.h"
#include "tests/support/udp_socket.h"

namespace {

using namespace KSTMP;

// Key form of an address, as getGame and isAccepted take it.
FakeAddress fake(const SystemAddress& a) { return FakeAddress(a.binaryAddress, a.port); }

class Client : public ::testing::Test {
protected:
    // Stops at once when the server could not start, since every test below talks to it.
    void SetUp() override {
        ASSERT_TRUE(server.started);
        client.openConnection();
        clientAddress = connect(server);
    }

    // Connects the client to `s` and returns the client's address as `s` sees it.
    SystemAddress connect(TestServer& s) {
        EXPECT_TRUE(client.addConnection("127.0.0.1", s.port()));
        // The count is taken first so an earlier connection, such as the one SetUp made, cannot
        // satisfy the wait.
        const size_t before = s.count(ID_NEW_INCOMING_CONNECTION);
        EXPECT_TRUE(waitFor([&] { return s.count(ID_NEW_INCOMING_CONNECTION) > before; }, [&] { step(s); }));
        // Both ends must see the connection: the server its incoming connection and the client its
        // acceptance line, or the first record sent could be lost.
        EXPECT_TRUE(waitFor([&] { return hasLine("MP: Receiveed: Connection was accepted"); }, [&] { step(s); }));
        const Received* r = s.last(ID_NEW_INCOMING_CONNECTION);
        // UNASSIGNED_SYSTEM_ADDRESS when the server never recorded the connection.
        return r ? r->from : UNASSIGNED_SYSTEM_ADDRESS;
    }
    // The client is updated before the server is pumped, so records the client sends in this step
    // are handled by the server in the same step.
    void step(TestServer& s) {
        client.update(0.0f);
        drain();
        s.pump();
    }
    void step() { step(server); }
    void drain() {
        char buffer[511];
        while (client.getMessage(buffer)) lines.push_back(buffer);
    }
    bool hasLine(const std::string& text) const {
        for (const std::string& l : lines)
            if (l == text) return true;
        return false;
    }
    size_t linesContaining(const std::string& text) const {
        size_t n = 0;
        // Each line counts at most once, however often the text occurs in it.
        for (const std::string& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    // Sends an empty command and waits for it: everything the client sent before has arrived.
    void flushClientToServer() {
        BaseCommand marker(cmd_empty, 28);
        marker.target = server.address();
        // Only a cmd_empty newer than this count ends the wait, so earlier markers do not.
        const size_t before = server.count(cmd_empty);
        client.sendCmd(&marker);
        ASSERT_TRUE(waitFor([&] { return server.count(cmd_empty) > before; }, [&] { step(); }));
    }
    // Phase 0, heading 90 and the given reserved slot count; the pong test relies on that count.
    GameType gameType(const char* name, uint8_t reserved = 0) {
        GameType g;
        protocol::writeText(g.name, name);
        g.reservedSlots = reserved;
        g.phase = 0;
        g.heading = 90;
        return g;
    }
    // Returns the server's entry once ok accepts it; on timeout it returns whatever getGame last
    // gave, which may be nullptr or an entry ok rejected.
    const GameType* waitForGame(const std::function<bool(const GameType&)>& ok) {
        const GameType* found = nullptr;
        waitFor(
            [&] {
                found = client.getGame(fake(server.address()));
                return found && ok(*found);
            },
            [&] { step(); });
        return found;
    }

    TestServer server;
    RAROREzovedodidAdizora client;
    SystemAddress clientAddress;
    std::vector<std::string> lines;
};

TEST_F(Client, KnownServerIsListedOnceAndAskedForItsGameModes) {
    EXPECT_TRUE(client.addConnection("127.0.0.1", server.port()));  // already connected: nothing new
    client.askGameLists();
    client.pingServers();
    flushClientToServer();
    // Exactly one of each despite the second addConnection, so the server is listed once.
    EXPECT_EQ(server.notifiers(ntf_game_modes_request).size(), 1u);
    EXPECT_EQ(server.notifiers(ntf_ping).size(), 1u);
    EXPECT_TRUE(hasLine("MP: send notifier: 19 wtih param 0"));
    EXPECT_TRUE(client.amIHost());  // the server runs on this machine, reached over loopback
}

TEST_F(Client, SecondAttemptToAnUnconnectedServerFollowsTheFirstAndTheServerIsListedOnce) {
    // Nobody answers at first: both calls come while the first attempt is under way.
    support::udp::Socket silent = support::udp::open(support::udp::loopback());
    ASSERT_NE(silent, support::udp::none);
    const unsigned short port = support::udp::localPort(silent);
    EXPECT_TRUE(client.addConnection("127.0.0.1", port));
    EXPECT_TRUE(client.addConnection("127.0.0.1", port));
    // Then a full server takes the port and refuses each attempt as it comes.
    support::udp::close(silent);
    // A server that takes the port and allows no incoming connections, so each pending attempt is
    // refused.
    TestServer full(port, 0);
    ASSERT_TRUE(full.started);
    const std::string refused = "unhandled RakNet package: " + std::to_string(int(ID_NO_FREE_INCOMING_CONNECTIONS));
    // Two refusal lines, one for each attempt: the second attempt follows the first instead of
    // being dropped.
    ASSERT_TRUE(waitFor([&] { return linesContaining(refused) == 2; }, [&] { step(full); }));

    // Now one connection is allowed; reopening must make exactly one, so the server is not listed
    // twice.
    full.peer->SetMaximumIncomingConnections(1);
    const size_t accepted = linesContaining("Connection was accepted");
    client.reopenAllConnections();
    ASSERT_TRUE(waitFor([&] { return full.count(ID_NEW_INCOMING_CONNECTION) == 1; }, [&] { step(full); }));
    // The client's side of the connection too, or what it sends next has nowhere to go.
    ASSERT_TRUE(waitFor([&] { return linesContaining("Connection was accepted") == accepted + 1; }, [&] { step(full); }));
    client.askGameLists();
    BaseCommand marker(cmd_empty, 28);  // everything sent before it has arrived with it
    marker.target = full.address();
    client.sendCmd(&marker);
    ASSERT_TRUE(waitFor([&] { return full.count(cmd_empty) == 1; }, [&] { step(full); }));
    EXPECT_EQ(full.notifiers(ntf_game_modes_request).size(), 1u);
    // Still two refusals: reopening made a single new attempt, which was accepted.
    EXPECT_EQ(linesContaining(refused), 2u);  // no third attempt
}

TEST_F(Client, GameTypeFromNewServerAddsEntryAndAsksLinksOnce) {
    // Clearing the flag first means that being set again below comes only from the new GameType.
    client.gamesRead();
    server.send(gameType("First"), clientAddress);
    const GameType* game = waitForGame([](const GameType& g) { return protocol::readText(g.name) == "First"; });
    ASSERT_NE(game, nullptr);
    EXPECT_TRUE(client.isGameListChanged());
    // One entry per server, and the arrival asks that server for its links once.
    EXPECT_EQ(client.getAllGames()->size(), 1u);
    ASSERT_TRUE(waitFor([&] { return server.notifiers(ntf_server_links_request).size() == 1; }, [&] { step(); }));

    client.gamesRead();
    server.send(gameType("Second"), clientAddress);
    game = waitForGame([](const GameType& g) { return protocol::readText(g.name) == "Second"; });
    ASSERT_NE(game, nullptr);
    EXPECT_TRUE(client.isGameListChanged());
    // A second GameType from the same server replaces the entry; the size stays 1 and the flag is
    // set again.
    EXPECT_EQ(client.getAllGames()->size(), 1u);
    flushClientToServer();
    // Still one links request, and GameType records are never queued for the game.
    EXPECT_EQ(server.notifiers(ntf_server_links_request).size(), 1u);
    EXPECT_EQ(client.getCmdCount(), 0u);
    EXPECT_EQ(client.getGame(FakeAddress(0x0100007F, 1)), nullptr);
}

TEST_F(Client, LoginVerdictsPerServerAndBothFormsOfIsAccepted) {
    // A second server, so each server keeps its own verdict.
    TestServer second;
    const SystemAddress atSecond = connect(second);
    Notifier verdict;
    verdict.code = ntf_login_result;
    verdict.param = 1;
    server.send(verdict, clientAddress);
    verdict.param = 2;
    second.send(verdict, atSecond);
    ASSERT_TRUE(waitFor([&] { return client.isAccepted(fake(second.address())) == 2; }, [&] { step(); step(second); }));
    ASSERT_TRUE(waitFor([&] { return client.isAccepted(fake(server.address())) == 1; }, [&] { step(); }));

    // The address form returns the verdict value, while the host-and-port form is true only for 2.
    EXPECT_FALSE(client.isAccepted("127.0.0.1", server.port()));  // admitted with 1, but only 2 counts
    EXPECT_TRUE(client.isAccepted("127.0.0.1", second.port()));
    ASSERT_EQ(client.getCmdCount(), 2u);  // the verdicts are queued as well
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(client.getCmd(i)->getPacketID(), cmd_notifier);
        EXPECT_EQ(int(static_cast<Notifier*>(client.getCmd(i))->code), ntf_login_result);
    }

    LogIn login;
    protocol::writeText(login.userName, "captain");
    // Sending a login resets that server's verdict to 0 and leaves the other server's alone.
    client.sendLogin(&login, "127.0.0.1", server.port());  // resets that verdict to pending
    EXPECT_EQ(client.isAccepted(fake(server.address())), 0);
    EXPECT_EQ(client.isAccepted(fake(second.address())), 2);
    // Only servers in the game list are found by key, and the fixture's server has no entry yet.
    client.sendLogin(&login, FakeAddress(0x0100007F, 9));  // no such game: nothing is sent
    flushClientToServer();
    ASSERT_EQ(server.count(cmd_log_in), 1u);
    // The login reaches the server at exactly sizeof(LogIn) bytes.
    EXPECT_EQ(server.last(cmd_log_in)->bytes.size(), sizeof(LogIn));

    server.send(gameType("Lobby"), clientAddress);
    ASSERT_NE(waitForGame([](const GameType&) { return true; }), nullptr);
    // With the Lobby entry present, the key form now finds the server and sends.
    client.sendLogin(&login, fake(server.address()));
    flushClientToServer();
    EXPECT_EQ(server.count(cmd_log_in), 2u);

    // Changing the version clears the verdicts of all servers, not just one.
    client.setVersion(1.5f);  // forgets every verdict
    EXPECT_EQ(client.isAccepted(fake(second.address())), 0);
    EXPECT_FALSE(client.isAccepted("127.0.0.1", second.port()));
}

TEST_F(Client, BookkeepingRecordsAreNeverQueued) {
    TestServer linked;
    server.send(gameType("Harbour"), clientAddress);
    ASSERT_NE(waitForGame([](const GameType&) { return true; }), nullptr);

    // Of the five records sent, only ShipInfo reaches the queue; the others update the client's
    // own game list and connections.
    SlotInfo slots;
    slots.playerSlots = 2;
    ConnectionStatus status;
    status.phase = 4;
    ServerLink link;
    link.port = linked.port();
    protocol::writeText(link.ip, "127.0.0.1");
    ShipInfo ship;
    ship.shipIndex = 3;
    server.send(slots, clientAddress);
    server.send(status, clientAddress);
    server.send(link, clientAddress);
    server.send(gameType("Harbour"), clientAddress);
    server.send(ship, clientAddress);

    ASSERT_TRUE(waitFor([&] { return client.getCmdCount() == 1; }, [&] { step(); }));
    EXPECT_EQ(client.getCmd(0)->getPacketID(), cmd_ship_info);
    const GameType* game = client.getGame(fake(server.address()));
    ASSERT_NE(game, nullptr);
    // The later GameType carried phase 0 and replaced the entry; send the phase again.
    server.send(status, clientAddress);
    // ConnectionStatus sets the entry's phase without being queued either.
    ASSERT_TRUE(waitFor([&] { return uint32_t(client.getGame(fake(server.address()))->phase) == 4; }, [&] { step(); }));
    EXPECT_EQ(client.getCmdCount(), 1u);

    // The link made the client connect to the linked server.
    EXPECT_TRUE(waitFor([&] { return linked.count(ID_NEW_INCOMING_CONNECTION) == 1; }, [&] { step(); linked.pump(); }));
}

TEST_F(Client, EveryRecordTypeIsQueuedKeptOrReportedByItsIdentifier) {
    // Queued records go to the game; taken ones are used by the client itself; any other sample
    // must produce exactly one unhandled line.
    const std::set<std::string> queued = {"Notifier",    "Coordinates", "simplePosition", "Damagelevel",  "WeatherInfo",
                                          "ShipInfo",    "CannonShot",  "BuoyInfo",       "TeamScore",    "RespawnShip",
                                          "PlayerInfo",  "Chat",        "CannonTarget",   "VersionUpdate", "PirateResultsReply"};
    const std::set<std::string> taken = {"BaseCommand", "SlotInfo", "ConnectionStatus", "GameType", "ServerLink"};
    std::vector<Bytes> expected;
    size_t unhandled = 0;
    for (const RecordSample& s : allRecordSamples()) {
        Bytes bytes = s.make();
        // Port at byte 28 and address text at byte 30; copying 10 bytes includes the text's
        // terminator, so the link names a server already connected to.
        if (s.type == "ServerLink") {  // a link to the server the client is connected to already
            const uint16_t port = server.port();
            std::memcpy(bytes.data() + 28, &port, sizeof port);   // port
            std::memcpy(bytes.data() + 30, "127.0.0.1", 10);       // ip
        }
        server.sendRaw(bytes, clientAddress);
        if (queued.count(s.type)) expected.push_back(bytes);
        unhandled += !queued.count(s.type) && !taken.count(s.type);
    }
    const size_t sent = allRecordSamples().size();
    // Every sample, handled or not, yields one line with "MsgID: ", so this count shows that all
    // have been processed.
    ASSERT_TRUE(waitFor([&] { return linesContaining("MsgID: ") == sent; }, [&] { step(); }));
    EXPECT_EQ(linesContaining("unhandled KST package"), unhandled);
    EXPECT_EQ(linesContaining("malformed"), 0u);
    ASSERT_EQ(client.getCmdCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto* r = reinterpret_cast<const unsigned char*>(client.getCmd(int(i)));
        SCOPED_TRACE(int(expected[i][5]));
        // Byte 5 holds the record identifier, traced in case of failure, so each queued record
        // must arrive in sending order.
        EXPECT_EQ(r[5], expected[i][5]);
        // The body byte for byte; the header's time stamp and transit time are the receiver's.
        EXPECT_EQ(Bytes(r + offsetof(BaseCommand, size), r + offsetof(BaseCommand, transitTime)),
                  Bytes(expected[i].begin() + offsetof(BaseCommand, size), expected[i].begin() + offsetof(BaseCommand, transitTime)));
        // Compares the body after the header to the end of the sample.
        EXPECT_EQ(Bytes(r + sizeof(BaseCommand), r + expected[i].size()), Bytes(expected[i].begin() + sizeof(BaseCommand), expected[i].end()));
    }
}

TEST_F(Client, RecordsQueuedInArrivalOrderStayUntilClearCache) {
    ShipInfo first;
    first.shipIndex = 1;
    server.send(first, clientAddress);
    ASSERT_TRUE(waitFor([&] { return client.getCmdCount() == 1; }, [&] { step(); }));
    BaseCommand* kept = client.getCmd(0);
    // A copy of the first record's bytes, to show that later growth of the stores neither moves it
    // nor changes it.
    const std::vector<unsigned char> keptBytes(reinterpret_cast<unsigned char*>(kept),
                                               reinterpret_cast<unsigned char*>(kept) + sizeof(ShipInfo));

    const int moves = 300;  // enough to make the stores grow many times
    for (int i = 0; i < moves; ++i) {
        Coordinates c;
        // i % 100 keeps the index within int8_t, while coordValue carries i itself to check the
        // order.
        c.shipIndex = int8_t(i % 100);
        c.coordValue = i;
        server.send(c, clientAddress);
    }
    ShipInfo last;
    last.shipIndex = 2;
    server.send(last, clientAddress);
    ASSERT_TRUE(waitFor([&] { return client.getCmdCount() == unsigned(moves + 2); }, [&] { step(); }));

    // The pointer taken before 300 more records arrived is still the first record.
    EXPECT_EQ(client.getCmd(0), kept);
    EXPECT_EQ(std::memcmp(kept, keptBytes.data(), keptBytes.size()), 0);
    EXPECT_EQ(int(static_cast<ShipInfo*>(client.getCmd(0))->shipIndex), 1);
    for (int i = 0; i < moves; ++i) {
        BaseCommand* r = client.getCmd(i + 1);
        ASSERT_EQ(r->getPacketID(), cmd_coordinates);
        ASSERT_EQ(int(static_cast<Coordinates*>(r)->coordValue), i);
    }
    EXPECT_EQ(int(static_cast<ShipInfo*>(client.getCmd(moves + 1))->shipIndex), 2);
    // Indexes past either end of the queue yield nullptr.
    EXPECT_EQ(client.getCmd(moves + 2), nullptr);
    EXPECT_EQ(client.getCmd(-1), nullptr);

    // Records stay in the queue until clearCache, which empties it at once.
    client.clearCache();
    EXPECT_EQ(client.getCmdCount(), 0u);
    EXPECT_EQ(client.getCmd(0), nullptr);
}

TEST_F(Client, PongUpdatesLatencyAndReasksChangedReservations) {
    // The GameType announces 2 reserved slots, which the first pong below matches.
    server.send(gameType("Harbour", 2), clientAddress);
    ASSERT_NE(waitForGame([](const GameType&) { return true; }), nullptr);
    Notifier pong;
    pong.code = ntf_pong;
    pong.param = 2;
    pong.transitTime = 40;
    server.send(pong, clientAddress);
    ASSERT_TRUE(waitFor([&] { return client.getCmdCount() == 1; }, [&] { step(); }));
    // The entry takes the pong's transit time: 40 plus this hop's delay, as the queued copy shows.
    // The delay comes from the transport's clock-offset estimate, which may be off by the
    // asymmetry of the round trips it was taken from: a few milliseconds, more on a busy machine.
    const uint16_t transit = static_cast<Notifier*>(client.getCmd(0))->transitTime;
    EXPECT_EQ(int(client.getGame(fake(server.address()))->transitTime), int(transit));
    const RakNetStatistics* link = server.peer->GetStatistics(clientAddress);
    ASSERT_NE(link, nullptr);
    // Allowed error of the offset estimate: 5 ms plus round trip time and its variance; with a
    // round trip of 1 and variance 0 the difference may go down to -6.
    const int offsetError = 5 + int(link->roundTripTime + link->roundTripTimeVariance);
    // The difference is taken as int16_t, so a transit time just below 40 shows as a small
    // negative number rather than a large one.
    EXPECT_GE(int16_t(transit - 40), -offsetError);
    EXPECT_LT(int16_t(transit - 40), 2000);
    flushClientToServer();
    // The pong's param equals the known reservation count, so no new game modes request is sent.
    EXPECT_EQ(server.notifiers(ntf_game_modes_request).size(), 0u);  // same reservation count

    pong.param = 3;
    server.send(pong, clientAddress);
    // param 3 differs from 2, so the client asks again, and this pong is queued too.
    ASSERT_TRUE(waitFor([&] { return server.notifiers(ntf_game_modes_request).size() == 1; }, [&] { step(); }));
    EXPECT_EQ(client.getCmdCount(), 2u);
}

TEST_F(Client, ServerDisconnectionRemovesItsEntry) {
    server.send(gameType("Harbour"), clientAddress);
    ASSERT_NE(waitForGame([](const GameType&) { return true; }), nullptr);
    // Cleared first, so the flag checked below is set by the removal.
    client.gamesRead();
    server.peer->CloseConnection(clientAddress, true, 0);
    ASSERT_TRUE(waitFor([&] { return client.getAllGames()->empty(); }, [&] { step(); }));
    EXPECT_TRUE(client.isGameListChanged());
}

TEST_F(Client, TransportIdentifiersFromAServerAreNoEvents) {
    server.send(gameType("Harbour"), clientAddress);
    ASSERT_NE(waitForGame([](const GameType&) { return true; }), nullptr);
    BaseCommand stamped(cmd_empty, 28);
    std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(&stamped),
                                     reinterpret_cast<unsigned char*>(&stamped) + sizeof stamped);
    // Each transport identifier is sent twice: as byte 5 of a stamped record and as a bare
    // one-byte packet.
    for (unsigned char id : {ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST, ID_INTAKE_OVERFLOW}) {
        bytes[5] = id;
        server.sendRaw(bytes, clientAddress);
        server.sendRaw({id}, clientAddress);  // dropped by the transport
    }
    bytes[5] = ID_PONG;  // the last in order: everything before it was handled
    server.sendRaw(bytes, clientAddress);
    // Each of the four stamped packets yields one such line, so the last wait ends only after all
    // have been handled.
    ASSERT_TRUE(waitFor([&] { return linesContaining("unhandled RakNet package: 25") == 4; }, [&] { step(); }));
    // None of these records is taken as a disconnection, so the entry stays.
    EXPECT_EQ(client.getAllGames()->size(), 1u) << "the server's entry stays";
}

TEST_F(Client, MalformedRecordsAreDroppedWithALine) {
    ShipInfo ship;
    std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(&ship),
                                     reinterpret_cast<unsigned char*>(&ship) + sizeof ship);
    // The first 100 bytes of a ship record, too short for it.
    std::vector<unsigned char> shortPacket(bytes.begin(), bytes.begin() + 100);
    std::vector<unsigned char> wrongSize = bytes;
    wrongSize[6] = 200;  // header size 200 in a 145-byte packet
    std::vector<unsigned char> unknown = bytes;
    // An identifier that no record type uses.
    unknown[5] = 104;
    server.sendRaw(shortPacket, clientAddress);
    server.sendRaw(wrongSize, clientAddress);
    server.sendRaw(unknown, clientAddress);
    server.sendRaw(bytes, clientAddress);

    // Only the full, valid record is queued.
    ASSERT_TRUE(waitFor([&] { return client.getCmdCount() == 1; }, [&] { step(); }));
    // The unknown identifier is logged as unhandled, and the short and mis-sized packets as
    // malformed.
    ASSERT_TRUE(waitFor([&] { return linesContaining("unhandled KST package: 104") == 1; }, [&] { step(); }));
    EXPECT_EQ(linesContaining("malformed KST package: 95"), 2u);
    EXPECT_EQ(client.getCmd(0)->getPacketID(), cmd_ship_info);
}

TEST_F(Client, SentRecordArrivesByteForByteWithOriginAndTimeStamp) {
    ShipInfo ship;
    ship.shipIndex = 3;
    ship.ownerShipIndex = 1;
    ship.shipClass = 7;
    ship.position = VC3(1.5f, -2.0f, 300.25f);
    protocol::writeText(ship.name, "Wavecutter");
    // A value deep in the body, so the byte comparison covers more than the header.
    ship.killsByClass[13] = 4;
    ship.target = server.address();
    lines.clear();
    client.sendCmd(&ship);
    drain();
    // Sending logs exactly one line, with the ship's two indices.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "MP: send Ship info: Servers 3th, my 1th");

    ASSERT_TRUE(waitFor([&] { return server.count(cmd_ship_info) == 1; }, [&] { step(); }));
    const std::vector<unsigned char>& got = server.last(cmd_ship_info)->bytes;
    const auto* sent = reinterpret_cast<const unsigned char*>(&ship);
    ASSERT_EQ(got.size(), sizeof ship);
    // Everything but the time stamp, which the transport rewrote into the server's clock.
    EXPECT_EQ(std::memcmp(got.data() + 5, sent + 5, sizeof ship - 5), 0);
    EXPECT_EQ(got[0], 25);
    const SystemAddress self = client.getPlayerStr();
    // The origin at byte 18: the client's address and port, low byte first, then two zero padding
    // bytes.
    const unsigned char origin[8] = {uint8_t(self.binaryAddress), uint8_t(self.binaryAddress >> 8),
                                     uint8_t(self.binaryAddress >> 16), uint8_t(self.binaryAddress >> 24),
                                     uint8_t(self.port), uint8_t(self.port >> 8), 0, 0};
    EXPECT_EQ(std::memcmp(got.data() + 18, origin, 8), 0);
    uint32_t stamp;
    std::memcpy(&stamp, got.data() + 1, 4);
    // Rewritten into the server's clock from an offset estimate: near now, on either side.
    EXPECT_LT(std::abs(int32_t(RakNet::GetTime() - stamp)), 2000);
    EXPECT_NE(stamp, 0u);

    // A record whose header size is not its type's size is not sent.
    lines.clear();
    // A size that does not match the ship record's type, so the record must be held back and
    // logged.
    ship.size = 4096;
    client.sendCmd(&ship);
    drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "MP: not sent: record 95 with size 4096");
}

TEST_F(Client, ShipOwnershipComparesWithOwnAddress) {
    ShipInfo mine;
    mine.owner = client.getPlayerStr();
    ShipInfo theirs;
    theirs.owner = clientAddress;
    // Differs from the client's own address by port only, so the port decides ownership.
    theirs.owner.port = uint16_t(client.getPlayerStr().port + 1);
    EXPECT_TRUE(client.isMyShip(&mine));
    EXPECT_FALSE(client.isMyShip(&theirs));
}

TEST(ClientWithoutPeer, OperationsDoNothing) {
    // Never opened, so every call below must return at once without sending or logging.
    RAROREzovedodidAdizora client;
    ShipInfo ship;
    client.sendCmd(&ship);
    client.update(0.0f);
    client.askGameLists();
    char buffer[511] = "untouched";
    EXPECT_FALSE(client.getMessage(buffer));
    // With nothing queued, getMessage leaves the buffer as it was.
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_FALSE(client.addConnection("127.0.0.1", 1));
    EXPECT_EQ(client.getCmd(0), nullptr);
    EXPECT_EQ(client.getPlayerStr(), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(client.getServerStr(), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_FALSE(client.isServerConnected());
    EXPECT_FALSE(client.amIHost());
    EXPECT_FALSE(client.isMyShip(&ship));
    // The changed flag starts set before any list exists.
    EXPECT_TRUE(client.isGameListChanged());
    EXPECT_EQ(client.searchFromLAN(), "");
}

TEST(ClientMessages, LongLineIsCutAt510AndRemovedWhole) {
    ManagerCore core;
    // A 600-character line, longer than the 510 characters a message is cut to.
    core.addMessage(std::string(600, 'x'));
    core.addMessage("next");
    char buffer[700];
    std::memset(buffer, 'Z', sizeof buffer);
    ASSERT_TRUE(core.getMessage(buffer));
    // The line is cut to 510 characters, and its remaining 90 are not kept as a message of their
    // own.
    EXPECT_EQ(std::strlen(buffer), 510u);
    ASSERT_TRUE(core.getMessage(buffer));
    EXPECT_STREQ(buffer, "next");
    // An empty queue returns false and leaves the buffer holding the last line.
    EXPECT_FALSE(core.getMessage(buffer));
    EXPECT_STREQ(buffer, "next");
}

TEST(ClientCopies, ShareOneConnectionUntilTheLastGoes) {
    auto first = std::make_unique<RAROREzovedodidAdizora>();
    first->openConnection();
    const SystemAddress self = first->getPlayerStr();
    ASSERT_NE(self, UNASSIGNED_SYSTEM_ADDRESS);
    RAROREzovedodidAdizora second;
    second = *first;
    // Self-assignment must keep the shared connection intact.
    second = second;
    RAROREzovedodidAdizora third(second);
    EXPECT_EQ(second.getPlayerStr(), self);
    // Destroying one copy leaves the connection open while others remain.
    first.reset();
    EXPECT_EQ(second.getPlayerStr(), self);  // still open
    third.closeConnection();                   // shared: closes it for both
    EXPECT_EQ(second.getPlayerStr(), UNASSIGNED_SYSTEM_ADDRESS);
}

TEST(ClientPort, TakenPortFallsBackToOneTheSystemChooses) {
    // The client port must be taken while the manager opens: by this test's own socket, or by
    // another test's manager that holds it. When the other holder lets go in between and the
    // manager gets the port after all, try again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // None when another holder has it already.
        const support::udp::Socket holder = support::udp::open(support::udp::anyAddress(), clientPort);

        RAROREzovedodidAdizora client;
        client.openConnection();
        const unsigned port = client.getPlayerStr().port;
        support::udp::close(holder);
        // The manager got clientPort, so no holder had it at that moment; wait and try again.
        if (port == clientPort) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        EXPECT_NE(port, 0u);
        char line[511];
        // The first logged line reports the fallback and the port the system chose.
        ASSERT_TRUE(client.getMessage(line));
        EXPECT_EQ(std::string(line), "MP: Local port 61216 is taken, using port " + std::to_string(port) + " instead");
        return;
    }
    FAIL() << "the manager always got port " << clientPort;
}

}  // namespace
