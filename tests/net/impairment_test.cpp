// Reliable ordered delivery and connection set-up through an impaired network: on the logic's
// clock through the core pair's simulated network, and over real UDP through a relay where ENet
// and the shell's resend caps are part of what is tested.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "net/peer_shell.h"
#include "net/rak_peer.h"
#include "tests/net/net_test_util.h"
#include "tests/net/udp_relay.h"
#include "tests/support/core_pair.h"

using namespace nettest;
using support::Bytes;
using support::CorePair;

namespace {

// Payload i of a stream: size 1..1200, content and a 4-byte index when it fits.
std::vector<uint8_t> payload(uint32_t i, uint8_t tag) {
    uint32_t x = i * 2246822519u + tag * 977u;
    size_t size = 1 + (x >> 9) % 1200;
    std::vector<uint8_t> p(size);
    p[0] = static_cast<uint8_t>(ID_USER_PACKET_ENUM + tag);
    for (size_t k = 1; k < size; ++k)
        p[k] = static_cast<uint8_t>(x >> (k % 3) * 8) ^ static_cast<uint8_t>(k);
    return p;
}

struct Row {
    const char* name;
    support::Impairment impairment;
};

constexpr int64_t kMs = 1000;
const Row kRows[] = {
    {"Loss10Delay50", {.loss = 0.10, .delayUs = 50 * kMs}},
    {"Loss5Delay10Reorder1", {.loss = 0.05, .reorder = 0.01, .delayUs = 10 * kMs}},
    {"Delay50Reorder30", {.reorder = 0.30, .delayUs = 50 * kMs}},
    {"Loss25Dup25Jitter100", {.loss = 0.25, .duplicate = 0.25, .jitterUs = 100 * kMs}},
};

struct Case {
    Row row;
    bool secure;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.row.name) + (info.param.secure ? "Secured" : "Plain");
}

class ImpairedLink : public ::testing::TestWithParam<Case> {};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Row& r : kRows)
        for (bool secure : {false, true})
            cases.push_back({r, secure});
    return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Net, ImpairedLink, ::testing::ValuesIn(allCases()), caseName);

TEST_P(ImpairedLink, EveryPayloadArrivesOnceInOrderBothWays) {
    const Case& c = GetParam();
    CorePair pair(c.secure, 0, 7);
    pair.impair(support::Direction::ToServer, c.row.impairment);
    pair.impair(support::Direction::ToClient, c.row.impairment);
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    pair.takeDelivered(pair.client);

    // Two seconds of traffic both ways, then everything must have arrived.
    constexpr uint32_t kCount = 600;
    uint32_t atServer = 0, atClient = 0;
    bool wrong = false, lost = false;
    auto drain = [&](pwnet::TransportCore& side, uint32_t& next, uint8_t tag) {
        for (const Bytes& p : pair.takeDelivered(side)) {
            const unsigned char id = p[0];
            if (id == ID_CONNECTION_LOST || id == ID_DISCONNECTION_NOTIFICATION || id == ID_MODIFIED_PACKET)
                lost = true;
            if (id >= ID_USER_PACKET_ENUM)
                wrong = wrong || next >= kCount || p != payload(next++, tag);
        }
    };
    for (uint32_t sent = 0; sent < kCount; ++sent) {
        ASSERT_TRUE(pair.send(pair.client, payload(sent, 1), pair.serverAddress));
        ASSERT_TRUE(pair.send(pair.server, payload(sent, 2), pair.clientAddress));
        pair.advance(2000 * kMs / kCount);
        drain(pair.server, atServer, 1);
        drain(pair.client, atClient, 2);
    }
    pair.runUntil(
        [&] {
            drain(pair.server, atServer, 1);
            drain(pair.client, atClient, 2);
            return (atServer == kCount && atClient == kCount) || wrong || lost;
        },
        40'000 * kMs);
    EXPECT_FALSE(wrong) << "a payload arrived changed, twice or out of order";
    EXPECT_FALSE(lost) << "the connection was lost";
    EXPECT_EQ(atServer, kCount);
    EXPECT_EQ(atClient, kCount);
    ASSERT_NE(pair.clientConnection(), nullptr);
    EXPECT_EQ(pair.clientConnection()->state, pwnet::ConnState::Connected);
}

// The same through a relay on real UDP, where ENet does the resending: the harshest row.
TEST(ImpairedLinkOverUdp, EveryPayloadArrivesOnceInOrderBothWays) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secured" : "plain");
        auto server = startPeer(4, secure);
        auto client = startPeer(0);
        ASSERT_TRUE(server && client);
        UdpRelay relay(portOf(*server), 7);
        Impairment impairment;
        impairment.loss = 0.25;
        impairment.duplicate = 0.25;
        impairment.jitterMs = 100;
        relay.setImpairment(Direction::ToServer, impairment);
        relay.setImpairment(Direction::ToClient, impairment);
        const SystemAddress serverAddr = loopback(relay.port());
        ASSERT_TRUE(client->Connect("127.0.0.1", relay.port(), nullptr, 0));
        Received accepted;
        ASSERT_TRUE(waitForId(*client, ID_CONNECTION_REQUEST_ACCEPTED, 10000));
        ASSERT_TRUE(waitForId(*server, ID_NEW_INCOMING_CONNECTION, 10000, &accepted));
        const SystemAddress clientAddr = accepted.from;

        constexpr uint32_t kCount = 600;
        uint32_t sent = 0, atServer = 0, atClient = 0;
        bool wrong = false, lost = false;
        auto drain = [&](RakPeerInterface& p, uint32_t& next, uint8_t tag) {
            while (Packet* packet = p.Receive()) {
                const unsigned char id = packet->data[0];
                if (id == ID_CONNECTION_LOST || id == ID_DISCONNECTION_NOTIFICATION || id == ID_MODIFIED_PACKET)
                    lost = true;
                if (id >= ID_USER_PACKET_ENUM) {
                    auto expected = payload(next, tag);
                    if (next >= kCount || packet->length != expected.size() ||
                        std::memcmp(packet->data, expected.data(), expected.size()) != 0)
                        wrong = true;
                    ++next;
                }
                p.DeallocatePacket(packet);
            }
        };
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(40);
        while ((atServer < kCount || atClient < kCount) && !wrong && !lost && std::chrono::steady_clock::now() < end) {
            const auto due = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() *
                kCount / 2000);
            for (; sent < kCount && sent <= due; ++sent) {
                ASSERT_TRUE(sendBytes(*client, payload(sent, 1), serverAddr));
                ASSERT_TRUE(sendBytes(*server, payload(sent, 2), clientAddr));
            }
            drain(*server, atServer, 1);
            drain(*client, atClient, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(wrong) << "a payload arrived changed, twice or out of order";
        EXPECT_FALSE(lost) << "the connection was lost";
        EXPECT_EQ(atServer, kCount);
        EXPECT_EQ(atClient, kCount);
        EXPECT_TRUE(client->IsConnected(serverAddr));
    }
}

