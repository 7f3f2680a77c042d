// What the transport answers outside connections, to any number of source addresses, on the
// logic's clock: the reply caps per address and in all, the waiting cap on pings, a flood of
// unproven connects from a thousand addresses, and bans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "net/address_text.h"
#include "net/reply_limiter.h"
#include "net/transport_core.h"
#include "net/wire.h"
#include "tests/support/offline_datagrams.h"
#include "tests/support/core_pair.h"

using support::Bytes;
using support::CorePair;
using support::connectRequest;
using support::enetConnect;
using support::offlinePing;

namespace {

SystemAddress at(const char* ip, uint16_t port = 5000) {
    uint32_t a = 0;
    EXPECT_TRUE(pwnet::parseIpv4(ip, a)) << ip;
    return SystemAddress(a, port);
}

size_t countOf(const std::vector<Bytes>& packets, unsigned char id) {
    size_t n = 0;
    for (const Bytes& p : packets)
        n += !p.empty() && p[0] == id;
    return n;
}

}  // namespace

TEST(ReplyCapLogic, BurstFromOneAddressIsCappedPerSecondWhileOthersAreAnswered) {
    CorePair pair(false);
    const SystemAddress flooder = at("127.0.0.2"), other = at("127.0.0.3");
    for (int i = 0; i < 600; ++i)
        pair.datagramToServer(flooder, offlinePing());
    pair.datagramToServer(other, offlinePing());
    EXPECT_EQ(pair.takeServerDatagramsTo(flooder).size(), pwnet::ReplyLimiter::kPerAddressPerSecond);
    const std::vector<Bytes> pong = pair.takeServerDatagramsTo(other);
    ASSERT_EQ(pong.size(), 1u) << "another address lost its pong";
    EXPECT_EQ(pong[0].size(), pwnet::kPongBytes);
    // The application hears of the pings that were answered.
    EXPECT_EQ(countOf(pair.takeDelivered(pair.server), ID_PING), pwnet::ReplyLimiter::kPerAddressPerSecond + 1);
    // The next second answers again.
    pair.advance(1'000'000);
    pair.datagramToServer(flooder, offlinePing());
    EXPECT_EQ(pair.takeServerDatagramsTo(flooder).size(), 1u);
}

TEST(ReplyCapLogic, FiftyClientsAndAServerBrowserOnOneAddressNeverHitTheCaps) {
    CorePair pair(false);
    // Fifty programs behind one address ask to connect within one second, each asking again
    // once, and a browser scan from there pings five times.
    for (int attempt = 0; attempt < 2; ++attempt)
        for (uint16_t i = 0; i < 50; ++i)
            pair.datagramToServer(at("127.0.0.4", static_cast<uint16_t>(50000 + i)), connectRequest(i));
    for (int i = 0; i < 5; ++i)
        pair.datagramToServer(at("127.0.0.4", 60000), offlinePing());
    for (uint16_t i = 0; i < 50; ++i) {
        const std::vector<Bytes> answers = pair.takeServerDatagramsTo(at("127.0.0.4", static_cast<uint16_t>(50000 + i)));
        ASSERT_EQ(answers.size(), 2u) << "client " << i;
        for (const Bytes& a : answers)
            EXPECT_EQ(a.size(), pwnet::kCookieBytes) << "client " << i;
    }
    EXPECT_EQ(pair.takeServerDatagramsTo(at("127.0.0.4", 60000)).size(), 5u);
}

TEST(ReplyCapLogic, PingsBeyondTheWaitingCapAreAnsweredButNotQueued) {
    CorePair pair(false);
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    // Three addresses, each well inside its reply cap.
    const SystemAddress senders[] = {at("127.0.0.2"), at("127.0.0.3"), at("127.0.0.4")};
    constexpr unsigned kEach = 150;
    static_assert(3 * kEach > pwnet::kMaxWaitingUnconnected && kEach < pwnet::ReplyLimiter::kPerAddressPerSecond);
    for (const SystemAddress& s : senders)
        for (unsigned i = 0; i < kEach; ++i)
            pair.datagramToServer(s, offlinePing());
    for (const SystemAddress& s : senders)
        EXPECT_EQ(pair.takeServerDatagramsTo(s).size(), kEach);
    EXPECT_EQ(countOf(pair.takeDelivered(pair.server), ID_PING), pwnet::kMaxWaitingUnconnected);
    EXPECT_EQ(pair.server.intake.unconnectedDropped, 3 * kEach - pwnet::kMaxWaitingUnconnected);
}

