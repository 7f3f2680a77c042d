// What a connection hands to the application: data never poses as a transport event, what one
// connection leaves waiting is bounded, and the connections take turns in Receive.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "net/rak_peer.h"
#include "tests/net/net_test_util.h"

using namespace nettest;

namespace {

using Bytes = std::vector<uint8_t>;

// Waits, without taking packets from either peer, until cond holds (at most ten seconds).
bool waitUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint64_t received(RakPeerInterface& p, SystemAddress from) {
    const RakNetStatistics* s = p.GetStatistics(from);
    return s ? s->messagesReceived : 0;
}

std::vector<Received> takeAll(RakPeerInterface& p) {
    std::vector<Received> all;
    while (Packet* packet = p.Receive()) {
        all.push_back({Bytes(packet->data, packet->data + packet->length), packet->systemAddress, packet->systemIndex});
        p.DeallocatePacket(packet);
    }
    return all;
}

// Message i of a stream tagged `tag`: user identifier, tag, index, then filler up to `size`.
Bytes message(uint8_t tag, uint16_t i, size_t size = 4) {
    Bytes m(size < 4 ? 4 : size, 0x5A);
    m[0] = ID_USER_PACKET_ENUM;
    m[1] = tag;
    m[2] = static_cast<uint8_t>(i);
    m[3] = static_cast<uint8_t>(i >> 8);
    return m;
}

class Intake : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Net, Intake, ::testing::Values(false, true), SecurityName());

TEST_P(Intake, DataLedByATransportIdentifierIsDroppedAndTheConnectionStays) {
    ConnectedPair pair(GetParam());
    ASSERT_TRUE(pair.up());
    auto& [server, client, serverAddr, clientAddr] = pair;
    const std::vector<Bytes> posing = {
        {ID_DISCONNECTION_NOTIFICATION}, {ID_CONNECTION_LOST}, {ID_NEW_INCOMING_CONNECTION, 1, 2, 3}, {ID_PONG},
        {ID_PING, 0, 0, 0, 0},           {ID_MODIFIED_PACKET}, {ID_INTAKE_OVERFLOW},                  {ID_INTERNAL_PING},
        {ID_CONNECTION_REQUEST_ACCEPTED}, {ID_USER_PACKET_ENUM - 1, 7},
    };
    const Bytes stamped = {ID_TIMESTAMP, 0, 0, 0, 0, ID_CONNECTION_LOST}, last = {ID_USER_PACKET_ENUM, 'z'};
    // Sent alone (each its own message) and in a burst (batched with the others).
    for (const Bytes& b : posing) {
        ASSERT_TRUE(sendBytes(*client, b, serverAddr));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const Bytes& b : posing)
        ASSERT_TRUE(sendBytes(*client, b, serverAddr));
    ASSERT_TRUE(sendBytes(*client, stamped, serverAddr));
    ASSERT_TRUE(sendBytes(*client, last, serverAddr));
    std::vector<Received> seen;
    ASSERT_TRUE(waitFor(*server, [&](const Received& r) { return r.data == last; }, 3000, &seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].data[0], ID_TIMESTAMP) << "time-stamped data is delivered whatever follows the stamp";
    EXPECT_EQ(seen[0].data[5], ID_CONNECTION_LOST);
    const RakNetStatistics* s = server->GetStatistics(clientAddr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->messagesPosingAsEvents, 2 * posing.size());
    EXPECT_EQ(s->messagesReceived, 2 * posing.size() + 2);
    EXPECT_TRUE(server->IsConnected(clientAddr));
    EXPECT_TRUE(client->IsConnected(serverAddr));
    ASSERT_TRUE(sendBytes(*server, last, clientAddr));
    EXPECT_TRUE(waitFor(*client, [&](const Received& r) { return r.data == last; }));
}

TEST(IntakeBoundTest, AConnectionPastTheBoundIsClosedAndOnlyThatIsToldAfterwards) {
    struct Case {
        const char* name;
        bool toConnector;  // the peer that opened the connection receives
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
        ConnectedPair pair(false);
        ASSERT_TRUE(pair.up());
        auto& [server, client, serverAddr, clientAddr] = pair;
        RakPeerInterface& sender = c.toConnector ? *server : *client;
        RakPeerInterface& receiver = c.toConnector ? *client : *server;
        const SystemAddress to = c.toConnector ? clientAddr : serverAddr;
        const SystemAddress from = c.toConnector ? serverAddr : clientAddr;
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_TRUE(sendBytes(sender, message(1, static_cast<uint16_t>(i), c.size), to));
        // The receiving application takes nothing meanwhile.
        if (c.closed) {
            ASSERT_TRUE(waitForId(sender, ID_DISCONNECTION_NOTIFICATION, 10000));
            EXPECT_FALSE(receiver.IsConnected(from));
            const std::vector<Received> all = takeAll(receiver);
            ASSERT_EQ(all.size(), 1u) << "the waiting data is dropped";
            EXPECT_EQ(all[0].data, Bytes{ID_INTAKE_OVERFLOW});
            EXPECT_EQ(all[0].from, from);
        } else {
            ASSERT_TRUE(waitUntil([&] { return received(receiver, from) == c.count; }));
            const std::vector<Received> all = takeAll(receiver);
            ASSERT_EQ(all.size(), c.count);
            for (size_t i = 0; i < c.count; ++i)
                ASSERT_EQ(all[i].data, message(1, static_cast<uint16_t>(i), c.size)) << i;
            EXPECT_TRUE(server->IsConnected(clientAddr));
            EXPECT_TRUE(client->IsConnected(serverAddr));
        }
    }
}

