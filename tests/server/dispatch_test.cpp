// Packet classification, relays, counting, the Notifier codes and malformed input.
#include <random>

#include "protocol/record_kinds.h"
#include "protocol/text.h"
#include "server/config/line_budget.h"
#include "server/config/server_globals.h"
#include "server/send/send.h"
#include "server/send/traffic_report.h"
#include "server/session/players.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

// Fixture for packet dispatch. `seen` collects console output across the passes of one wait and is
// cleared once the expected text has appeared.
class DispatchTest : public ServerTest {
protected:
    // Sends bytes and waits until the server printed `expected`; the bound on lines per host
    // starts afresh, so that each record's own line shows.
    void expectLine(Client& from, const std::vector<unsigned char>& bytes, const std::string& expected) {
        // Without this reset, the per-host line bound could suppress the expected line after
        // several records from the same client.
        resetLineBudgets();
        console();
        from.sendBytes(bytes.data(), bytes.size());
        // The comma expression first appends the new output and then tests the whole collection,
        // so a line split across passes is still found.
        EXPECT_TRUE(pumpUntil([&] { return seen += console(), seen.find(expected) != std::string::npos; }))
            << "expected: " << expected << "\nprinted: " << seen;
        seen.clear();
    }
    std::string seen;
};

// Returns `length` zero bytes with a BaseCommand header for `id` and `size` copied to the front.
// Only min(length, sizeof base) bytes are copied, so a short length cuts the header, and `size`
// may differ from `length` to build malformed records.
std::vector<unsigned char> header(int id, int32_t size, size_t length) {
    std::vector<unsigned char> bytes(length, 0);
    KSTMP::BaseCommand base(static_cast<KSTMP::cmd_types>(id), size);
    std::memcpy(bytes.data(), &base, std::min(length, sizeof base));
    return bytes;
}

// Both record kinds are relayed to every player, the sender included, and never to a connection
// that has not joined.
TEST_F(DispatchTest, ChatAndCannonTargetReachEveryPlayerOnly) {
    startServer();
    Client& a = join("a");
    Client& b = join("b");
    Client& watcher = connect();
    for (int id : {KSTMP::cmd_chat, KSTMP::cmd_cannon_target}) {
        SCOPED_TRACE(id);
        settle(10);
        a.clear();
        b.clear();
        watcher.clear();
        console();
        const int size = protocol::recordKind(static_cast<uint8_t>(id))->size;
        std::vector<unsigned char> bytes = header(id, size, static_cast<size_t>(size));
        // The last payload byte marks the record, to show that the relayed copy carries the
        // sender's payload unchanged.
        bytes[size - 1] = 0x5A;  // a marker in the payload
        a.sendBytes(bytes.data(), bytes.size());
        // `a.count(id) == 1` shows the sender receives its own record back.
        ASSERT_TRUE(pumpUntil([&] { return a.count(id) == 1 && b.count(id) == 1; }));
        settle(20);
        EXPECT_EQ(watcher.count(id), 0) << "a connection that is no player gets nothing";
        const Received got = b.records(id).front();
        EXPECT_EQ(got.bytes.back(), 0x5A);
        // The copy arrives from the server's address, so it is relayed rather than passed peer to
        // peer.
        EXPECT_EQ(got.origin(), b.server());
        // Only chat prints a line; the cannon target is relayed silently.
        EXPECT_EQ(console().find("Received a chat message, sending to all\n") != std::string::npos,
                  id == KSTMP::cmd_chat);
    }
}

TEST_F(DispatchTest, TransportMessagesAndUnhandledIdentifiers) {
    startServer();
    Client& client = connect();
    const std::string who = client.address().ToString(true);
    // Byte 5 carries the identifier after the time stamp. 25 lies below the command range, so the
    // server reports it as a transport message.
    std::vector<unsigned char> stamped25 = header(KSTMP::cmd_empty, 28, 28);
    stamped25[5] = 25;
    expectLine(client, stamped25, who + " send an unhandled RakNet package: 25\n");
    // 104 has no record kind; the fixed 28 bytes match an empty record's length.
    expectLine(client, header(104, 28, 28), who + " send an unhandled KST package: 104\n");
    // A game type record sent by a client is not handled and is reported with its identifier, 102.
    expectLine(client, header(KSTMP::cmd_game_type, 130, 130), who + " send an unhandled KST package: 102\n");
    expectLine(client, header(KSTMP::cmd_empty, 28, 28), "empty command: " + who + "\n");
    // Each of 91, 102 and 104 is counted once, while the record stamped with 25 is not counted.
    EXPECT_EQ(packetCounts(), (std::map<int, int>{{91, 1}, {102, 1}, {104, 1}})) << "below 91 is never counted";

    console();
    // A raw ping from the client's peer goes to the server's port and not over the connection; the
    // server logs its source.
    client.peer().Ping("127.0.0.1", port, false);
    EXPECT_TRUE(pumpUntil([&] { return seen += console(), seen.find("Got a ping from 127.0.0.1:") != std::string::npos; }))
        << seen;
}

