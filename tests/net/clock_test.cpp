// Time stamps between peers whose clocks differ: the remote runs in a child process whose tick
// count is shifted through the clock hook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "net/rak_peer.h"
#include "platform/clock.h"
#include "tests/net/child_process.h"
#include "tests/net/net_test_util.h"

using namespace nettest;

namespace {

int32_t shiftMs = 0;

uint32_t shiftedTicks() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) + static_cast<uint32_t>(shiftMs));
}

std::vector<uint8_t> stamped(char tag) {
    std::vector<uint8_t> d(6);
    d[0] = ID_TIMESTAMP;
    RakNetTime now = RakNet::GetTime();
    std::memcpy(d.data() + 1, &now, 4);
    d[5] = static_cast<uint8_t>(tag);
    return d;
}

int32_t stampError(const Received& r) {
    RakNetTime stamp;
    std::memcpy(&stamp, r.data.data() + 1, 4);
    return static_cast<int32_t>(RakNet::GetTime() - stamp);
}

// The stamp's error: the transit plus the offset estimate's error, which grows with the round
// trips the estimate was taken from. 25 ms on a quiet link, plus the link's round trip (and its
// variance) on a busy machine; a shift of 10 s left untranslated is far outside either.
int32_t tolerance(RakPeerInterface& peer, const SystemAddress& remote) {
    const RakNetStatistics* link = peer.GetStatistics(remote);
    return 25 + (link ? static_cast<int32_t>(link->roundTripTime + link->roundTripTimeVariance) : 0);
}

// The child: a client with a shifted clock. Exit 0 when the server's stamp arrived in its clock.
int shiftedClient(unsigned short serverPort, int32_t shift) {
    shiftMs = shift;
    platform::setTickSource(&shiftedTicks);
    auto client = startPeer(0);
    if (!client)
        return 2;
    client->SetOccasionalPing(true);
    if (!client->Connect("127.0.0.1", serverPort, nullptr, 0) ||
        !waitForId(*client, ID_CONNECTION_REQUEST_ACCEPTED, 4000))
        return 3;
    const SystemAddress server = loopback(serverPort);
    // Let the first pings settle, then stamp.
    for (int i = 0; i < 100 && client->GetAveragePing(server) < 0; ++i)
        platform::sleepMs(5);
    auto mine = stamped('c');
    if (!client->Send(reinterpret_cast<const char*>(mine.data()), 6, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false))
        return 4;
    Received r;
    if (!waitFor(*client, [&](const Received& x) { r = x; return x.data.size() == 6 && x.data[0] == ID_TIMESTAMP; }, 4000))
        return 5;
    const int32_t error = stampError(r);
    const int32_t limit = tolerance(*client, server);
    client->Shutdown(100);
    return std::abs(error) <= limit ? 0 : 6;
}

class ShiftedClock : public ::testing::TestWithParam<int32_t> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Net, ShiftedClock, ::testing::Values(10000, -10000),
                         [](const auto& info) { return info.param > 0 ? "Ahead" : "Behind"; });

TEST_P(ShiftedClock, StampedPayloadArrivesInTheReceiversClock) {
    const int32_t shift = GetParam();
    ChildProcess child([shift](unsigned short port) { return shiftedClient(port, shift); });
    ASSERT_TRUE(child.started());
    auto server = startPeer(4, true);
    ASSERT_TRUE(server);
    server->SetOccasionalPing(true);
    child.tellPort(portOf(*server));
    Received r;
    // The child's own start-up counts too (seconds under an emulator).
    bool got = waitFor(*server, [&](const Received& x) { r = x; return x.data.size() == 6 && x.data[0] == ID_TIMESTAMP; },
                       15000);
    if (got) {
        const int32_t error = stampError(r);
        EXPECT_LE(std::abs(error), tolerance(*server, r.from)) << "stamp error " << error << " ms";
        auto mine = stamped('s');
        EXPECT_TRUE(server->Send(reinterpret_cast<const char*>(mine.data()), 6, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                 r.from, false));
    }
    const int status = child.wait();
    ASSERT_TRUE(got) << "no stamped payload from the shifted client";
    EXPECT_EQ(status, 0) << "2 start, 3 connect, 4 send, 5 no stamp, 6 stamp off in the client's clock";
}