TEST(IntakeTurnTest, ConnectionsTakeTurnsAndKeepTheirOwnOrder) {
    auto server = startPeer(8);
    auto flooder = startPeer(0), quiet = startPeer(0), brief = startPeer(0);
    ASSERT_TRUE(server && flooder && quiet && brief);
    ASSERT_TRUE(connectPair(*flooder, *server) && connectPair(*quiet, *server));
    const SystemAddress serverAddr = loopback(portOf(*server));
    const SystemAddress flooderAddr = loopback(portOf(*flooder)), quietAddr = loopback(portOf(*quiet)),
                        briefAddr = loopback(portOf(*brief));
    // A connection that comes, says two things and goes while the server takes nothing.
    ASSERT_TRUE(brief->Connect("127.0.0.1", portOf(*server), nullptr, 0));
    ASSERT_TRUE(waitForId(*brief, ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(sendBytes(*brief, message(3, 0), serverAddr));
    ASSERT_TRUE(sendBytes(*brief, message(3, 1), serverAddr));
    brief->CloseConnection(serverAddr, true);
    constexpr uint16_t kFlood = 1000, kQuiet = 3;
    for (uint16_t i = 0; i < kFlood; ++i)
        ASSERT_TRUE(sendBytes(*flooder, message(1, i), serverAddr));
    for (uint16_t i = 0; i < kQuiet; ++i)
        ASSERT_TRUE(sendBytes(*quiet, message(2, i), serverAddr));
    ASSERT_TRUE(waitUntil([&] {
        return received(*server, flooderAddr) == kFlood && received(*server, quietAddr) == kQuiet &&
               !server->IsConnected(briefAddr, true);
    }));

    // Each address's packets in their order; the k-th of an address comes within the first k+1
    // rounds over the three addresses that have packets waiting.
    const std::vector<Received> all = takeAll(*server);
    std::map<SystemAddress, std::vector<Bytes>> byAddress;
    std::map<SystemAddress, size_t> nth;
    for (size_t at = 0; at < all.size(); ++at) {
        const size_t k = nth[all[at].from]++;
        EXPECT_LT(at, 3 * (k + 1)) << "packet " << k << " of " << all[at].from.ToString() << " waited too long";
        byAddress[all[at].from].push_back(all[at].data);
    }
    std::vector<Bytes> flood, calm;
    for (uint16_t i = 0; i < kFlood; ++i)
        flood.push_back(message(1, i));
    for (uint16_t i = 0; i < kQuiet; ++i)
        calm.push_back(message(2, i));
    EXPECT_EQ(byAddress[flooderAddr], flood);
    EXPECT_EQ(byAddress[quietAddr], calm);
    const std::vector<Bytes> life = {{ID_NEW_INCOMING_CONNECTION}, message(3, 0), message(3, 1),
                                     {ID_DISCONNECTION_NOTIFICATION}};
    EXPECT_EQ(byAddress[briefAddr], life);
    EXPECT_EQ(byAddress.size(), 3u);
}

TEST(IntakeBoundTest, WhatEndedConnectionsLeftWaitingCountsTowardThePeersTotal) {
    // Two connections at most: the peer holds at most twice the bound of one.
    auto server = startPeer(2, false, "127.0.0.1", 0, 2);
    auto a = startPeer(0), b = startPeer(0), c = startPeer(0);
    ASSERT_TRUE(server && a && b && c);
    ASSERT_TRUE(connectPair(*a, *server) && connectPair(*b, *server));
    const SystemAddress serverAddr = loopback(portOf(*server));
    const SystemAddress aAddr = loopback(portOf(*a)), bAddr = loopback(portOf(*b)), cAddr = loopback(portOf(*c));
    for (RakPeerInterface* sender : {a.get(), b.get()})
        for (uint16_t i = 0; i < pwnet::kMaxWaitingMessages; ++i)
            ASSERT_TRUE(sendBytes(*sender, message(1, i), serverAddr));
    ASSERT_TRUE(waitUntil([&] {
        return received(*server, aAddr) == pwnet::kMaxWaitingMessages &&
               received(*server, bAddr) == pwnet::kMaxWaitingMessages;
    }));
    // a goes; its data still waits, and while the peer holds that much nobody new gets in.
    a->CloseConnection(serverAddr, true);
    ASSERT_TRUE(waitUntil([&] { return !server->IsConnected(aAddr, true); }));
    ASSERT_TRUE(c->Connect("127.0.0.1", portOf(*server), nullptr, 0));
    ASSERT_TRUE(waitForId(*c, ID_NO_FREE_INCOMING_CONNECTIONS));

    // Once the application took some, c gets in; but what a left still counts.
    for (int i = 0; i < 100; ++i)
        if (Packet* p = server->Receive())
            server->DeallocatePacket(p);
    ASSERT_TRUE(c->Connect("127.0.0.1", portOf(*server), nullptr, 0));
    ASSERT_TRUE(waitForId(*c, ID_CONNECTION_REQUEST_ACCEPTED));
    // The server may close c before all of them are sent; Send then refuses the rest.
    for (uint16_t i = 0; i < 200 && sendBytes(*c, message(3, i), serverAddr); ++i) {
    }
    ASSERT_TRUE(waitForId(*c, ID_DISCONNECTION_NOTIFICATION, 10000)) << "c is closed below its own bound";
    size_t fromA = 0, fromC = 0;
    std::vector<Bytes> cLife;
    for (const Received& r : takeAll(*server)) {
        fromA += r.from == aAddr;
        fromC += r.from == cAddr;
        if (r.from == cAddr)
            cLife.push_back(r.data);
    }
    EXPECT_EQ(cLife, (std::vector<Bytes>{{ID_NEW_INCOMING_CONNECTION}, {ID_INTAKE_OVERFLOW}}));
    EXPECT_GT(fromA, 0u) << "what a left is delivered";
    EXPECT_TRUE(server->IsConnected(bAddr));
}