TEST_F(DispatchTest, DataPosingAsTransportEventsRemovesNoPlayer) {
    startServer();
    Client& a = join("a");
    Client& b = join("b");
    const std::string who = a.address().ToString(true);
    resetTrafficCounts();
    console();
    // Bare transport identifiers sent as data. None of them may be taken for a real disconnect or
    // new connection, and none prints a line.
    const std::vector<std::vector<unsigned char>> posing = {
        {ID_DISCONNECTION_NOTIFICATION}, {ID_CONNECTION_LOST}, {ID_NEW_INCOMING_CONNECTION, 1}, {ID_PONG},
        {ID_PING}, {ID_INTAKE_OVERFLOW}, {ID_MODIFIED_PACKET}};
    for (const auto& bytes : posing)
        a.sendBytes(bytes.data(), bytes.size());
    // Time-stamped records whose identifier is one of the transport's.
    const int stampedIds[] = {ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST, ID_INTAKE_OVERFLOW};
    // The same identifiers behind a time stamp are reported as unhandled transport messages, one
    // line each.
    for (int id : stampedIds) {
        std::vector<unsigned char> bytes = header(KSTMP::cmd_empty, 28, 28);
        bytes[5] = static_cast<unsigned char>(id);
        a.sendBytes(bytes.data(), bytes.size());
    }
    // Records are handled in order, so once this record's line shows, every earlier record has
    // been processed.
    const std::vector<unsigned char> last = header(KSTMP::cmd_empty, 28, 28);
    a.sendBytes(last.data(), last.size());
    ASSERT_TRUE(pumpUntil([&] { return seen += console(), seen.find("empty command: " + who + "\n") != std::string::npos; }))
        << seen;
    std::string expected;
    for (int id : stampedIds)
        expected += who + " send an unhandled RakNet package: " + std::to_string(id) + "\n";
    // Exact equality proves the unstamped messages printed nothing.
    EXPECT_EQ(seen, expected + "empty command: " + who + "\n");
    EXPECT_EQ(players().size(), 2u);
    EXPECT_EQ(players().count(a.address()), 1u);
    // Only one count, for identifier 91, results from all these records; the posing ones add none.
    EXPECT_EQ(packetCounts(), (std::map<int, int>{{91, 1}}));
    a.clear();
    a.notify(KSTMP::ntf_ping);
    ASSERT_TRUE(pumpUntil([&] { return !a.notices(KSTMP::ntf_pong).empty(); })) << "a is still served";
    EXPECT_EQ(players().count(b.address()), 1u);
}

TEST_F(DispatchTest, ConnectionSendingMoreThanTheServerTakesInIsClosedAndItsPlayerRemoved) {
    startServer();
    Client& flooder = join("flooder");
    Client& other = join("other");
    const std::string who = flooder.address().ToString(true);
    console();
    // No pass runs while the records arrive, so all of them wait.
    const std::vector<unsigned char> empty = header(KSTMP::cmd_empty, 28, 28);
    // One record more than kMaxWaitingMessages, with no pass in between, goes over the server's
    // bound.
    for (unsigned i = 0; i <= pwnet::kMaxWaitingMessages; ++i)
        flooder.sendBytes(empty.data(), empty.size());
    // The connection must close while no pass runs; the player is removed only by the passes that
    // follow.
    waitUntil([&] { return !flooder.peer().IsConnected(flooder.server()); });
    ASSERT_FALSE(flooder.peer().IsConnected(flooder.server())) << "the server did not close the connection";
    ASSERT_TRUE(pumpUntil([&] { return seen += console(), players().size() == 1; })) << seen;
    seen += console();
    // The output must begin with the overflow line and then the removal, in that order.
    EXPECT_EQ(seen.rfind(who + " sent more than the server can take in; connection closed\nRemoving player with address " +
                             who + "\n",
                         0),
              0u)
        << seen;
    // The records that were waiting are discarded, not handled after the close.
    EXPECT_EQ(seen.find("empty command"), std::string::npos) << "its waiting records are dropped";
    EXPECT_EQ(players().count(other.address()), 1u);
    other.clear();
    other.notify(KSTMP::ntf_ping);
    ASSERT_TRUE(pumpUntil([&] { return !other.notices(KSTMP::ntf_pong).empty(); })) << "the other player is served";
}

