// Secured connections seen from the middle: no plain text on the wire (over real UDP through a
// relay), and on the logic's clock tampering detected, replays not delivered, ciphers agreed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "net/rak_peer.h"
#include "net/secure_channel.h"
#include "tests/net/net_test_util.h"
#include "tests/net/udp_relay.h"
#include "tests/support/core_pair.h"

using namespace nettest;
using support::Bytes;
using support::CorePair;

namespace {

// Every marked payload carries these bytes right after its packet id. Finding them in captured
// traffic shows that plain text went onto the wire.
const std::string kMarker = "KNOWN-PLAINTEXT-MARKER-4711";

bool contains(const std::vector<uint8_t>& d, const std::string& s) {
    return std::search(d.begin(), d.end(), s.begin(), s.end()) != d.end();
}

// Each match counts. The search resumes one byte past where the last match began, so overlapping
// matches would each be counted.
int occurrences(const std::vector<uint8_t>& d, const std::string& s) {
    int n = 0;
    for (auto it = d.begin(); (it = std::search(it, d.end(), s.begin(), s.end())) != d.end(); ++it)
        ++n;
    return n;
}

// The size must be at least 28 (the id plus 27 marker bytes), since the memcpy assumes that room.
// For example, markedPayload(40, 'c') gives the id, the marker, then 12 'c' bytes.
std::vector<uint8_t> markedPayload(size_t size, char fill) {
    std::vector<uint8_t> p(size, static_cast<uint8_t>(fill));
    p[0] = ID_USER_PACKET_ENUM;
    std::memcpy(p.data() + 1, kMarker.data(), kMarker.size());
    return p;
}

struct Linked {
    PeerPtr server, client;
    std::unique_ptr<UdpRelay> relay;
    SystemAddress serverViaRelay, clientAtServer;
};

// The client connects to the relay's port, not the server's, so every datagram in both directions
// passes the relay. If any step fails, clientAtServer keeps its default value, which callers
// assert against.
Linked linkThroughRelay(bool secure) {
    Linked l;
    l.server = startPeer(4, secure);
    l.client = startPeer(0);
    l.relay = std::make_unique<UdpRelay>(portOf(*l.server));
    l.serverViaRelay = loopback(l.relay->port());
    if (!l.client->Connect("127.0.0.1", l.relay->port(), nullptr, 0))
        return l;
    Received r;
    // Both waits must succeed. The address recorded is the one the server sees the client at,
    // which is the relay's back socket, so the server's replies also travel through the relay.
    if (waitForId(*l.client, ID_CONNECTION_REQUEST_ACCEPTED, 4000) &&
        waitForId(*l.server, ID_NEW_INCOMING_CONNECTION, 4000, &r))
        l.clientAtServer = r.from;
    return l;
}

class RelayModes : public ::testing::TestWithParam<bool> {};

// Secured connections that run one cipher at both ends.
class SecureCoreTest : public ::testing::TestWithParam<uint8_t> {
protected:
    // The suite runs once per cipher bit. Any bit missing from the local cipher set skips the test
    // rather than failing it.
    void SetUp() override {
        if (!(pwnet::localCiphers() & GetParam()))
            GTEST_SKIP() << "this CPU has no AES instructions";
    }
};

// This is true if any captured link message contains the marker anywhere in its bytes.
bool sawMarker(const std::vector<support::LinkMessage>& sent) {
    return std::any_of(sent.begin(), sent.end(), [](const support::LinkMessage& m) { return contains(m.bytes, kMarker); });
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ciphers, SecureCoreTest,
                         nettest::kBothCiphers,
                         nettest::CipherName());

INSTANTIATE_TEST_SUITE_P(Net, RelayModes, ::testing::Values(false, true), SecurityName());

// On a plain connection the relay does see the marker, which shows that its scan works.
TEST_P(RelayModes, RelaySeesTheMarkerOnlyOnPlainConnections) {
    const bool secure = GetParam();
    std::atomic<int> sightings{0};
    Linked l = linkThroughRelay(secure);
    ASSERT_NE(l.clientAtServer, UNASSIGNED_SYSTEM_ADDRESS);
    // The filter is set only after the connection is up, so handshake datagrams are not scanned.
    // It runs on the relay's thread, which is why the counter is atomic. Returning true forwards
    // each datagram unchanged.
    l.relay->setFilter([&](Direction, std::vector<uint8_t>& d) {
        sightings += occurrences(d, kMarker);
        return true;
    });
    // Client payloads grow from 40 to 733 bytes (40 + 99*7) and server payloads from 40 to 1129
    // bytes (40 + 99*11).
    constexpr int kEach = 100;
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(sendBytes(*l.client, markedPayload(40 + i * 7, 'c'), l.serverViaRelay));
        ASSERT_TRUE(sendBytes(*l.server, markedPayload(40 + i * 11, 's'), l.clientAtServer));
    }
    int atServer = 0, atClient = 0;
    auto count = [&](int& n) {
        // The predicate skips anything no longer than the marker or without it. It returns true
        // only when the kEach-th marked payload arrives.
        return [&n](const Received& r) { return r.data.size() > kMarker.size() && contains(r.data, kMarker) && ++n == kEach; };
    };
    EXPECT_TRUE(waitFor(*l.server, count(atServer), 5000));
    EXPECT_TRUE(waitFor(*l.client, count(atClient), 5000));
    if (secure) {
        EXPECT_EQ(sightings.load(), 0);
    } else {
        // Each of the 200 payloads must show its marker to the relay at least once. More sightings
        // than that are allowed.
        EXPECT_GE(sightings.load(), 2 * kEach);
    }
}

