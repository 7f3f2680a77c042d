// Connections over real UDP on loopback: delivery, addresses, broadcast and every connection event;
// the decisions about attempts and refusals, and addresses behind a translation, on the logic's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/rak_peer.h"
#include "net/transport_core.h"
#include "tests/net/child_process.h"
#include "tests/net/net_test_util.h"
#include "tests/support/core_pair.h"

using namespace nettest;
using support::Bytes;
using support::CorePair;

namespace {

// Payload number i of a stream: deterministic size 1..1200 and content.
std::vector<uint8_t> payload(uint32_t i, uint8_t tag) {
    // Unsigned arithmetic wraps modulo 2^32, so size lands in 1..1200. For example, with i=1 and
    // tag=0, x is 2654435761, x>>7 is 20737779, and 20737779 % 1200 is 579, so the size is 580.
    uint32_t x = i * 2654435761u + tag;
    size_t size = 1 + (x >> 7) % 1200;
    // Every 97th payload, i=0 included, takes the largest size, so each stream regularly has
    // full-size messages.
    if (i % 97 == 0)
        size = 1200;
    std::vector<uint8_t> p(size);
    // The first byte makes it a user message, and the tag tells the streams apart, so a payload
    // from the wrong stream fails the comparison.
    p[0] = static_cast<uint8_t>(ID_USER_PACKET_ENUM + tag);
    // The content depends on x and on the position, so a payload delivered out of order, or a
    // wrong one of the same size, does not compare equal.
    for (size_t k = 1; k < size; ++k)
        p[k] = static_cast<uint8_t>(x + k * 31);
    return p;
}

// Empty data counts as not a user message, and so does any id below ID_USER_PACKET_ENUM.
bool isUser(const Received& r) { return !r.data.empty() && r.data[0] >= ID_USER_PACKET_ENUM; }

class SecurityModes : public ::testing::TestWithParam<bool> {};

}  // namespace

// Each test in this suite runs twice, with the bool passed as the first argument to ConnectedPair
// or CorePair.
INSTANTIATE_TEST_SUITE_P(Net, SecurityModes, ::testing::Values(false, true), SecurityName());

TEST_P(SecurityModes, HelloTellsEachSideItsAddress) {
    ConnectedPair pair(GetParam());
    ASSERT_TRUE(pair.up());
    auto& [server, client, serverAddr, clientAddr] = pair;
    EXPECT_EQ(client->GetExternalID(serverAddr), clientAddr);
    EXPECT_EQ(client->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS), clientAddr);
    EXPECT_EQ(server->GetExternalID(clientAddr), serverAddr);
    // An address with no connection gets no external id.
    EXPECT_EQ(server->GetExternalID(loopback(1)), UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(server->GetInternalID(clientAddr), clientAddr);
    EXPECT_TRUE(server->IsConnected(clientAddr));
    EXPECT_EQ(server->GetSystemAddressFromIndex(0), clientAddr);
    // The index runs over current connections only, so index 1 is past the single client.
    EXPECT_EQ(server->GetSystemAddressFromIndex(1), UNASSIGNED_SYSTEM_ADDRESS);
    SystemAddress list[4];
    // n is in and out: it gives the array's capacity and comes back as the number written.
    unsigned short n = 4;
    ASSERT_TRUE(server->GetConnectionList(list, &n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], clientAddr);
    n = 0;
    server->GetConnectionList(list, &n);
    EXPECT_EQ(n, 0);  // writes at most the given number
    EXPECT_EQ(server->GetStatistics(loopback(1)), nullptr);
    // The connection's first ping comes back within moments.
    EXPECT_TRUE(support::waitUntil([&] { return server->GetAveragePing(clientAddr) >= 0; }, std::chrono::seconds(1),
                                   std::chrono::milliseconds(5)));
    // -1 means there is no connection at that address, as opposed to a ping not yet measured.
    EXPECT_EQ(server->GetAveragePing(loopback(1)), -1);
    EXPECT_TRUE(sendBytes(*client, payload(1, 0), serverAddr));
    ASSERT_TRUE(waitFor(*server, isUser));
    RakNetStatistics* s = server->GetStatistics(clientAddr);
    ASSERT_NE(s, nullptr);
    // Only user messages count here, so the single payload gives exactly one message and its exact
    // size.
    EXPECT_EQ(s->messagesReceived, 1u);
    EXPECT_EQ(s->bytesReceived, payload(1, 0).size());
    EXPECT_GT(s->datagramsReceived, 0u);
}

