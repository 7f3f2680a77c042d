// Over a real socket: unconnected replies are never larger than their requests, and the reply
// caps leave room for fifty clients and a server browser on one address. The caps themselves,
// floods and bans are tested on the logic's clock (caps_and_bans_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "net/rak_peer.h"
#include "net/wire.h"
#include "tests/net/net_test_util.h"
#include "tests/net/raw_socket.h"

using namespace nettest;

namespace {

const std::vector<uint8_t> kMagic = {0xFF, 0xFF, 'P', 'W'};

std::vector<uint8_t> ping() {
    std::vector<uint8_t> d = kMagic;
    d.push_back(1);
    d.resize(16, 0);
    return d;
}

std::vector<uint8_t> connectRequest(uint32_t nonce) {
    std::vector<uint8_t> d = kMagic;
    d.push_back(3);
    d.push_back(pwnet::kProtocolVersion);
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<uint8_t>(nonce >> (8 * i)));
    d.resize(32, 0);
    return d;
}

// An ENet CONNECT as a client without a valid cookie would send it.
std::vector<uint8_t> enetConnect(uint32_t cookie) {
    std::vector<uint8_t> d = {0x8F, 0xFF, 0x00, 0x10,   // peer id 0xFFF with sent time
                              0x82, 0xFF, 0x00, 0x01,   // CONNECT needing acknowledgement
                              0x00, 0x00, 0xFF, 0xFF};  // outgoing peer id, session ids
    auto put32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(1400);    // mtu
    put32(32768);   // window
    put32(8);       // channels
    put32(0);
    put32(0);
    put32(5000);
    put32(2);
    put32(2);
    put32(0x12345678);  // connect id
    put32(cookie);
    return d;
}

// Waits until the next whole second of the monotonic clock has just begun, so a short burst
// falls into one second of the reply caps.
void alignToSecond() {
    for (;;) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count() %
                  1000;
        if (ms < 50)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 - ms));
    }
}

}  // namespace

TEST(ReplySizeTest, NoUnconnectedReplyIsLargerThanItsRequest) {
    auto open = startPeer(4);
    auto banning = startPeer(4);
    auto full = startPeer(0);
    ASSERT_TRUE(open && banning && full);
    banning->AddToBanList("127.0.0.1");
    struct Kind {
        const char* name;
        RakPeerInterface* server;
        std::vector<uint8_t> request;
        size_t expectedReply;  // for the request at its own size
    };
    const std::vector<Kind> kinds = {
        {"ping", open.get(), ping(), 9},
        {"connect request", open.get(), connectRequest(1), 13},
        {"banned", banning.get(), connectRequest(2), 10},
        {"full", full.get(), connectRequest(3), 10},
        {"enet connect", open.get(), enetConnect(0), 0},
    };
    const size_t sizes[] = {1, 4, 5, 8, 9, 10, 12, 13, 15, 16, 17, 31, 32, 33, 48, 60, 100, 1400};
    RawSocket raw;
    for (const Kind& k : kinds) {
        for (size_t n : sizes) {
            auto request = k.request;
            request.resize(n, 0);
            raw.send(portOf(*k.server), request);
            auto reply = raw.receive(n == k.request.size() && k.expectedReply ? 2000 : 25);
            EXPECT_LE(reply.size(), n) << k.name << " request of " << n << " bytes";
            if (n == k.request.size())
                EXPECT_EQ(reply.size(), k.expectedReply) << k.name;
            else
                EXPECT_TRUE(reply.empty()) << k.name << " answered a malformed request of " << n << " bytes";
        }
    }
}

TEST(ReplyCapTest, FiftyClientsAndAServerBrowserOnOneAddressNeverHitTheCaps) {
    auto server = startPeer(64, true, "127.0.0.1", 0, 64);
    ASSERT_TRUE(server);
    const unsigned short port = portOf(*server);
    std::vector<PeerPtr> bots;
    for (int i = 0; i < 50; ++i) {
        bots.push_back(startPeer(0, false, "127.0.0.4"));
        ASSERT_TRUE(bots.back());
    }
    alignToSecond();
    for (auto& b : bots)
        ASSERT_TRUE(b->Connect("127.0.0.1", port, nullptr, 0));
    for (int i = 0; i < 5; ++i)
        bots[i]->Ping("127.0.0.1", port, false);  // a browser scan from the same address
    int accepted = 0, pongs = 0;
    for (auto& b : bots) {
        std::vector<Received> seen;
        waitFor(*b, [](const Received& r) { return r.data[0] == ID_CONNECTION_REQUEST_ACCEPTED; }, 6000, &seen);
        for (auto& r : seen) {
            accepted += r.data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
            pongs += r.data[0] == ID_PONG;
        }
    }
    for (int i = 0; i < 5; ++i)
        if (waitForId(*bots[i], ID_PONG, pongs >= 5 ? 1 : 500))
            ++pongs;
    EXPECT_EQ(accepted, 50);
    EXPECT_EQ(pongs, 5);
}