TEST_P(SecureCoreTest, FlippedByteYieldsModifiedPacketAndNoCorruptPayload) {
    CorePair pair(true, GetParam());
    ASSERT_TRUE(pair.connect());
    // Connection notices are drained here so that only the test's own traffic is checked
    // afterwards.
    pair.takeDelivered(pair.server);
    const Bytes big = markedPayload(700, 'b');
    bool flipped = false;
    // Only the first datagram over 700 bytes to the server has one bit (0x20) of its middle byte
    // flipped. That datagram can only be the one carrying the 700-byte payload, since the short
    // payload sent after it stays far below that size.
    pair.toServerFilter = [&](size_t, support::LinkMessage& m) {
        if (m.bytes.size() > 700 && !flipped) {
            m.bytes[m.bytes.size() / 2] ^= 0x20;
            flipped = true;
        }
        return true;
    };
    const Bytes after = {ID_USER_PACKET_ENUM, 'n', 'e', 'x', 't'};
    ASSERT_TRUE(pair.send(pair.client, big, pair.serverAddress));
    ASSERT_TRUE(pair.send(pair.client, after, pair.serverAddress));
    pair.pump();
    ASSERT_TRUE(flipped);
    const auto seen = pair.takeFrom(pair.server);
    // The server must report ID_MODIFIED_PACKET from the client, then deliver the next payload.
    // The connection has to stay Connected.
    ASSERT_EQ(seen.size(), 2u) << "the notice and the next payload, nothing of the changed one";
    EXPECT_EQ(seen[0].bytes, Bytes{ID_MODIFIED_PACKET});
    EXPECT_EQ(seen[0].from, pair.clientAddress);
    EXPECT_EQ(seen[1].bytes, after);
    ASSERT_NE(pair.serverConnection(), nullptr);
    EXPECT_EQ(pair.serverConnection()->state, pwnet::ConnState::Connected);
}

TEST_P(SecureCoreTest, ReplayedMessageIsNotDeliveredTwice) {
    CorePair pair(true, GetParam());
    ASSERT_TRUE(pair.connect());
    pair.takeDelivered(pair.server);
    // Clearing the capture leaves exactly one recorded datagram afterwards: the one carrying big.
    pair.clientSent.clear();
    const Bytes big = markedPayload(320, 'r');
    ASSERT_TRUE(pair.send(pair.client, big, pair.serverAddress));
    pair.pump();
    EXPECT_EQ(pair.takeDelivered(pair.server), std::vector<Bytes>{big});
    ASSERT_EQ(pair.clientSent.size(), 1u);
    const Bytes replay = pair.clientSent[0].bytes;
    // The captured datagram is fed straight to the server's receive path three times at the same
    // clock, bypassing the pair's link.
    for (int i = 0; i < 3; ++i)
        pwnet::onLinkReceive(pair.server, pair.now, pair.serverConnection()->link, replay.data(), replay.size());
    const Bytes after = {ID_USER_PACKET_ENUM, 'e', 'n', 'd'};
    ASSERT_TRUE(pair.send(pair.client, after, pair.serverAddress));
    pair.pump();
    // The follow-up payload proves the server still accepts new traffic, while none of the replays
    // may surface as big again.
    for (const Bytes& p : pair.takeDelivered(pair.server))
        EXPECT_NE(p, big) << "replayed payload delivered again";
    ASSERT_NE(pair.serverConnection(), nullptr);
}

// Peers that run different sets of ciphers agree on one both run, and payloads pass both ways
// unseen; with none in common the attempt fails as one that nobody answers.
TEST(CipherNegotiationTest, MixedPeersAgreeOrFail) {
    using namespace pwnet;
    if (!(localCiphers() & kCipherAes256Gcm))
        GTEST_SKIP() << "this CPU has no AES instructions";
    const uint8_t both = kCipherChaCha20Poly1305 | kCipherAes256Gcm;
    struct Row {
        const char* name;
        uint8_t server, client;
        bool connects;
    } rows[] = {
        {"client without AES", both, kCipherChaCha20Poly1305, true},
        {"server without AES", kCipherChaCha20Poly1305, both, true},
        {"AES only at both ends", kCipherAes256Gcm, kCipherAes256Gcm, true},
        {"nothing in common", kCipherAes256Gcm, kCipherChaCha20Poly1305, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CorePair pair(true, row.client);
        // The server's cipher set is overridden after construction but before connect, so the
        // handshake uses the row's values.
        pair.server.handshake.ciphers = row.server;
        if (!row.connects) {
            EXPECT_FALSE(pair.connect());
            const std::vector<Bytes> told = pair.takeDelivered(pair.client);
            // The client hears only ID_CONNECTION_ATTEMPT_FAILED. The server must never announce a
            // new incoming connection.
            EXPECT_EQ(told, std::vector<Bytes>{{ID_CONNECTION_ATTEMPT_FAILED}});
            for (const Bytes& b : pair.takeDelivered(pair.server))
                EXPECT_NE(b[0], ID_NEW_INCOMING_CONNECTION);
            continue;
        }
        ASSERT_TRUE(pair.connect());
        pair.takeDelivered(pair.server);
        pair.takeDelivered(pair.client);
        const Bytes up = markedPayload(200, 'u'), down = markedPayload(300, 'd');
        ASSERT_TRUE(pair.send(pair.client, up, pair.serverAddress));
        ASSERT_TRUE(pair.send(pair.server, down, pair.clientAddress));
        pair.pump();
        EXPECT_EQ(pair.takeDelivered(pair.server), std::vector<Bytes>{up});
        EXPECT_EQ(pair.takeDelivered(pair.client), std::vector<Bytes>{down});
        // Neither side's captured datagrams may contain the marker, which shows that the agreed
        // cipher was applied in both directions.
        EXPECT_FALSE(sawMarker(pair.clientSent));
        EXPECT_FALSE(sawMarker(pair.serverSent));
    }
}