TEST_F(DispatchTest, CountedOnlyRecordsAndTheTrafficReport) {
    startServer();
    Client& a = join("a");
    resetTrafficCounts();
    // Seven records of six identifiers. Coordinates are sent twice, so one identifier counts 2.
    // 104 has no record kind and takes the empty record's 28 bytes.
    for (int id : {int(KSTMP::cmd_weather_info), int(KSTMP::cmd_cannon_shot), int(KSTMP::cmd_check_for_update), 104,
                   int(KSTMP::cmd_coordinates), int(KSTMP::cmd_coordinates), int(KSTMP::cmd_chat)}) {
        const int size = id == 104 ? 28 : protocol::recordKind(static_cast<uint8_t>(id))->size;
        const std::vector<unsigned char> bytes = header(id, size, static_cast<size_t>(size));
        a.sendBytes(bytes.data(), bytes.size());
    }
    // Waits for all six identifiers, then settles so the second coordinates record is counted too.
    ASSERT_TRUE(pumpUntil([&] { return packetCounts().size() == 6; }));
    settle(10);
    EXPECT_EQ(packetCounts(), (std::map<int, int>{{93, 2}, {96, 1}, {97, 1}, {104, 1}, {106, 1}, {121, 1}}));
    console();
    typeLine("reset");
    pass();
    const std::string text = console();
    // The report lists identifiers in ascending order, then "Clear everything", and the counts are
    // emptied.
    const std::string report =
        "Packettype 93, count 2\nPackettype 96, count 1\nPackettype 97, count 1\nPackettype 104, count 1\n"
        "Packettype 106, count 1\nPackettype 121, count 1\nClear everything\n";
    EXPECT_NE(text.find(report), std::string::npos) << text;
    EXPECT_TRUE(packetCounts().empty());

    // A reset without players prints no report and keeps the counts.
    const std::vector<unsigned char> unhandled = header(104, 28, 28);
    // a's connection stays open after the reset, but it is no longer a player, so the next reset
    // finds no players.
    a.sendBytes(unhandled.data(), unhandled.size());
    ASSERT_TRUE(pumpUntil([&] { return packetCounts().size() == 1; }));
    typeLine("reset");
    pass();
    EXPECT_EQ(console().find("Packettype"), std::string::npos);
    EXPECT_EQ(packetCounts(), (std::map<int, int>{{104, 1}}));
}

TEST_F(DispatchTest, NotifierCodes) {
    // max_ships_per_player is set to 3 and one slot is reserved; the pong below reports that
    // reserved total.
    startServer("max_ships_per_player = 3");
    Client& a = join("a");
    KSTMP::SlotInfo want;
    want.playerSlots = 1;
    a.send(want);
    const std::string who = a.address().ToString(true);
    // Each of these codes, the negative one included, prints an unhandled-command line naming the
    // sender.
    for (int code : {4, 18, 29, 34, -5, 14, 31}) {
        SCOPED_TRACE(code);
        console();
        a.notify(code);
        ASSERT_TRUE(pumpUntil([&] {
            return seen += console(),
                   seen.find(who + " send an unhandled KST command: " + std::to_string(code) + "\n") != std::string::npos;
        }));
        seen.clear();
    }
    // These codes print nothing. The pong sent after them marks the end, so the exact comparison
    // proves no other line appeared.
    for (int code : {0, 5, 6, 10})
        a.notify(code);
    a.notify(KSTMP::ntf_pong);
    ASSERT_TRUE(pumpUntil([&] { return seen += console(), seen.find("Hmm, " + who + " sent a pong to server\n") != std::string::npos; }));
    EXPECT_EQ(seen, "Hmm, " + who + " sent a pong to server\n") << "codes 0, 5, 6 and 10 print nothing";
    seen.clear();

    a.clear();
    a.notify(KSTMP::ntf_ping);
    ASSERT_TRUE(pumpUntil([&] { return !a.notices(KSTMP::ntf_pong).empty(); }));
    // The unary plus prints the parameter as a number if the assertion fails. It is 1 here, the
    // one slot reserved by SlotInfo.
    EXPECT_EQ(+a.notices(KSTMP::ntf_pong).front().param, 1) << "total reserved slots";

    // The team id value 0x10001 must leave the player's team at 1.
    a.notify(KSTMP::ntf_team_id, 0x10001);
    ASSERT_TRUE(pumpUntil([&] { return seen += console(), seen.find(who + " sent her team id\n") != std::string::npos; }));
    EXPECT_EQ(+players().at(a.address()).team, 1);
}

