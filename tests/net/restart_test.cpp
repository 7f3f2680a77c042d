// A program that starts again on the address and port of a connection still held (a game that
// crashed and was restarted) replaces that connection at once: on the logic's clock, what the
// server's side does at each step; over real UDP, with the first program killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "net/rak_peer.h"
#include "net/transport_core.h"
#include "net/wire.h"
#include "tests/net/child_process.h"
#include "tests/net/net_test_util.h"
#include "tests/support/offline_datagrams.h"
#include "tests/support/core_pair.h"

using namespace nettest;
using support::Bytes;
using support::CorePair;

namespace {

// Takes what `from` sent as datagrams outside connections.
std::vector<Bytes> takeDatagrams(pwnet::TransportCore& from) {
    std::vector<Bytes> sent;
    for (const pwnet::Action& a : from.out.actions)
        if (a.kind == pwnet::Action::kDatagram)
            sent.emplace_back(from.out.data(a), from.out.data(a) + a.length);
    from.out.clear();
    return sent;
}

pwnet::Gate passGate(pwnet::TransportCore& core, pwnet::Now& now, const SystemAddress& from, const Bytes& d) {
    return pwnet::onDatagram(core, now, from.binaryAddress, from.port, d.data(), d.size());
}

bool hasAction(const pwnet::TransportCore& core, pwnet::Action::Kind kind, int link) {
    return std::any_of(core.out.actions.begin(), core.out.actions.end(),
                       [&](const pwnet::Action& a) { return a.kind == kind && a.link == link; });
}

// Carries link messages between the server's `serverLink` and the other core's link 0 until
// neither has anything left.
void carryLink(pwnet::TransportCore& server, int serverLink, pwnet::TransportCore& other, pwnet::Now& now) {
    for (int round = 0; round < 100; ++round) {
        bool any = false;
        for (auto [from, to, toLink] : {std::tuple{&other, &server, serverLink}, std::tuple{&server, &other, 0}}) {
            pwnet::Outbox out = std::move(from->out);
            from->out = pwnet::Outbox{};
            for (const pwnet::Action& a : out.actions) {
                if (a.kind != pwnet::Action::kLinkSend)
                    continue;
                any = true;
                pwnet::onLinkReceive(*to, now, toLink, out.data(a), a.length);
            }
        }
        if (!any)
            return;
    }
}

}  // namespace

class RestartLogic : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Net, RestartLogic, ::testing::Values(false, true), SecurityName());

