// The transport's intake of one datagram from an address it has never heard from: the gate in
// front of ENet, offline pings, connection requests and cookies. The first input byte chooses:
// bit 0, whether a connect command in the datagram carries the cookie the server would have
// handed out; bit 1, whether the caps on unconnected replies keep counting from the earlier
// inputs (else they start empty). The rest is the datagram.
#include <arpa/inet.h>
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/message_identifiers.h"
#include "net/transport_core.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/core_pair.h"

namespace {

// Where the ENet command of a datagram addressed to no peer starts; 0 when it is not one.
size_t connectCommandAt(const std::vector<uint8_t>& d) {
    if (d.size() < 2 || std::memcmp(d.data(), pwnet::kMagic, d.size() < 4 ? d.size() : 4) == 0)
        return 0;
    uint16_t field;
    std::memcpy(&field, d.data(), 2);
    field = ntohs(field);
    if ((field & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return 0;
    return (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader)
                                                         : offsetof(ENetProtocolHeader, sentTime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static support::CorePair pair(true);
    pwnet::TransportCore& server = pair.server;
    if (size == 0)
        return 0;
    const bool validCookie = data[0] & 1;
    const bool freshCaps = !(data[0] & 2);
    // A fresh cookie key for every datagram: the fuzzer sees the values the cookie check
    // compares, and would otherwise learn the cookie of the current time window from them,
    // which a remote sender cannot.
    server.offline.cookies = pwnet::CookieJar();
    if (freshCaps)
        server.offline.replies = pwnet::ReplyLimiter();
    const uint32_t ip = htonl(0x7F000009);
    const uint16_t port = 50000;
    std::vector<uint8_t> datagram(data + 1, data + size);
    const size_t at = connectCommandAt(datagram);
    if (validCookie && at && datagram.size() >= at + sizeof(ENetProtocolConnect)) {
        const uint32_t cookie = htonl(server.offline.cookies.make(ip, port, pair.now.ms));
        std::memcpy(datagram.data() + at + offsetof(ENetProtocolConnect, data), &cookie, 4);
    }

    const pwnet::Gate gate = pwnet::onDatagram(server, pair.now, ip, port, datagram.data(), datagram.size());
    if (!validCookie) {
        // No proof of address: nothing addressed to no peer reaches ENet, which would give it
        // one, and no reply is larger than the datagram.
        FUZZ_CHECK(!(at && gate == pwnet::Gate::ToEnet));
        for (const pwnet::Action& a : server.out.actions)
            FUZZ_CHECK(a.kind != pwnet::Action::kDatagram || a.length <= datagram.size());
    }
    // Outside connections nothing but datagrams goes out.
    for (const pwnet::Action& a : server.out.actions)
        FUZZ_CHECK(a.kind == pwnet::Action::kDatagram);
    FUZZ_CHECK(server.connections.empty());
    server.out.clear();
    // Unconnected senders can only be heard of through a ping or a pong.
    for (const auto& packet : pair.takeDelivered(server))
        FUZZ_CHECK(packet[0] == ID_PING || packet[0] == ID_PONG);
    return 0;
}