TEST_P(SecurityModes, TenThousandMixedPayloadsArriveInOrderBothWays) {
    ConnectedPair pair(GetParam());
    ASSERT_TRUE(pair.up());
    auto& [server, client, serverAddr, clientAddr] = pair;
    constexpr uint32_t kCount = 10000;
    uint32_t nextAtServer = 0, nextAtClient = 0, sent = 0;
    bool mismatch = false;
    // Checks each user message against the next expected payload of the other side's stream. It
    // advances the counter either way, so a mismatch stops the main loop without stalling the
    // count. Every packet is handed back.
    auto drain = [&](RakPeerInterface& p, uint32_t& next, uint8_t tag) {
        while (Packet* packet = p.Receive()) {
            if (packet->length && packet->data[0] >= ID_USER_PACKET_ENUM) {
                auto expected = payload(next, tag);
                if (packet->length != expected.size() || std::memcmp(packet->data, expected.data(), expected.size()))
                    mismatch = true;
                ++next;
            }
            p.DeallocatePacket(packet);
        }
    };
    // The 60-second cap ends a stalled run. The expectations below then report how far each side
    // got.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((nextAtServer < kCount || nextAtClient < kCount) && !mismatch && std::chrono::steady_clock::now() < end) {
        // Sending in batches of 50 each way between drains keeps both sides sending and receiving
        // at once, instead of queuing all 10000 first.
        for (int k = 0; k < 50 && sent < kCount; ++k, ++sent) {
            ASSERT_TRUE(sendBytes(*client, payload(sent, 1), serverAddr));
            ASSERT_TRUE(sendBytes(*server, payload(sent, 2), clientAddr));
        }
        drain(*server, nextAtServer, 1);
        drain(*client, nextAtClient, 2);
        // Once everything is sent, it only drains, pausing 1 ms between rounds.
        if (sent == kCount)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(nextAtServer, kCount);
    EXPECT_EQ(nextAtClient, kCount);
}

namespace {

// A server for eight and three clients connected to it.
struct ServerAndClients {
    PeerPtr server = startPeer(8);
    std::vector<PeerPtr> clients;
    bool connect() {
        // Stops at the first client that fails to start or connect, and reports false. With no
        // server the loop never runs and false is returned.
        for (int i = 0; server && i < 3; ++i) {
            clients.push_back(startPeer(0));
            if (!clients.back() || !connectPair(*clients.back(), *server))
                return false;
        }
        return server != nullptr;
    }
};

// The user messages `peer` takes up to `sentinel`, that one included; empty when it never comes.
std::vector<std::vector<uint8_t>> userMessagesUntil(RakPeerInterface& peer, const std::vector<uint8_t>& sentinel) {
    std::vector<Received> seen;
    std::vector<std::vector<uint8_t>> user;
    // If the sentinel does not arrive within 3 s the result is empty, and any caller's expected
    // list, which always holds the sentinel, fails to match.
    if (!waitFor(peer, [&](const Received& r) { return r.data == sentinel; }, 3000, &seen))
        return user;
    for (auto& r : seen)
        if (isUser(r))
            user.push_back(r.data);
    return user;
}

}  // namespace

TEST(ConnectionTest, BroadcastReachesEveryoneAndTargetedSendOnlyItsTarget) {
    ServerAndClients peers;
    ASSERT_TRUE(peers.connect());
    auto& [server, clients] = peers;
    const std::vector<uint8_t> all = {ID_USER_PACKET_ENUM, 'a'}, only = {ID_USER_PACKET_ENUM, 'o'},
                               sentinel = {ID_USER_PACKET_ENUM, 's'};
    // The broadcast flag with the unassigned address reaches every connected client. The targeted
    // send that follows reaches only client 1.
    ASSERT_TRUE(sendBytes(*server, all, UNASSIGNED_SYSTEM_ADDRESS, true));
    ASSERT_TRUE(sendBytes(*server, only, loopback(portOf(*clients[1]))));
    // The sentinel goes last, so each client's list up to it holds exactly what the server sent
    // it, in order.
    ASSERT_TRUE(sendBytes(*server, sentinel, UNASSIGNED_SYSTEM_ADDRESS, true));
    for (int i = 0; i < 3; ++i) {
        const auto user = userMessagesUntil(*clients[i], sentinel);
        std::vector<std::vector<uint8_t>> expected = {all};
        if (i == 1)
            expected.push_back(only);
        expected.push_back(sentinel);
        EXPECT_EQ(user, expected) << "client " << i;
    }
    // A broadcast with an address leaves that system out.
    ASSERT_TRUE(sendBytes(*server, all, loopback(portOf(*clients[0])), true));
    ASSERT_TRUE(sendBytes(*server, sentinel, UNASSIGNED_SYSTEM_ADDRESS, true));
    std::vector<Received> seen;
    ASSERT_TRUE(waitFor(*clients[0], [&](const Received& r) { return r.data == sentinel; }, 3000, &seen));
    for (auto& r : seen)
        EXPECT_NE(r.data, all);
}