TEST(FloodLogic, ThousandUnprovenAddressesAllocateNothingAndARealClientGetsThrough) {
    CorePair pair(true);
    std::vector<SystemAddress> sources;
    for (int i = 0; i < 1000; ++i)
        sources.push_back(at(("127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)).c_str()));
    std::mt19937 rng(5);
    size_t cookies = 0, toEnet = 0, other = 0;
    // Five rounds over the thousand addresses, each a request and a connect with a guessed
    // cookie; the flood never answers a cookie. The real client connects after the first round
    // and talks during the rest.
    for (int round = 0; round < 5; ++round) {
        if (round == 1) {
            ASSERT_TRUE(pair.connect());
        }
        for (const SystemAddress& s : sources) {
            pair.datagramToServer(s, connectRequest(rng()));
            toEnet += pair.datagramToServer(s, enetConnect(rng())) == pwnet::Gate::ToEnet;
        }
        for (const CorePair::Datagram& d : pair.serverDatagrams) {
            if (d.to == pair.clientAddress)
                continue;
            if (d.bytes.size() == pwnet::kCookieBytes && d.bytes[4] == pwnet::kOfflineCookie)
                ++cookies;
            else
                ++other;
        }
        pair.serverDatagrams.clear();
        if (round >= 1) {
            const uint8_t message[] = {ID_USER_PACKET_ENUM, static_cast<uint8_t>(round)};
            ASSERT_TRUE(pwnet::sendMessage(pair.client, message, sizeof message, pwnet::kSendReliable, 0,
                                           pair.serverAddress, false));
            pwnet::beginFlush(pair.client);
            pair.pump();
        }
    }
    EXPECT_EQ(toEnet, 0u) << "a guessed cookie reached ENet, which would give it a peer";
    EXPECT_EQ(other, 0u) << "something other than a cookie went to a flood address";
    // All 5,000 requests fall into one second of the clock: the total cap answers, less the one
    // reply the real client had.
    EXPECT_EQ(cookies, pwnet::ReplyLimiter::kTotalPerSecond - 1);
    // Nothing of the flood is kept: one connection on one link, and only the real client's
    // packets wait.
    EXPECT_EQ(pair.server.connections.size(), 1u);
    EXPECT_EQ(std::count_if(pair.server.links.begin(), pair.server.links.end(),
                            [](const pwnet::Connection* c) { return c != nullptr; }),
              1);
    for (const auto& w : pair.server.intake.waiting)
        EXPECT_EQ(w->address, pair.clientAddress);
    ASSERT_NE(pair.serverConnection(), nullptr);
    EXPECT_EQ(pair.serverConnection()->state, pwnet::ConnState::Connected);
    EXPECT_EQ(countOf(pair.takeDelivered(pair.server), ID_USER_PACKET_ENUM), 4u);
}

TEST(BanLogic, BannedAddressIsRefusedWhileConnectedOnesStay) {
    CorePair pair(false, at("127.0.0.6", 40002));
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    ASSERT_TRUE(pair.server.offline.bans.add("127.0.0.5", 0, pair.now.ms));
    ASSERT_TRUE(pair.server.offline.bans.add("127.0.*.6", 0, pair.now.ms));
    EXPECT_TRUE(pair.server.offline.bans.matchesText("127.0.9.6", pair.now.ms));
    EXPECT_FALSE(pair.server.offline.bans.matchesText("127.0.0.7", pair.now.ms));

    // Programs at a banned and at another address ask to connect; each hears the server's answer.
    struct Asker {
        SystemAddress address;
        unsigned char told;
    };
    for (const Asker& a : {Asker{at("127.0.0.5", 40003), ID_CONNECTION_BANNED}, Asker{at("127.0.0.7", 40004), 0}}) {
        pwnet::TransportCore asker;
        pwnet::initCore(asker, 1, 9, a.address);
        ASSERT_TRUE(pwnet::openConnection(asker, pair.now, pair.serverAddress, nullptr, 0));
        pwnet::runTimers(asker, pair.now);
        for (const pwnet::Action& x : asker.out.actions)
            if (x.kind == pwnet::Action::kDatagram)
                pair.datagramToServer(a.address, Bytes(asker.out.data(x), asker.out.data(x) + x.length));
        asker.out.clear();
        const std::vector<Bytes> answers = pair.takeServerDatagramsTo(a.address);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].size(), a.told ? pwnet::kRefusedBytes : pwnet::kCookieBytes);
        pwnet::onDatagram(asker, pair.now, pair.serverAddress.binaryAddress, pair.serverAddress.port,
                          answers[0].data(), answers[0].size());
        std::vector<Bytes> heard;
        while (Packet* p = pwnet::takeWaiting(asker)) {
            heard.emplace_back(p->data, p->data + p->length);
            std::free(p);
        }
        if (a.told) {
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0], Bytes{a.told});
        } else {
            EXPECT_TRUE(heard.empty());
        }
    }
    // The connection made before the bans stays, and is heard.
    ASSERT_NE(pair.serverConnection(), nullptr);
    const uint8_t hello[] = {ID_USER_PACKET_ENUM, 'h'};
    ASSERT_TRUE(pwnet::sendMessage(pair.client, hello, sizeof hello, pwnet::kSendReliable, 0, pair.serverAddress, false));
    pwnet::beginFlush(pair.client);
    pair.pump();
    const std::vector<Bytes> got = pair.takeDelivered(pair.server);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes(hello, hello + sizeof hello));
}