// Thirty percent of the datagrams lost, drawn per client and direction from the relay's seed,
// never two of one flow in a row (a loss is drawn at 3/7 where one may fall: 3/7 of the 7/10 of
// datagrams that follow a delivered one). The worst that these draws allow takes under half
// of the transport's own deadlines, the rest being room for a busy machine, so every connect
// must succeed: a message gets through by its second send, an exchange (a message and its
// answer) by its fourth.
namespace worstCase {
constexpr int64_t sendsForMessage = 2, sendsForExchange = 4;
// The cookie: requests kRequestRetryMs apart until kAttemptMs.
static_assert((sendsForExchange - 1) * pwnet::kRequestRetryMs < pwnet::kAttemptMs);
// After the cookie, within kAfterCookieMs: ENet's connect (a message), its verification and the
// acknowledgement that makes the server's connect event (an exchange), the two hellos and the
// welcome (messages). Set-up resends come at most kHandshakeResendCapMs apart, under ENet's ping
// interval, so during set-up a flow carries the set-up's own datagrams only.
static_assert(((sendsForMessage - 1) * 4 + (sendsForExchange - 1)) * pwnet::kHandshakeResendCapMs <
              pwnet::kAfterCookieMs);
}  // namespace worstCase

TEST(ImpairedHandshakeTest, FiftyConnectsInARowThroughThirtyPercentLoss) {
    auto server = startPeer(64, true, "127.0.0.1", 0, 64);
    ASSERT_TRUE(server);
    UdpRelay relay(portOf(*server), 11);
    Impairment lossy;
    lossy.loss = 3.0 / 7.0;
    lossy.maxLossRun = 1;
    // The transport reports every attempt's end by its own deadlines (kAttemptMs, then
    // kAfterCookieMs); this only ends a wait for a report that never comes.
    constexpr int outcomeLimitMs = 60000;
    int succeeded = 0;
    for (int i = 0; i < 50; ++i) {
        relay.setImpairment(Direction::ToServer, lossy);
        relay.setImpairment(Direction::ToClient, lossy);
        PeerPtr client = startPeer(0);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Connect("127.0.0.1", relay.port(), nullptr, 0));
        Received r;
        bool ok = waitFor(
            *client,
            [&](const Received& x) {
                r = x;
                return x.data.size() == 1 && (x.data[0] == ID_CONNECTION_REQUEST_ACCEPTED ||
                                              x.data[0] == ID_CONNECTION_ATTEMPT_FAILED ||
                                              x.data[0] == ID_NO_FREE_INCOMING_CONNECTIONS ||
                                              x.data[0] == ID_ALREADY_CONNECTED);
            },
            outcomeLimitMs);
        if (!ok || r.data[0] != ID_CONNECTION_REQUEST_ACCEPTED) {
            ADD_FAILURE() << "connect " << i << " ended with " << (ok ? int(r.data[0]) : -1);
            continue;
        }
        ++succeeded;
        // The client leaves through a clean link and the server hears it before the next one
        // comes: the next client may get its port, and the machine carries one connection's
        // work at a time, not fifty.
        Received joined;
        ASSERT_TRUE(waitForId(*server, ID_NEW_INCOMING_CONNECTION, outcomeLimitMs, &joined));
        relay.setImpairment(Direction::ToServer, {});
        relay.setImpairment(Direction::ToClient, {});
        client->Shutdown(1000);
        ASSERT_TRUE(waitFor(
            *server,
            [&](const Received& x) {
                return x.data.size() == 1 && x.data[0] == ID_DISCONNECTION_NOTIFICATION && x.from == joined.from;
            },
            outcomeLimitMs))
            << "connect " << i;
    }
    EXPECT_EQ(succeeded, 50);
}

