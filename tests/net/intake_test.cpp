// What a connection hands to the application: data never poses as a transport event, what one
// connection leaves waiting is bounded, and the connections take turns in what the application
// takes. On the logic's clock; the bound also once over real UDP, where the shell closes the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "net/rak_peer.h"
#include "net/transport_core.h"
#include "tests/net/net_test_util.h"
#include "tests/support/core_pair.h"

using namespace nettest;
using support::Bytes;
using support::CorePair;

namespace {

// Message i of a stream tagged `tag`: user identifier, tag, index, then filler up to `size`.
Bytes message(uint8_t tag, uint16_t i, size_t size = 4) {
    Bytes m(size < 4 ? 4 : size, 0x5A);
    m[0] = ID_USER_PACKET_ENUM;
    m[1] = tag;
    m[2] = static_cast<uint8_t>(i);
    m[3] = static_cast<uint8_t>(i >> 8);
    return m;
}

bool connected(pwnet::Connection* c) { return c && c->state == pwnet::ConnState::Connected; }

class Intake : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Net, Intake, ::testing::Values(false, true), SecurityName());

TEST_P(Intake, DataLedByATransportIdentifierIsDroppedAndTheConnectionStays) {
    CorePair pair(GetParam());
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    pair.takeDelivered(pair.client);
    const std::vector<Bytes> posing = {
        {ID_DISCONNECTION_NOTIFICATION}, {ID_CONNECTION_LOST}, {ID_NEW_INCOMING_CONNECTION, 1, 2, 3}, {ID_PONG},
        {ID_PING, 0, 0, 0, 0},           {ID_MODIFIED_PACKET}, {ID_INTAKE_OVERFLOW},                  {ID_INTERNAL_PING},
        {ID_CONNECTION_REQUEST_ACCEPTED}, {ID_USER_PACKET_ENUM - 1, 7},
    };
    const Bytes stamped = {ID_TIMESTAMP, 0, 0, 0, 0, ID_CONNECTION_LOST}, last = {ID_USER_PACKET_ENUM, 'z'};
    // Sent alone (each its own message) and in a burst (batched with the others).
    for (const Bytes& b : posing) {
        ASSERT_TRUE(pair.send(pair.client, b, pair.serverAddress));
        pair.pump();
    }
    for (const Bytes& b : posing)
        ASSERT_TRUE(pwnet::sendMessage(pair.client, b.data(), b.size(), pwnet::kSendReliable, 0, pair.serverAddress,
                                       false));
    ASSERT_TRUE(pair.send(pair.client, stamped, pair.serverAddress));
    ASSERT_TRUE(pair.send(pair.client, last, pair.serverAddress));
    pair.pump();
    EXPECT_TRUE(std::any_of(pair.clientSent.begin(), pair.clientSent.end(),
                            [](const support::LinkMessage& m) { return m.bytes.size() > 40; }))
        << "the burst left as one batch";
    const std::vector<Bytes> seen = pair.takeDelivered(pair.server);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0][0], ID_TIMESTAMP) << "time-stamped data is delivered whatever follows the stamp";
    EXPECT_EQ(seen[0][5], ID_CONNECTION_LOST);
    EXPECT_EQ(seen[1], last);
    ASSERT_TRUE(connected(pair.serverConnection()));
    const RakNetStatistics& s = pair.serverConnection()->stats;
    EXPECT_EQ(s.messagesPosingAsEvents, 2 * posing.size());
    EXPECT_EQ(s.messagesReceived, 2 * posing.size() + 2);
    EXPECT_TRUE(connected(pair.clientConnection()));
    ASSERT_TRUE(pair.send(pair.server, last, pair.clientAddress));
    pair.pump();
    EXPECT_EQ(pair.takeDelivered(pair.client), std::vector<Bytes>{last});
}

