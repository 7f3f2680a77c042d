// The transport's intake on a connected, secured connection. The first input byte chooses:
//   0: the rest as a message from the connection before decryption (as ENet hands it up);
//   1: the rest sealed with the connecting side's keys, so the server decrypts it and takes in
//      the plain bytes (a data message or a batch of them delivers its payloads);
//   2: as 1, the same sealed message arriving twice;
//   3: the rest as the connecting side's hello on a new connection.
// Its top bit chooses the cipher of the connection: set, ChaCha20-Poly1305; clear, the one a
// client of this machine would choose (AES-256-GCM where the CPU has AES instructions).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <arpa/inet.h>

#include <memory>

#include "net/message_identifiers.h"
#include "net/rak_peer.h"
#include "net/secure_channel.h"
#include "net/transport_core.h"
#include "net/wire.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/core_pair.h"

namespace {

// A server and a client core with a made, secured connection, made again whenever the chosen
// cipher changes or an input ended it.
support::CorePair& connectedPair(uint8_t clientCiphers) {
    static std::unique_ptr<support::CorePair> pair;
    static uint8_t ciphers = 0;
    if (!pair || ciphers != clientCiphers || !pair->serverConnection()) {
        pair = std::make_unique<support::CorePair>(true, clientCiphers);
        ciphers = clientCiphers;
        FUZZ_CHECK(pair->connect());
        pair->takeDelivered(pair->server);
    }
    return *pair;
}

struct Delivered {
    uint8_t id;
    support::Bytes bytes;
};

std::vector<Delivered> takeDelivered(support::CorePair& pair) {
    pair.server.out.clear();
    std::vector<Delivered> out;
    for (auto& packet : pair.takeDelivered(pair.server))
        out.push_back({packet[0], std::move(packet)});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] & 3;
    support::CorePair& pair =
        connectedPair(data[0] & 0x80 ? pwnet::kCipherChaCha20Poly1305 : pwnet::localCiphers());
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (mode) {
    case 0: {
        pwnet::onLinkReceive(pair.server, pair.now, support::CorePair::kLink, rest, n);
        // Nothing but a forgery notice comes out of bytes that were not sealed with the keys.
        for (const auto& packet : takeDelivered(pair))
            FUZZ_CHECK(packet.id == ID_MODIFIED_PACKET);
        break;
    }
    case 1:
    case 2: {
        // Sealed by the connecting side's channel as its frames are: the whole input is the
        // inner message.
        std::vector<uint8_t> frame(1 + pwnet::kSealOverhead + n);
        frame[0] = pwnet::kFrameSealed;
        FUZZ_CHECK(pair.clientConnection()->channel.seal(frame.data(), 1, rest, n, frame.data() + 1));
        for (int i = 0; i < mode && pair.serverConnection(); ++i)
            pwnet::onLinkReceive(pair.server, pair.now, support::CorePair::kLink, frame.data(), frame.size());
        const auto delivered = takeDelivered(pair);
        // The payloads that the message holds: a data message holds one; a batch holds its
        // entries up to the first that is empty or runs past the end. Those led by a transport
        // identifier other than the time stamp are dropped.
        std::vector<std::pair<const uint8_t*, size_t>> payloads;
        auto hold = [&](const uint8_t* p, size_t len) {
            if (p[0] >= ID_USER_PACKET_ENUM || p[0] == ID_TIMESTAMP)
                payloads.emplace_back(p, len);
        };
        if (n >= 2 && rest[0] == pwnet::kInnerData) {
            hold(rest + 1, n - 1);
        } else if (n >= 2 && rest[0] == pwnet::kInnerBatch) {
            for (size_t at = 1; at + 2 <= n;) {
                const size_t len = rest[at] | rest[at + 1] << 8;
                if (len == 0 || len > n - at - 2)
                    break;
                hold(rest + at + 2, len);
                at += 2 + len;
            }
        }
        size_t payloadBytes = 0;
        for (const auto& payload : payloads)
            payloadBytes += payload.second;
        if (payloads.size() > pwnet::kMaxWaitingMessages || payloadBytes > pwnet::kMaxWaitingBytes) {
            // More than may wait for the application: the connection ends, and only that is told.
            FUZZ_CHECK(delivered.size() == 1 && delivered[0].id == ID_INTAKE_OVERFLOW);
            FUZZ_CHECK(!pair.serverConnection());
            break;
        }
        if (n >= 2 && (rest[0] == pwnet::kInnerData || rest[0] == pwnet::kInnerBatch)) {
            // Each payload arrives once, whole, however often its datagram does.
            FUZZ_CHECK(delivered.size() == payloads.size());
            for (size_t k = 0; k < payloads.size(); ++k) {
                const std::vector<uint8_t>& got = delivered[k].bytes;
                FUZZ_CHECK(got.size() == payloads[k].second);
                for (size_t i = 0; i < got.size(); ++i) {
                    const bool stamp = got[0] == ID_TIMESTAMP && got.size() >= 5 && i >= 1 && i <= 4;
                    FUZZ_CHECK(stamp || got[i] == payloads[k].first[i]);
                }
            }
        } else if (n == 0) {
            // Too short to hold a message: a forgery notice for each arrival.
            FUZZ_CHECK(delivered.size() == (mode == 1 ? 1u : 2u));
            for (const auto& packet : delivered)
                FUZZ_CHECK(packet.id == ID_MODIFIED_PACKET);
        } else {
            FUZZ_CHECK(delivered.empty());
        }
        FUZZ_CHECK(pair.serverConnection());
        break;
    }
    default: {
        // A second connection's link comes up; the input is the first message on it.
        const int link = support::CorePair::kLink + 1;
        pwnet::onLinkConnect(pair.server, pair.now, link, SystemAddress(htonl(0x7F000003), 40003), 0);
        pwnet::onLinkReceive(pair.server, pair.now, link, rest, n);
        if (pwnet::Connection* c = pwnet::findByLink(pair.server, link))
            pwnet::removeConnection(pair.server, c);
        // A hello that was not sealed with the keys of its own exchange never connects.
        for (const auto& packet : takeDelivered(pair))
            FUZZ_CHECK(packet.id != ID_NEW_INCOMING_CONNECTION);
        break;
    }
    }
    return 0;
}
