// Over a real socket: no reply to a datagram outside connections is larger than the datagram.
// The reply caps, floods and bans are tested on the logic's clock (caps_and_bans_test.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "net/rak_peer.h"
#include "net/wire.h"
#include "tests/net/net_test_util.h"
#include "tests/support/offline_datagrams.h"
#include "tests/net/raw_socket.h"

using namespace nettest;
using support::connectRequest;
using support::enetConnect;
using support::offlinePing;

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
        {"ping", open.get(), offlinePing(), 9},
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
