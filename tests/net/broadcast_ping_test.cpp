// The broadcast ping inside a private network namespace: Linux only, so in a program of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/rak_peer.h"
#include "tests/net/net_test_util.h"
#include "tests/support/private_network.h"

using namespace nettest;

namespace {

// Runs in a child inside a fresh network namespace: pongs for pings to the broadcast addresses.
// Exit 0: all answered; 78: only 255.255.255.255 could not be set up.
int broadcastPingChild() {
    auto server = startPeer(4, false, "");
    auto client = startPeer(0, false, "");
    if (!server || !client)
        return 2;
    const unsigned short port = portOf(*server);
    client->Ping("127.255.255.255", port, true);
    if (!waitForId(*client, ID_PONG, 2000) || !waitForId(*server, ID_PING, 2000))
        return 3;
    // 255.255.255.255 needs a route: a veth pair with a default route, all inside this namespace.
    if (std::system("ip link add pwv0 type veth peer name pwv1 >/dev/null 2>&1 && "
                    "ip addr add 10.213.0.1/24 dev pwv0 && ip link set pwv0 up && ip link set pwv1 up && "
                    "ip route add default dev pwv0") != 0)
        return 78;
    client->Ping("255.255.255.255", port, true);
    Received pong;
    if (!waitForId(*client, ID_PONG, 2000, &pong))
        return 4;
    return 0;
}

}  // namespace

TEST(OfflinePingTest, BroadcastPingInsideAPrivateNetworkNamespace) {
    const int code = support::inPrivateNetwork(broadcastPingChild);
    ASSERT_GE(code, 0) << "child ended by signal";
    if (code == support::noPrivateNetwork)
        GTEST_SKIP() << "cannot create a network namespace here (needs Linux, root and unshare)";
    if (code == 78)
        GTEST_SKIP() << "127.255.255.255 answered; no veth interface for 255.255.255.255 in this namespace";
    EXPECT_EQ(code, 0) << "1 setup, 2 start, 3 no pong to 127.255.255.255, 4 no pong to 255.255.255.255";
}