// SendEach: every message to its own address, in order with what was sent before; an address
// without a connection gets nothing and is not counted.
TEST(ConnectionTest, SendEachGivesEveryTargetItsOwnMessage) {
    ServerAndClients peers;
    ASSERT_TRUE(peers.connect());
    auto& [server, clients] = peers;
    const std::vector<uint8_t> before = {ID_USER_PACKET_ENUM, 'b'}, sentinel = {ID_USER_PACKET_ENUM, 's'};
    std::vector<std::vector<uint8_t>> own;
    std::vector<OutgoingMessage> messages;
    for (int i = 0; i < 3; ++i)
        own.push_back({ID_USER_PACKET_ENUM, 'm', static_cast<uint8_t>(i)});
    // The order 2, 0, 1 differs from the client order, so each client's check shows it got its own
    // message and not the one at its position.
    for (int i : {2, 0, 1})
        messages.push_back({reinterpret_cast<const char*>(own[i].data()), 3, loopback(portOf(*clients[i]))});
    messages.push_back({reinterpret_cast<const char*>(own[0].data()), 3, loopback(1)});  // nobody there
    ASSERT_TRUE(sendBytes(*server, before, UNASSIGNED_SYSTEM_ADDRESS, true));
    EXPECT_EQ(server->SendEach(messages.data(), static_cast<unsigned>(messages.size()), HIGH_PRIORITY,
                               RELIABLE_ORDERED, 0),
              3u);
    ASSERT_TRUE(sendBytes(*server, sentinel, UNASSIGNED_SYSTEM_ADDRESS, true));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(userMessagesUntil(*clients[i], sentinel), (std::vector<std::vector<uint8_t>>{before, own[i], sentinel}))
            << "client " << i;
    // The address each client sees the server at, asked for all at once.
    std::vector<SystemAddress> targets, ids(3);
    for (auto& c : clients)
        targets.push_back(loopback(portOf(*c)));
    // Fills ids with the address at which each target sees the server. All clients are on
    // loopback, so each is the server's loopback address.
    server->GetExternalIDs(targets.data(), ids.data(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ids[i], loopback(portOf(*server))) << "client " << i;
}

TEST(ConnectionEventTest, NobodyListeningEndsWithAttemptFailed) {
    CorePair pair(false);
    const SystemAddress nobody = loopback(40009, "127.0.0.9");
    const int64_t start = pair.now.ms;
    ASSERT_TRUE(pwnet::openConnection(pair.client, pair.now, nobody, nullptr, 0));
    EXPECT_FALSE(pwnet::openConnection(pair.client, pair.now, nobody, nullptr, 0));  // already connecting
    ASSERT_NE(pwnet::findByAddress(pair.client, nobody), nullptr);
    EXPECT_NE(pwnet::findByAddress(pair.client, nobody)->state, pwnet::ConnState::Connected);
    std::vector<CorePair::Delivered> told;
    // Runs the logic clock for up to 8 s, at 1'000'000 per second, until the client reports
    // something.
    ASSERT_TRUE(pair.runUntil([&] { return !(told = pair.takeFrom(pair.client)).empty(); }, 8'000'000));
    // The failure comes exactly when the attempt time runs out on the logic clock, not earlier at
    // a retry.
    EXPECT_EQ(pair.now.ms - start, pwnet::kAttemptMs);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].bytes, Bytes{ID_CONNECTION_ATTEMPT_FAILED});
    EXPECT_EQ(told[0].from, nobody);
    // A failed attempt leaves no connection behind, so a new openConnection to that address can
    // start afresh.
    EXPECT_EQ(pwnet::findByAddress(pair.client, nobody), nullptr);
    size_t requests = 0;
    for (const auto& d : pair.clientDatagrams)
        requests += d.to == nobody;
    EXPECT_EQ(requests, static_cast<size_t>(pwnet::kAttemptMs / pwnet::kRequestRetryMs)) << "one request per retry";
}

