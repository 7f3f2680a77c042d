// Over a real socket: no reply to a datagram outside connections is larger than the datagram.
// The reply caps, floods and bans are tested on the logic's clock (caps_and_bans_test.cpp).
#include <gtest/gtest.h>

#include <cstring>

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
