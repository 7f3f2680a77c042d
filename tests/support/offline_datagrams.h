// Datagrams that a program sends outside connections, built by hand: a ping, a connection
// request, and the ENet connect that carries a cookie.
#pragma once

#include <enet/enet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/wire.h"

namespace support {

// Zero-filled to kPingBytes, with the magic at the start and the message type at offset 4.
inline std::vector<uint8_t> offlinePing() {
    std::vector<uint8_t> d(pwnet::kPingBytes, 0);
    std::memcpy(d.data(), pwnet::kMagic, pwnet::kMagicBytes);
    d[4] = pwnet::kOfflinePing;
    return d;
}

// The magic, the type at offset 4, the protocol version at 5, and the nonce at 6 through 9 copied
// in host byte order.
inline std::vector<uint8_t> connectRequest(uint32_t nonce) {
    std::vector<uint8_t> d(pwnet::kRequestBytes, 0);
    std::memcpy(d.data(), pwnet::kMagic, pwnet::kMagicBytes);
    d[4] = pwnet::kOfflineConnectRequest;
    d[5] = pwnet::kProtocolVersion;
    std::memcpy(d.data() + 6, &nonce, 4);
    return d;
}

// As ENet sends it for a new peer, with `cookie` as its data.
inline std::vector<uint8_t> enetConnect(uint32_t cookie, uint32_t connectId = 0x12345678) {
    ENetProtocolHeader header{};
    // The header names the maximum peer ID, as for a peer not yet given one, and sets the
    // sent-time flag; its zeroed sentTime field is sent with it.
    header.peerID = ENET_HOST_TO_NET_16(static_cast<enet_uint16>(ENET_PROTOCOL_MAXIMUM_PEER_ID) |
                                        static_cast<enet_uint16>(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
    ENetProtocolConnect connect{};
    // A connect command flagged to be acknowledged.
    connect.header.command = static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_CONNECT) |
                             static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
    connect.header.channelID = 0xFF;
    connect.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    connect.incomingSessionID = connect.outgoingSessionID = 0xFF;
    connect.mtu = ENET_HOST_TO_NET_32(1400);
    connect.windowSize = ENET_HOST_TO_NET_32(32768);
    connect.channelCount = ENET_HOST_TO_NET_32(8);
    connect.packetThrottleInterval = ENET_HOST_TO_NET_32(5000);
    connect.packetThrottleAcceleration = ENET_HOST_TO_NET_32(2);
    connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(2);
    // connectId is stored as given, without byte-order conversion, unlike the fields around it.
    connect.connectID = connectId;
    connect.data = ENET_HOST_TO_NET_32(cookie);
    // The datagram is the header's full struct followed at once by the connect command's.
    std::vector<uint8_t> d(sizeof header + sizeof connect);
    std::memcpy(d.data(), &header, sizeof header);
    std::memcpy(d.data() + sizeof header, &connect, sizeof connect);
    return d;
}

}  // namespace support