TEST(IntakeBoundTest, AConnectionPastTheBoundIsClosedAndOnlyThatIsToldAfterwards) {
    struct Case {
        const char* name;
        bool toConnector;  // the side that opened the connection receives
        size_t count, size;
        bool closed;
    };
    const size_t bytesAtBound = pwnet::kMaxWaitingBytes / 1024;
    const size_t outgoingBound = pwnet::kOutgoingWaitingFactor * pwnet::kMaxWaitingMessages;
    const Case cases[] = {
        {"messages at the bound", false, pwnet::kMaxWaitingMessages, 4, false},
        {"one message beyond", false, pwnet::kMaxWaitingMessages + 1, 4, true},
        {"bytes at the bound", false, bytesAtBound, 1024, false},
        {"bytes beyond", false, bytesAtBound + 1, 1024, true},
        {"a connection it opened, at its bound", true, outgoingBound, 4, false},
        {"a connection it opened, one beyond", true, outgoingBound + 1, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorePair pair(false);
        pwnet::initCore(pair.client, 16, 9, pair.clientAddress);  // a client's peer, as the game starts it
        ASSERT_TRUE(pair.connect());
        pair.takeDelivered(pair.server);
        pair.takeDelivered(pair.client);
        pwnet::TransportCore& sender = c.toConnector ? pair.server : pair.client;
        pwnet::TransportCore& receiver = c.toConnector ? pair.client : pair.server;
        const SystemAddress to = c.toConnector ? pair.clientAddress : pair.serverAddress;
        const SystemAddress from = c.toConnector ? pair.serverAddress : pair.clientAddress;
        for (size_t i = 0; i < c.count; ++i) {
            ASSERT_TRUE(pair.send(sender, message(1, static_cast<uint16_t>(i), c.size), to));
            pair.pump();  // the receiving application takes nothing meanwhile
        }
        if (c.closed) {
            EXPECT_EQ(pair.takeDelivered(sender), std::vector<Bytes>{{ID_DISCONNECTION_NOTIFICATION}});
            EXPECT_EQ(pwnet::findByAddress(receiver, from), nullptr);
            const auto all = pair.takeFrom(receiver);
            ASSERT_EQ(all.size(), 1u) << "the waiting data is dropped";
            EXPECT_EQ(all[0].bytes, Bytes{ID_INTAKE_OVERFLOW});
            EXPECT_EQ(all[0].from, from);
        } else {
            const std::vector<Bytes> all = pair.takeDelivered(receiver);
            ASSERT_EQ(all.size(), c.count);
            for (size_t i = 0; i < c.count; ++i)
                ASSERT_EQ(all[i], message(1, static_cast<uint16_t>(i), c.size)) << i;
            EXPECT_TRUE(connected(pair.serverConnection()));
            EXPECT_TRUE(connected(pair.clientConnection()));
        }
    }
}

// Over real UDP the shell performs the close: the sender hears of it, the receiver is told once.
TEST(IntakeBoundTest, OverUdpAConnectionPastTheBoundIsClosed) {
    ConnectedPair pair(false);
    ASSERT_TRUE(pair.up());
    auto& [server, client, serverAddr, clientAddr] = pair;
    for (size_t i = 0; i < pwnet::kMaxWaitingMessages + 1; ++i)
        ASSERT_TRUE(sendBytes(*client, message(1, static_cast<uint16_t>(i)), serverAddr));
    ASSERT_TRUE(waitForId(*client, ID_DISCONNECTION_NOTIFICATION, 10000));
    EXPECT_FALSE(server->IsConnected(clientAddr));
    std::vector<Received> all;
    while (Packet* packet = server->Receive()) {
        all.push_back({Bytes(packet->data, packet->data + packet->length), packet->systemAddress, packet->systemIndex});
        server->DeallocatePacket(packet);
    }
    ASSERT_EQ(all.size(), 1u) << "the waiting data is dropped";
    EXPECT_EQ(all[0].data, Bytes{ID_INTAKE_OVERFLOW});
    EXPECT_EQ(all[0].from, clientAddr);
}

TEST(IntakeTurnTest, ConnectionsTakeTurnsAndKeepTheirOwnOrder) {
    CorePair pair(false);
    const size_t flooder = 0;
    const size_t quiet = pair.addClient(loopback(40003, "127.0.0.2"));
    const size_t brief = pair.addClient(loopback(40004, "127.0.0.3"));
    ASSERT_TRUE(pair.connect(flooder) && pair.connect(quiet));
    pair.takeDelivered(pair.server);
    // A connection that comes, says two things and goes while the server takes nothing.
    ASSERT_TRUE(pair.connect(brief));
    ASSERT_TRUE(pair.send(pair.clientAt(brief), message(3, 0), pair.serverAddress));
    ASSERT_TRUE(pair.send(pair.clientAt(brief), message(3, 1), pair.serverAddress));
    pwnet::closeConnection(pair.clientAt(brief), pair.serverAddress, true);
    constexpr uint16_t kFlood = 1000, kQuiet = 3;
    for (uint16_t i = 0; i < kFlood; ++i)
        ASSERT_TRUE(pair.send(pair.clientAt(flooder), message(1, i), pair.serverAddress));
    for (uint16_t i = 0; i < kQuiet; ++i)
        ASSERT_TRUE(pair.send(pair.clientAt(quiet), message(2, i), pair.serverAddress));
    pair.pump();
    ASSERT_EQ(pair.serverConnection(brief), nullptr);

    // Each address's packets in their order; the k-th of an address comes within the first k+1
    // rounds over the three addresses that have packets waiting.
    const auto all = pair.takeFrom(pair.server);
    std::map<SystemAddress, std::vector<Bytes>> byAddress;
    std::map<SystemAddress, size_t> nth;
    for (size_t at = 0; at < all.size(); ++at) {
        const size_t k = nth[all[at].from]++;
        EXPECT_LT(at, 3 * (k + 1)) << "packet " << k << " of " << all[at].from.ToString() << " waited too long";
        byAddress[all[at].from].push_back(all[at].bytes);
    }
    std::vector<Bytes> flood, calm;
    for (uint16_t i = 0; i < kFlood; ++i)
        flood.push_back(message(1, i));
    for (uint16_t i = 0; i < kQuiet; ++i)
        calm.push_back(message(2, i));
    EXPECT_EQ(byAddress[pair.addressOf(flooder)], flood);
    EXPECT_EQ(byAddress[pair.addressOf(quiet)], calm);
    const std::vector<Bytes> life = {{ID_NEW_INCOMING_CONNECTION}, message(3, 0), message(3, 1),
                                     {ID_DISCONNECTION_NOTIFICATION}};
    EXPECT_EQ(byAddress[pair.addressOf(brief)], life);
    EXPECT_EQ(byAddress.size(), 3u);
}

TEST(IntakeBoundTest, WhatEndedConnectionsLeftWaitingCountsTowardThePeersTotal) {
    // Two connections at most: the peer holds at most twice the bound of one.
    CorePair pair(false);
    pwnet::initCore(pair.server, 2, CorePair::kServerLinks, pair.serverAddress);
    pair.server.maxIncoming = 2;
    const size_t a = 0, b = pair.addClient(loopback(40003, "127.0.0.2")), c = pair.addClient(loopback(40004, "127.0.0.3"));
    ASSERT_TRUE(pair.connect(a) && pair.connect(b));
    for (size_t sender : {a, b})
        for (uint16_t i = 0; i < pwnet::kMaxWaitingMessages; ++i) {
            ASSERT_TRUE(pair.send(pair.clientAt(sender), message(1, i), pair.serverAddress));
            pair.pump();
        }
    // a goes; its data still waits, and while the peer holds that much nobody new gets in.
    pwnet::closeConnection(pair.clientAt(a), pair.serverAddress, true);
    pair.pump();
    ASSERT_EQ(pair.serverConnection(a), nullptr);
    EXPECT_FALSE(pair.connect(c));
    EXPECT_EQ(pair.takeDelivered(pair.clientAt(c)), std::vector<Bytes>{{ID_NO_FREE_INCOMING_CONNECTIONS}});

    // Once the application took some, c gets in; but what a left still counts.
    for (int i = 0; i < 100; ++i)
        std::free(pwnet::takeWaiting(pair.server));
    ASSERT_TRUE(pair.connect(c));
    EXPECT_EQ(pair.takeDelivered(pair.clientAt(c)), std::vector<Bytes>{{ID_CONNECTION_REQUEST_ACCEPTED}});
    // The server closes c before all of them are sent; sending then finds no connection.
    for (uint16_t i = 0; i < 200 && pair.send(pair.clientAt(c), message(3, i), pair.serverAddress); ++i)
        pair.pump();
    pair.pump();
    EXPECT_EQ(pair.takeDelivered(pair.clientAt(c)), std::vector<Bytes>{{ID_DISCONNECTION_NOTIFICATION}})
        << "c is closed below its own bound";
    size_t fromA = 0;
    std::vector<Bytes> cLife;
    for (const auto& d : pair.takeFrom(pair.server)) {
        fromA += d.from == pair.addressOf(a);
        if (d.from == pair.addressOf(c))
            cLife.push_back(d.bytes);
    }
    EXPECT_EQ(cLife, (std::vector<Bytes>{{ID_NEW_INCOMING_CONNECTION}, {ID_INTAKE_OVERFLOW}}));
    EXPECT_GT(fromA, 0u) << "what a left is delivered";
    EXPECT_TRUE(connected(pair.serverConnection(b)));
}