TEST_F(DispatchTest, VersionUpdateGoesToItsPlayer) {
    startServer();
    Client& player = connect();
    Client& master = connect();
    KSTMP::VersionUpdate update;
    // The record names its target player by address; the server sends it to that player, not back
    // to the sender.
    update.player.setFrom(player.address());
    protocol::writeText(update.narrowText, "1.2 is out");
    master.send(update);
    ASSERT_TRUE(pumpUntil([&] { return player.count(KSTMP::cmd_version_update) == 1; }));
    EXPECT_EQ(protocol::readText(player.records(KSTMP::cmd_version_update).front().as<KSTMP::VersionUpdate>().narrowText),
              "1.2 is out");
    EXPECT_NE(console().find("Got a new version for player " + std::string(player.address().ToString(true)) + "\n"),
              std::string::npos);
}

TEST_F(DispatchTest, MalformedRecordsAreDroppedWithALine) {
    startServer();
    Client& bad = join("bad");
    Client& good = join("good");
    const std::string who = bad.address().ToString(true);
    // Every handled identifier is tried twice: once one byte short of its kind's size, and once
    // complete but declaring a size one larger. For a kind of 28 bytes, the lines report 27 and 28
    // bytes.
    const int handled[] = {91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 105, 106, 109, 114, 116, 117, 118, 121};
    for (int id : handled) {
        SCOPED_TRACE(id);
        const int size = protocol::recordKind(static_cast<uint8_t>(id))->size;
        expectLine(bad, header(id, size, static_cast<size_t>(size - 1)),
                   who + " sent a malformed record, dropped: " + std::to_string(id) + " (" + std::to_string(size - 1) +
                       " bytes)\n");
        expectLine(bad, header(id, size + 1, static_cast<size_t>(size)),
                   who + " sent a malformed record, dropped: " + std::to_string(id) + " (" + std::to_string(size) +
                       " bytes)\n");
    }

    // A fixed seed makes the 40 random records the same on every run.
    std::mt19937 random(12345);
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 1 to 900 bytes.
        std::vector<unsigned char> bytes(1 + random() % 900);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        // Command records only: a first byte below 91 would be taken for the transport's own message.
        bytes[0] = (i % 2 == 0) ? 25 : static_cast<unsigned char>(91 + random() % 165);
        // Time-stamped records longer than 5 bytes get an identifier in the command range at byte
        // 5; shorter ones carry no identifier to set.
        if (bytes.size() > 5 && bytes[0] == 25)
            bytes[5] = static_cast<unsigned char>(91 + random() % 165);
        resetLineBudgets();
        console();
        bad.sendBytes(bytes.data(), bytes.size());
        // A random record may happen to match no handled kind, so the unhandled line is also
        // accepted.
        ASSERT_TRUE(pumpUntil([&] {
            seen += console();
            return seen.find(who + " sent a malformed record") != std::string::npos ||
                   seen.find(who + " send an unhandled KST package") != std::string::npos;
        })) << "random packet " << i;
        seen.clear();
    }

    // After all the malformed input, both players are still listed and still served.
    EXPECT_EQ(players().size(), 2u);
    good.clear();
    good.notify(KSTMP::ntf_ping);
    ASSERT_TRUE(pumpUntil([&] { return !good.notices(KSTMP::ntf_pong).empty(); })) << "the server goes on serving";
}

}  // namespace