// The same draws on the logic's clock, fifty clients at once from addresses of their own, with
// the resends the shell's cap allows during set-up: every attempt is made within the transport's
// own deadlines.
TEST(ImpairedHandshakeLogic, FiftyClientsConnectAtOnceThroughThirtyPercentLoss) {
    CorePair pair(true, 0, 11);
    pwnet::initCore(pair.server, 64, CorePair::kServerLinks, pair.serverAddress);
    pair.server.maxIncoming = 64;
    pair.resendUs = pwnet::kHandshakeResendCapMs * kMs;
    support::Impairment lossy;
    lossy.loss = 3.0 / 7.0;
    lossy.maxLossRun = 1;
    lossy.delayUs = 1 * kMs;
    pair.impair(support::Direction::ToServer, lossy);
    pair.impair(support::Direction::ToClient, lossy);
    for (uint32_t i = 1; i < 50; ++i)
        pair.addClient(systemAddress(("10.0.0." + std::to_string(i)).c_str(), static_cast<unsigned short>(50000 + i)));
    for (size_t i = 0; i < pair.clientCount(); ++i)
        ASSERT_TRUE(pwnet::openConnection(pair.clientAt(i), pair.now, pair.serverAddress, nullptr, 0));
    auto outcomes = [&] {
        size_t n = 0;
        for (size_t i = 0; i < pair.clientCount(); ++i) {
            const pwnet::Connection* c = pair.clientConnection(i);
            n += !c || c->state == pwnet::ConnState::Connected;
        }
        return n;
    };
    const int64_t started = pair.now.us;
    ASSERT_TRUE(pair.runUntil([&] { return outcomes() == pair.clientCount(); },
                              (pwnet::kAttemptMs + pwnet::kAfterCookieMs) * kMs));
    for (size_t i = 0; i < pair.clientCount(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<Bytes> told = pair.takeDelivered(pair.clientAt(i));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], Bytes{ID_CONNECTION_REQUEST_ACCEPTED});
    }
    pair.runUntil([&] { return pair.server.connections.size() == pair.clientCount() &&
                               std::all_of(pair.server.connections.begin(), pair.server.connections.end(),
                                           [](const auto& c) { return c->state == pwnet::ConnState::Connected; }); },
                  1000 * kMs);
    size_t joined = 0;
    for (const Bytes& b : pair.takeDelivered(pair.server))
        joined += b == Bytes{ID_NEW_INCOMING_CONNECTION};
    EXPECT_EQ(joined, pair.clientCount());
    EXPECT_LT(pair.now.us - started, (pwnet::kAttemptMs + pwnet::kAfterCookieMs) * kMs);
    EXPECT_GT(pair.clientDatagrams.size(), pair.clientCount()) << "requests were lost and sent again";
}

TEST(ImpairedSecuredLink, CorruptedLinkNeverDeliversAChangedPayload) {
    struct Row {
        const char* what;
        support::Impairment impairment;
        bool someArrive;  // with every third byte changed nothing gets through, which is right
    };
    const Row rows[] = {{"30% of messages", {.corrupt = 0.30}, true}, {"30% of bytes", {.corruptBytes = 0.30}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CorePair pair(true, 0, 13);
        ASSERT_TRUE(pair.connect());
        pair.takeDelivered(pair.server);
        pair.impair(support::Direction::ToServer, row.impairment);
        pair.impair(support::Direction::ToClient, row.impairment);
        std::set<Bytes> valid;
        constexpr uint32_t kCount = 400;
        for (uint32_t i = 0; i < kCount; ++i) {
            valid.insert(payload(i, 3));
            pair.send(pair.client, payload(i, 3), pair.serverAddress);
            pair.advance(250);
        }
        pair.advance(3000 * kMs);
        int delivered = 0, modified = 0;
        bool changed = false;
        for (const Bytes& p : pair.takeDelivered(pair.server)) {
            modified += p[0] == ID_MODIFIED_PACKET;
            if (p[0] >= ID_USER_PACKET_ENUM) {
                ++delivered;
                changed = changed || !valid.count(p);
            }
        }
        EXPECT_FALSE(changed) << "a corrupted payload was delivered";
        if (row.someArrive) {
            EXPECT_GT(modified, 0);
            EXPECT_GT(delivered, 0);
        }
    }
}