TEST(ConnectionEventTest, ClosedConnectionNotifiesTheOtherSide) {
    auto server = startPeer(4);
    auto client = startPeer(0);
    ASSERT_TRUE(server && client && connectPair(*client, *server));
    const SystemAddress clientAddr = loopback(portOf(*client)), serverAddr = loopback(portOf(*server));
    EXPECT_FALSE(client->Connect("127.0.0.1", portOf(*server), nullptr, 0));  // connected already
    // Data queued before the close still arrives, then the notification.
    const std::vector<uint8_t> last = {ID_USER_PACKET_ENUM, 'z'};
    ASSERT_TRUE(sendBytes(*client, last, serverAddr));
    client->CloseConnection(serverAddr, true);
    EXPECT_FALSE(client->IsConnected(serverAddr));
    std::vector<Received> seen;
    Received r;
    ASSERT_TRUE(waitFor(*server, [&](const Received& x) { r = x; return x.data[0] == ID_DISCONNECTION_NOTIFICATION; },
                        3000, &seen));
    EXPECT_EQ(r.from, clientAddr);
    ASSERT_GE(seen.size(), 2u);
    // The notification comes last, and the data queued before the close comes directly before it.
    EXPECT_EQ(seen[seen.size() - 2].data, last);
    EXPECT_FALSE(server->IsConnected(clientAddr));

    // Shutdown with a block time tells the remote too.
    ASSERT_TRUE(connectPair(*client, *server));
    server->Shutdown(300);
    ASSERT_TRUE(waitForId(*client, ID_DISCONNECTION_NOTIFICATION, 3000, &r));
    EXPECT_EQ(r.from, serverAddr);
}

TEST(ConnectionEventTest, CloseAndShutdownRightAfterABurstDeliverItAndTheNotice) {
    auto server = startPeer(4);
    auto client = startPeer(0);
    ASSERT_TRUE(server && client && connectPair(*client, *server));
    const SystemAddress serverAddr = loopback(portOf(*server));
    // Some 360 KB, far beyond the send window and within what may wait for the server's application.
    constexpr uint32_t kCount = 600;
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(sendBytes(*client, payload(i, 3), serverAddr));
    client->CloseConnection(serverAddr, true);
    // Shutdown returns once everything is acknowledged; the block time and the wait below only
    // end a run that went wrong, since a busy machine takes a while for 360 KB.
    constexpr int limitMs = 20000;
    client->Shutdown(limitMs);
    std::vector<Received> seen;
    ASSERT_TRUE(waitFor(*server, [](const Received& x) { return x.data[0] == ID_DISCONNECTION_NOTIFICATION; },
                        limitMs, &seen));
    uint32_t next = 0;
    // Only user messages are checked, by index, so a lost, duplicated or reordered payload fails
    // at its position.
    for (const Received& r : seen) {
        if (isUser(r)) {
            ASSERT_EQ(r.data, payload(next, 3)) << "payload " << next;
            ++next;
        }
    }
    // waitFor stopped at the notice, so all 600 payloads arrived before it.
    EXPECT_EQ(next, kCount);
}

TEST(ConnectionEventTest, KilledRemoteIsLostAfterTheTimeOut) {
    ChildProcess child(connectAndWaitToBeKilled);
    ASSERT_TRUE(child.started());
    auto server = startPeer(4);
    ASSERT_TRUE(server);
    // With a 1-second time-out for every connection, the loss shows up well within the 5-second
    // wait below.
    server->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
    child.tellPort(portOf(*server));
    Received r;
    // The child's own start-up counts too (seconds under an emulator).
    bool connected = waitForId(*server, ID_NEW_INCOMING_CONNECTION, 15000, &r);
    // Killed without a word, the child sends no disconnection. The server can only learn of it
    // through the time-out.
    child.kill();
    child.wait();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(waitForId(*server, ID_CONNECTION_LOST, 5000, &r));
    EXPECT_FALSE(server->IsConnected(r.from));
}

