// Offline ping and pong, and datagrams that are not the transport's framing: over real UDP, and
// row by row on the logic's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "net/rak_peer.h"
#include "net/transport_core.h"
#include "tests/net/net_test_util.h"
#include "tests/net/raw_socket.h"
#include "tests/support/core_pair.h"

using namespace nettest;
using support::Bytes;
using support::CorePair;

namespace {

const std::vector<uint8_t> kMagic = {0xFF, 0xFF, 'P', 'W'};

std::vector<uint8_t> pingDatagram(uint32_t stamp, uint8_t flags = 0) {
    std::vector<uint8_t> d = kMagic;
    d.push_back(1);
    d.push_back(flags);
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
    d.resize(16, 0);
    return d;
}

}  // namespace

TEST(OfflinePingTest, PingByAddressIsAnsweredWithPongAndReportedAsPing) {
    auto server = startPeer(4);
    auto client = startPeer(0);
    ASSERT_TRUE(server && client);
    const RakNetTime before = RakNet::GetTime();
    client->Ping("127.0.0.1", portOf(*server), false);
    Received pong, ping;
    ASSERT_TRUE(waitForId(*client, ID_PONG, 2000, &pong));
    ASSERT_EQ(pong.data.size(), 5u);
    EXPECT_EQ(pong.from, loopback(portOf(*server)));
    RakNetTime stamp;
    std::memcpy(&stamp, pong.data.data() + 1, 4);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, RakNet::GetTime());
    ASSERT_TRUE(waitForId(*server, ID_PING, 2000, &ping));
    EXPECT_EQ(ping.from, loopback(portOf(*client)));
}

TEST(OfflinePingTest, AcceptingOnlyAndBannedPingsGetNoPong) {
    CorePair pair(false);
    pair.server.maxIncoming = 0;  // accepts nobody
    const SystemAddress from = pair.clientAddress;
    pair.datagramToServer(from, pingDatagram(7, 1));
    EXPECT_TRUE(pair.takeServerDatagramsTo(from).empty());
    pair.datagramToServer(from, pingDatagram(7, 0));
    const std::vector<Bytes> pong = pair.takeServerDatagramsTo(from);
    ASSERT_EQ(pong.size(), 1u);
    EXPECT_EQ(pong[0].size(), 9u);
    ASSERT_TRUE(pair.server.offline.bans.add("127.0.0.*", 0, pair.now.ms));
    pair.datagramToServer(from, pingDatagram(8, 0));
    EXPECT_TRUE(pair.takeServerDatagramsTo(from).empty());
}

namespace {

// Datagrams that are no well-formed request of the transport: first kFramingRows in its own
// framing or as ENet's connect, then bytes that ENet would read as its own.
constexpr size_t kFramingRows = 14;
std::vector<Bytes> malformedRows() {
    std::vector<Bytes> rows = {
        {},
        {0x00},
        {0xFF, 0xFF},
        kMagic,
        {0xFF, 0xFF, 'P', 'W', 1},
    };
    auto ping = pingDatagram(5);
    rows.push_back({ping.begin(), ping.end() - 1});  // one byte short
    auto longPing = ping;
    longPing.push_back(0);
    rows.push_back(longPing);
    auto padded = ping;
    padded[15] = 1;
    rows.push_back(padded);
    rows.push_back(pingDatagram(5, 0x80));  // unknown flag
    auto request = kMagic;
    request.push_back(3);
    request.push_back(99);  // unknown version
    request.resize(32, 0);
    rows.push_back(request);
    request[5] = 1;  // the version before batches: its peers would drop batched data
    rows.push_back(request);
    request[5] = 2;  // the version before cipher offers: its peers refuse a server's offer
    rows.push_back(request);
    auto shortRequest = kMagic;
    shortRequest.push_back(3);
    shortRequest.push_back(1);
    shortRequest.resize(31, 0);
    rows.push_back(shortRequest);
    // An ENet CONNECT without a cookie: ENet would answer VERIFY_CONNECT if it saw it.
    std::vector<uint8_t> connect = {0x8F, 0xFF, 0x00, 0x00, 0x82, 0xFF, 0x00, 0x01};
    connect.resize(4 + 48, 0);
    rows.push_back(connect);
    rows.push_back(std::vector<uint8_t>(2000, 0xAB));
    std::mt19937 rng(42);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> g(1 + rng() % 1400);
        for (auto& b : g)
            b = static_cast<uint8_t>(rng());
        rows.push_back(g);
    }
    return rows;
}

}  // namespace

TEST(MalformedDatagramTest, DroppedWithoutReplyOrTraceAndTheServerGoesOn) {
    CorePair pair(true);
    const std::vector<Bytes> rows = malformedRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const pwnet::Gate gate = pair.datagramToServer(pair.clientAddress, rows[i]);
        if (i < kFramingRows) {
            EXPECT_EQ(gate, pwnet::Gate::Taken);
        }
        EXPECT_TRUE(pair.serverDatagrams.empty());
        EXPECT_TRUE(pair.takeDelivered(pair.server).empty());
        EXPECT_TRUE(pair.server.connections.empty());
    }
    // Still serving: a well-formed ping is answered and a client connects and talks.
    pair.datagramToServer(pair.clientAddress, pingDatagram(6));
    EXPECT_EQ(pair.takeServerDatagramsTo(pair.clientAddress).size(), 1u);
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    const Bytes hello = {ID_USER_PACKET_ENUM, 'x'};
    ASSERT_TRUE(pair.send(pair.client, hello, pair.serverAddress));
    pair.pump();
    EXPECT_EQ(pair.takeDelivered(pair.server), std::vector<Bytes>{hello});
}

// The same rows through a real socket and ENet: nothing answers them and the peer goes on.
TEST(MalformedDatagramTest, OverUdpTheyGetNoReplyAndThePeerGoesOn) {
    auto server = startPeer(4, true);
    ASSERT_TRUE(server);
    const unsigned short port = portOf(*server);
    RawSocket raw;
    for (const Bytes& row : malformedRows())
        raw.send(port, row);
    EXPECT_TRUE(raw.receive(200).empty());
    raw.send(port, pingDatagram(6));
    EXPECT_EQ(raw.receive(2000).size(), 9u);
    auto client = startPeer(0);
    ASSERT_TRUE(client && connectPair(*client, *server));
    const char hello[] = {static_cast<char>(ID_USER_PACKET_ENUM), 'x'};
    ASSERT_TRUE(client->Send(hello, 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, loopback(port), false));
    EXPECT_TRUE(waitFor(*server, [](const Received& r) { return r.data.size() == 2 && r.data[1] == 'x'; }));
}