TEST_P(RestartLogic, ProvenConnectFromAHeldAddressReplacesTheConnection) {
    CorePair pair(GetParam());
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    const int slot = pair.serverConnection()->slot;

    // The program at the client's address starts again: a fresh core there asks to connect.
    pwnet::TransportCore restarted;
    pwnet::initCore(restarted, 1, 9, pair.clientAddress);
    restarted.handshake.ciphers = pwnet::localCiphers();
    ASSERT_TRUE(pwnet::openConnection(restarted, pair.now, pair.serverAddress, nullptr, 0));
    pwnet::runTimers(restarted, pair.now);
    const std::vector<Bytes> requests = takeDatagrams(restarted);
    ASSERT_EQ(requests.size(), 1u);
    pwnet::onDatagram(pair.server, pair.now, pair.clientAddress.binaryAddress, pair.clientAddress.port,
                      requests[0].data(), requests[0].size());
    const std::vector<Bytes> replies = takeDatagrams(pair.server);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), pwnet::kCookieBytes) << "a cookie, not a refusal";
    // A request proves nothing yet: the held connection is untouched.
    EXPECT_TRUE(pair.takeDelivered(pair.server).empty());
    ASSERT_NE(pair.serverConnection(), nullptr);
    EXPECT_EQ(pair.serverConnection()->state, pwnet::ConnState::Connected);

    // The cookie comes back; the ENet connect that carries it reaches the server's gate.
    pwnet::onDatagram(restarted, pair.now, pair.serverAddress.binaryAddress, pair.serverAddress.port,
                      replies[0].data(), replies[0].size());
    pwnet::runTimers(restarted, pair.now);
    const auto open = std::find_if(restarted.out.actions.begin(), restarted.out.actions.end(),
                                   [](const pwnet::Action& a) { return a.kind == pwnet::Action::kLinkOpen; });
    ASSERT_NE(open, restarted.out.actions.end());
    const uint64_t attempt = open->connection;
    restarted.out.clear();
    constexpr uint32_t connectId = 0x5EED;
    EXPECT_EQ(passGate(pair.server, pair.now, pair.clientAddress,
                       support::enetConnect(pwnet::findByAddress(restarted, pair.serverAddress)->cookie, connectId)),
              pwnet::Gate::ToEnet);

    // There the held connection is reported lost and its link forgotten without a word, before
    // ENet answers the connect: the old link sends nothing more to the new program.
    std::vector<Bytes> told = pair.takeDelivered(pair.server);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], Bytes{ID_CONNECTION_LOST});
    EXPECT_TRUE(hasAction(pair.server, pwnet::Action::kLinkReset, CorePair::kLink));
    EXPECT_FALSE(hasAction(pair.server, pwnet::Action::kLinkDisconnect, CorePair::kLink));
    EXPECT_EQ(pair.serverConnection(), nullptr);

    // The new one is made on the new link and takes the freed place.
    constexpr int newLink = 1;
    pwnet::linkOpened(restarted, pair.now, attempt, 0);
    pwnet::onLinkConnect(pair.server, pair.now, newLink, pair.clientAddress, connectId);
    pwnet::onLinkConnect(restarted, pair.now, 0, pair.serverAddress, connectId);
    carryLink(pair.server, newLink, restarted, pair.now);
    told = pair.takeDelivered(pair.server);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], Bytes{ID_NEW_INCOMING_CONNECTION});
    pwnet::Connection* now = pair.serverConnection();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->link, newLink);
    EXPECT_EQ(now->state, pwnet::ConnState::Connected);
    EXPECT_EQ(now->slot, slot);
    EXPECT_EQ(pair.server.connections.size(), 1u);
    pwnet::Connection* mine = pwnet::findByAddress(restarted, pair.serverAddress);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->state, pwnet::ConnState::Connected);
}

// The whole way on the core pair, the link opened through the server's gate as the shell opens
// it: the held connection is lost, the new one made in its place, and the old link forgotten.
TEST_P(RestartLogic, ProgramStartedAgainIsConnectedInPlaceOfTheHeldOne) {
    CorePair pair(GetParam());
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    const int slot = pair.serverConnection()->slot;
    pair.serverCloses.clear();
    pair.restartClient(0);
    ASSERT_TRUE(pair.connect());
    std::vector<Bytes> told = pair.takeDelivered(pair.server);
    EXPECT_EQ(told, (std::vector<Bytes>{{ID_CONNECTION_LOST}, {ID_NEW_INCOMING_CONNECTION}}));
    EXPECT_EQ(pair.serverCloses, std::vector<pwnet::Action::Kind>{pwnet::Action::kLinkReset});
    EXPECT_EQ(pair.server.connections.size(), 1u);
    EXPECT_EQ(pair.serverConnection()->slot, slot);
    // Nothing of the old link comes back: after ENet's time-out the new connection still stands.
    pair.advance(CorePair::kLinkTimeoutUs + 1000);
    EXPECT_TRUE(pair.takeDelivered(pair.server).empty());
    EXPECT_EQ(pair.serverConnection()->state, pwnet::ConnState::Connected);
}

