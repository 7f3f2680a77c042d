// The broadcast search, run inside a network namespace that the test creates, so no packet
// leaves for the host's network.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "client/manager_core.h"
#include "client/tidelink.h"
#include "test_server.h"
#include "tests/support/private_network.h"

namespace {

// In the private network: a veth pair whose one end carries the default route, so a send to
// 255.255.255.255 is possible and comes back to local listeners.
bool addBroadcastRoute() {
    // The ip commands are chained with &&, so the first failure, such as missing rights, stops the
    // chain and yields false.
    return std::system("ip link add lan0 type veth peer name lan1 && "
                       "ip addr add 10.77.0.1/24 dev lan0 && ip link set lan1 up && ip link set lan0 up && "
                       "ip route add default dev lan0") == 0;
}

// Two raw peers listen, one on the search port and one just above it; the return codes mean 0
// success, 2 a peer did not start, 3 the search port's peer was never reached, 4 the other peer
// was reached.
int searchInChild() {
    RakPeerInterface* listening = RakNetworkFactory::GetRakPeerInterface();
    RakPeerInterface* elsewhere = RakNetworkFactory::GetRakPeerInterface();
    SocketDescriptor searchPort(lanSearchPort, "");
    SocketDescriptor otherPort(lanSearchPort + 1, "");
    if (!listening->Startup(4, 5, &searchPort, 1) || !elsewhere->Startup(4, 5, &otherPort, 1)) return 2;
    listening->SetMaximumIncomingConnections(4);
    elsewhere->SetMaximumIncomingConnections(4);

    int pingsElsewhere = 0;
    // Set once the peer on the search port sees an incoming connection from the client's search.
    bool connected = false;
    {
        RAROREzovedodidAdizora client;
        client.openConnection();
        client.scanServers();
        waitFor([&] { return connected; },
                [&] {
                    client.update(0.0f);
                    // The client is updated before both peers are drained on each step, so its
                    // broadcast can reach them and they can answer.
                    while (Packet* p = listening->Receive()) {
                        connected |= p->data[0] == ID_NEW_INCOMING_CONNECTION;
                        listening->DeallocatePacket(p);
                    }
                    while (Packet* p = elsewhere->Receive()) {
                        // Any ping or connection seen by the peer on the other port counts against
                        // the search.
                        pingsElsewhere += p->data[0] == ID_PING || p->data[0] == ID_NEW_INCOMING_CONNECTION;
                        elsewhere->DeallocatePacket(p);
                    }
                });
        char line[511];
        bool pong = false;
        while (client.getMessage(line)) pong |= std::string(line) == "MP: Got a pong";
        if (!pong) connected = false;
    }
    // The client is destroyed with the block above before the peers shut down and are destroyed.
    listening->Shutdown(100);
    elsewhere->Shutdown(100);
    RakNetworkFactory::DestroyRakPeerInterface(listening);
    RakNetworkFactory::DestroyRakPeerInterface(elsewhere);
    if (!connected) return 3;
    return pingsElsewhere == 0 ? 0 : 4;
}

TEST(LanSearch, FindsServerOnSearchPortOnly) {
    // The lambda runs inside the private network, and its return value becomes the status checked
    // below.
    const int status = support::inPrivateNetwork(
        [] { return addBroadcastRoute() ? searchInChild() : support::noPrivateNetwork; });
    // A negative status means the child ended by a signal, not by returning a code.
    ASSERT_GE(status, 0) << "child ended by signal";
    if (status == support::noPrivateNetwork)
        GTEST_SKIP() << "no private network namespace with a veth pair here (needs Linux and root)";
    EXPECT_NE(status, 2) << "peers did not start";
    EXPECT_NE(status, 3) << "the server on the search port was not found";
    EXPECT_NE(status, 4) << "a server on another port answered the search";
    EXPECT_EQ(status, 0);
}

}  // namespace