TEST(ConnectionEventTest, FullServerAndWrongPasswordAreRefused) {
    struct Row {
        const char* name;
        unsigned short maxIncoming;
        bool oneConnected;  // another client holds a connection already
        const char* password;  // the server's; the client gives "sesam" or "sesame"
        const char* given;
        unsigned char outcome;
    };
    const Row rows[] = {
        {"full", 1, true, "", "", ID_NO_FREE_INCOMING_CONNECTIONS},
        {"wrong password", 4, false, "sesame", "sesam", ID_INVALID_PASSWORD},
        {"right password", 4, false, "sesame", "sesame", ID_CONNECTION_REQUEST_ACCEPTED},
        {"nobody may connect", 0, false, "", "", ID_NO_FREE_INCOMING_CONNECTIONS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh pair for each row, so a connection or setting from one row cannot change the
        // next.
        CorePair pair(true);
        pair.server.maxIncoming = row.maxIncoming;
        pair.server.handshake.incomingPassword = row.password;
        // Client b is a second client at its own address. In the "full" row, client 0 connects
        // first and takes the only place.
        const size_t b = pair.addClient(loopback(40003, "127.0.0.2"));
        if (row.oneConnected) {
            ASSERT_TRUE(pair.connect(0));
        }
        const std::string given = row.given;
        // The password is passed as a pointer and a length, with no terminator.
        ASSERT_TRUE(pwnet::openConnection(pair.clientAt(b), pair.now, pair.serverAddress, given.data(),
                                          static_cast<int>(given.size())));
        std::vector<Bytes> told;
        ASSERT_TRUE(pair.runUntil([&] { return !(told = pair.takeDelivered(pair.clientAt(b))).empty(); }, 8'000'000));
        // Exactly one thing is delivered to the client, and it is the row's outcome id.
        EXPECT_EQ(told, std::vector<Bytes>{{row.outcome}});
        // The server keeps a connection for client b only when it accepted it.
        EXPECT_EQ(pair.serverConnection(b) != nullptr, row.outcome == ID_CONNECTION_REQUEST_ACCEPTED);
    }
    PeerPtr fresh(RakNetworkFactory::GetRakPeerInterface());
    EXPECT_EQ(fresh->GetMaximumIncomingConnections(), 0);  // the default: nobody may connect
}

// Behind an address translation the address each side sees differs from its own idea of it: the
// hello tells each side the address at which the other sees it.
TEST_P(SecurityModes, HelloTellsAddressesAcrossATranslation) {
    CorePair pair(GetParam(), systemAddress("192.0.2.7", 61000));  // where the server sees the client
    const SystemAddress own = systemAddress("10.0.0.5", 40002);  // the client's own idea
    // The client's own idea of its address is set apart from where the server sees it, so each id
    // below shows which of the two the hello carried.
    pair.client.bound = own;
    ASSERT_TRUE(pair.connect());
    const pwnet::Connection* atClient = pair.clientConnection();
    const pwnet::Connection* atServer = pair.serverConnection();
    // externalId holds where the other side sees this one, taken from the hello, not the local
    // binding.
    EXPECT_EQ(atClient->externalId, pair.clientAddress);
    EXPECT_EQ(pair.client.lastExternal, pair.clientAddress);
    EXPECT_EQ(atClient->remoteInternal, pair.serverAddress);
    EXPECT_EQ(atServer->externalId, pair.serverAddress);
    // remoteInternal holds the other side's own idea of its address, so the server learns the
    // client's untranslated address.
    EXPECT_EQ(atServer->remoteInternal, own);
}

TEST(ConnectionTest, SurvivesAnApplicationThatDoesNotCallThePeer) {
    auto server = startPeer(4, true);
    auto client = startPeer(0);
    ASSERT_TRUE(server && client);
    server->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
    client->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_TRUE(connectPair(*client, *server));
    // Three time-outs long, nobody calls either peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const SystemAddress serverAddr = loopback(portOf(*server));
    EXPECT_TRUE(client->IsConnected(serverAddr));
    EXPECT_TRUE(server->IsConnected(loopback(portOf(*client))));
    const std::vector<uint8_t> ping = {ID_USER_PACKET_ENUM, 'p'};
    ASSERT_TRUE(sendBytes(*client, ping, serverAddr));
    std::vector<Received> seen;
    ASSERT_TRUE(waitFor(*server, [&](const Received& x) { return x.data == ping; }, 3000, &seen));
    // Nothing received during the pause may be a lost connection.
    for (auto& r : seen)
        EXPECT_NE(r.data[0], ID_CONNECTION_LOST);
}

TEST(ConnectionTest, StartupOnATakenPortFails) {
    auto first = startPeer(0);
    ASSERT_TRUE(first);
    PeerPtr second(RakNetworkFactory::GetRakPeerInterface());
    // The same port as the first peer, so binding fails.
    SocketDescriptor sd(portOf(*first), "");
    EXPECT_FALSE(second->Startup(4, 30, &sd, 1));
    EXPECT_FALSE(second->IsActive());
    EXPECT_FALSE(second->Connect("127.0.0.1", portOf(*first), nullptr, 0));
    // A host name that does not resolve makes Startup fail too.
    SocketDescriptor bad(0, "no.such.address");
    EXPECT_FALSE(second->Startup(4, 30, &bad, 1));
    // Zero connections is refused.
    EXPECT_FALSE(second->Startup(0, 30, nullptr, 0));
    // After the failed attempts, a valid Startup still succeeds on the same peer.
    EXPECT_TRUE(second->Startup(4, 30, nullptr, 0));
}