TEST(RestartLogic, GateLeavesTheHeldConnectionToConnectsThatProveNothingNew) {
    struct Case {
        const char* name;
        bool atClient;    // the connect reaches the side that holds an outgoing connection
        bool validCookie;
        bool sameConnect;  // the connect repeats the one that made the held link
        pwnet::Gate gate;
    };
    const Case cases[] = {
        {"repeat of the connect that made the link", false, true, true, pwnet::Gate::ToEnet},
        {"connect without a valid cookie", false, false, false, pwnet::Gate::Taken},
        {"connect from where our own connection went", true, true, false, pwnet::Gate::ToEnet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorePair pair(false);
        ASSERT_TRUE(pair.connect());
        pair.takeDelivered(pair.server);
        pair.takeDelivered(pair.client);
        pwnet::TransportCore& core = c.atClient ? pair.client : pair.server;
        const SystemAddress from = c.atClient ? pair.serverAddress : pair.clientAddress;
        pwnet::Connection* held = pwnet::findByAddress(core, from);
        ASSERT_NE(held, nullptr);
        const uint32_t cookie = c.validCookie ? core.offline.cookies.make(from.binaryAddress, from.port, pair.now.ms) : 1;
        const uint32_t connectId = c.sameConnect ? held->linkConnectId : held->linkConnectId + 1;
        EXPECT_EQ(passGate(core, pair.now, from, support::enetConnect(cookie, connectId)), c.gate);
        EXPECT_TRUE(pair.takeDelivered(core).empty());
        EXPECT_FALSE(hasAction(core, pwnet::Action::kLinkReset, CorePair::kLink));
        ASSERT_EQ(pwnet::findByAddress(core, from), held);
        EXPECT_EQ(held->state, pwnet::ConnState::Connected);
    }
}

TEST(RestartLogic, RequestFromWhereOurOwnAttemptWentIsStillRefused) {
    // The client holds an outgoing connection to the server's address: a request from there is
    // not a restart of anything it accepted.
    CorePair pair(false);
    ASSERT_TRUE(pair.connect());
    uint8_t request[pwnet::kRequestBytes] = {};
    std::memcpy(request, pwnet::kMagic, pwnet::kMagicBytes);
    request[4] = pwnet::kOfflineConnectRequest;
    request[5] = pwnet::kProtocolVersion;
    pwnet::onDatagram(pair.client, pair.now, pair.serverAddress.binaryAddress, pair.serverAddress.port, request,
                      sizeof request);
    const std::vector<Bytes> replies = takeDatagrams(pair.client);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), pwnet::kRefusedBytes);
    EXPECT_EQ(replies[0][9], pwnet::kReasonAlready);
    EXPECT_EQ(pair.clientConnection()->state, pwnet::ConnState::Connected);
}

TEST(RestartTest, ProgramKilledAndStartedAgainOnItsPortIsConnectedAtOnce) {
    PeerPtr server, again;
    Received first;
    // The system frees a killed program's socket in its own time (under wine its server does, a
    // moment after the process ends, but now and then keeps it for good). The port is what the
    // test starts from, not what it checks: where it stays taken, a new pair tries again.
    for (int attempt = 0; attempt < 3 && !again; ++attempt) {
        server.reset();  // the child is started before any peer of ours, which it would inherit
        ChildProcess child(connectAndWaitToBeKilled);
        ASSERT_TRUE(child.started());
        server = startPeer(4, true);
        ASSERT_TRUE(server);
        // Far longer than the waits below: the old connection can only end by being replaced.
        server->SetTimeoutTime(120000, UNASSIGNED_SYSTEM_ADDRESS);
        child.tellPort(portOf(*server));
        // The child's own start-up counts too (seconds under an emulator).
        const bool connected = waitForId(*server, ID_NEW_INCOMING_CONNECTION, 15000, &first);
        child.kill();
        child.wait();
        ASSERT_TRUE(connected);
        support::waitUntil([&] { return (again = startPeer(0, false, "127.0.0.1", first.from.port)) != nullptr; },
                           std::chrono::seconds(10), std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(again) << "a killed program's port is free again";
    ASSERT_TRUE(again->Connect("127.0.0.1", portOf(*server), nullptr, 0));
    EXPECT_TRUE(waitForId(*again, ID_CONNECTION_REQUEST_ACCEPTED, 20000));
    std::vector<Received> seen;
    ASSERT_TRUE(waitFor(*server, [](const Received& r) { return r.data.size() == 1 && r.data[0] == ID_NEW_INCOMING_CONNECTION; },
                        20000, &seen));
    std::vector<unsigned char> events;
    for (const Received& r : seen) {
        EXPECT_EQ(r.from, first.from);
        events.push_back(r.data.empty() ? 0 : r.data[0]);
    }
    EXPECT_EQ(events, (std::vector<unsigned char>{ID_CONNECTION_LOST, ID_NEW_INCOMING_CONNECTION}));
    SystemAddress held[4];
    unsigned short count = 4;
    ASSERT_TRUE(server->GetConnectionList(held, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(held[0], first.from);
}
