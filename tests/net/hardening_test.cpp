// No reply to a datagram outside connections is larger than the datagram, and only well-formed
// requests are answered, on the logic's clock. The reply caps, floods and bans are in
// caps_and_bans_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "net/transport_core.h"
#include "net/wire.h"
#include "tests/support/core_pair.h"
#include "tests/support/offline_datagrams.h"

using support::Bytes;
using support::CorePair;

TEST(ReplySizeTest, NoUnconnectedReplyIsLargerThanItsRequest) {
    // The server states: open, banning the sender's address, and with no free incoming slots.
    enum Server { kOpen, kBanning, kFull };
    struct Kind {
        const char* name;
        Server server;
        Bytes request;
        // Zero means this request is never answered, at any size.
        size_t expectedReply;  // for the request at its own size
    };
    const Kind kinds[] = {
        {"ping", kOpen, support::offlinePing(), pwnet::kPongBytes},
        {"connect request", kOpen, support::connectRequest(1), pwnet::kCookieBytes},
        {"banned", kBanning, support::connectRequest(2), pwnet::kRefusedBytes},
        {"full", kFull, support::connectRequest(3), pwnet::kRefusedBytes},
        {"enet connect", kOpen, support::enetConnect(0), 0},
    };
    // Each request is cut to, or padded up to, every one of these sizes; only the request's own
    // size counts as well-formed.
    const size_t sizes[] = {1, 4, 5, 8, 9, 10, 12, 13, 15, 16, 17, 31, 32, 33, 48, 60, 100, 1400};
    for (const Kind& k : kinds) {
        // A fresh pair for each kind, so one kind's ban or zero slot limit does not reach the
        // next.
        CorePair pair(false);
        const SystemAddress sender = pair.clientAddress;  // 127.0.0.1
        if (k.server == kBanning) {
            ASSERT_TRUE(pair.server.offline.bans.add("127.0.0.1", 0, pair.now.ms));
        }
        if (k.server == kFull)
            pair.server.maxIncoming = 0;
        for (size_t n : sizes) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(n) + " bytes");
            Bytes request = k.request;
            // resize cuts a longer request, or pads a shorter one with zero bytes.
            request.resize(n, 0);
            pair.datagramToServer(sender, request);
            const std::vector<Bytes> replies = pair.takeServerDatagramsTo(sender);
            // For example, "enet connect" has expectedReply 0, so it takes the else branch at
            // every size.
            if (n == k.request.size() && k.expectedReply) {
                ASSERT_EQ(replies.size(), 1u);
                EXPECT_EQ(replies[0].size(), k.expectedReply);
                EXPECT_LE(replies[0].size(), n);
            } else {
                EXPECT_TRUE(replies.empty()) << "a malformed request was answered";
            }
        }
        // The sender's replies were taken each round, so anything still queued went to another
        // address.
        EXPECT_TRUE(pair.serverDatagrams.empty()) << "a reply went elsewhere";
    }
}
