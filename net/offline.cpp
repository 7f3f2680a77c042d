// Datagrams outside connections: offline ping and pong, the connection request and its
// stateless cookie, refusals; and the gate in front of ENet's connection handling.
#include <cstddef>
#include <cstring>

#include <enet/enet.h>

#include "net/transport_core.h"

namespace pwnet {

namespace {
void handleOffline(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, const uint8_t* d, size_t len);

// Ends the incoming connection c, whose address a new, proven connect came from: reported as lost
// when it was made, its link forgotten without a word (its ENet peer shares the address with the
// new one).
void replaceIncoming(TransportCore& core, Connection& c) {
    if (c.link != kNoLink)
        endLink(core, Action::kLinkReset, c.link, 0);
    if (c.state == ConnState::Connected)
        deliver(core, ID_CONNECTION_LOST, c.address, c.slot);
    removeConnection(core, &c);
}
}

Gate onDatagram(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, const uint8_t* d, size_t len) {
    if (len >= kMagicBytes && std::memcmp(d, kMagic, kMagicBytes) == 0) {
        handleOffline(core, now, ip, port, d, len);
        return Gate::Taken;
    }
    if (len < sizeof(enet_uint16))
        return Gate::Taken;
    enet_uint16 field;
    std::memcpy(&field, d, sizeof field);
    field = ENET_NET_TO_HOST_16(field);
    if (field & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)
        return Gate::Taken;
    const unsigned peerId = field & ENET_PROTOCOL_MAXIMUM_PEER_ID;
    if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        // No peer yet: only a CONNECT that carries a valid cookie from an address that is not
        // banned reaches ENet, so ENet allocates peers only for proven addresses.
        size_t header = (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader)
                                                                     : offsetof(ENetProtocolHeader, sentTime);
        if (len < header + sizeof(ENetProtocolConnect))
            return Gate::Taken;
        ENetProtocolConnect connect;
        std::memcpy(&connect, d + header, sizeof connect);
        if ((connect.header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
            return Gate::Taken;
        if (core.offline.bans.matches(ip, now.ms))
            return Gate::Taken;
        if (!core.offline.cookies.check(ip, port, ENET_NET_TO_HOST_32(connect.data), now.ms))
            return Gate::Taken;
        // The sender receives at this address: where an incoming connection is held, the program
        // behind it has started again on the same port. The held one gives way now, before ENet
        // answers: its link could otherwise still send to the new program's socket, whose ENet
        // peer would take that for its own. A repeat of the connect that made the link is ENet's
        // to drop.
        Connection* held = findByAddress(core, SystemAddress(ip, port));
        if (held && !held->outgoing && held->linkConnectId != connect.connectID)
            replaceIncoming(core, *held);
        return Gate::ToEnet;
    }
    if (Connection* c = findByLink(core, static_cast<int>(peerId)))
        if (c->address == SystemAddress(ip, port))
            ++c->stats.datagramsReceived;
    return Gate::ToEnet;
}

namespace {

void handleOffline(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, const uint8_t* d, size_t len) {
    if (len <= kMagicBytes)
        return;
    const SystemAddress from(ip, port);
    switch (d[kMagicBytes]) {
    case kOfflinePing: {
        if (len != kPingBytes || (d[5] & ~kPingOnlyIfAccepting) != 0)
            return;
        for (size_t i = 10; i < kPingBytes; ++i)
            if (d[i] != 0)
                return;
        if (core.offline.bans.matches(ip, now.ms))
            return;
        if (!core.offline.replies.allow(ip, now.ms))
            return;
        // The application hears of every well-formed ping that is within the reply caps.
        uint8_t note[5] = {ID_PING};
        std::memcpy(note + 1, d + 6, 4);
        deliverUnconnected(core, from, -1, note, sizeof note);
        if ((d[5] & kPingOnlyIfAccepting) && incomingCount(core) >= core.maxIncoming)
            return;
        uint8_t pong[kPongBytes];
        std::memcpy(pong, kMagic, kMagicBytes);
        pong[4] = kOfflinePong;
        std::memcpy(pong + 5, d + 6, 4);
        static_assert(kPongBytes <= kPingBytes);
        sendDatagram(core, from, pong, sizeof pong);
        return;
    }
    case kOfflinePong: {
        if (len != kPongBytes)
            return;
        uint8_t note[5] = {ID_PONG};
        std::memcpy(note + 1, d + 5, 4);
        Connection* c = findByAddress(core, from);
        deliverUnconnected(core, from, c && c->state == ConnState::Connected ? c->slot : -1, note, sizeof note);
        return;
    }
    case kOfflineConnectRequest: {
        if (len != kRequestBytes || d[5] != kProtocolVersion || !core.offline.replies.allow(ip, now.ms))
            return;
        uint8_t reply[kCookieBytes];
        std::memcpy(reply, kMagic, kMagicBytes);
        std::memcpy(reply + 5, d + 6, 4);  // the requester's nonce
        // A request from where an incoming connection is held gets a cookie: the connect that
        // carries it replaces the held connection (a program started again on the same port).
        const Reason reason = connectRefusal(core, now, from);
        if (reason != kReasonNone) {
            reply[4] = kOfflineRefused;
            reply[9] = reason;
            static_assert(kRefusedBytes <= kRequestBytes);
            sendDatagram(core, from, reply, kRefusedBytes);
        } else {
            reply[4] = kOfflineCookie;
            putU32(reply + 9, core.offline.cookies.make(ip, port, now.ms));
            static_assert(kCookieBytes <= kRequestBytes);
            sendDatagram(core, from, reply, kCookieBytes);
        }
        return;
    }
    case kOfflineCookie:
    case kOfflineRefused: {
        const bool cookie = d[kMagicBytes] == kOfflineCookie;
        if (len != (cookie ? kCookieBytes : kRefusedBytes))
            return;
        Connection* c = findByAddress(core, from);
        if (!c || !c->outgoing || c->state != ConnState::Requesting || c->haveCookie ||
            getU32(d + 5) != c->requestNonce)
            return;
        if (cookie) {
            // The ENet connect is started by the thread's timers, outside ENet's receive loop.
            c->haveCookie = true;
            c->cookie = getU32(d + 9);
            c->cookieRttMs = static_cast<uint32_t>(now.ms - c->requestSentMs);
            return;
        }
        unsigned char id = ID_CONNECTION_ATTEMPT_FAILED;
        switch (d[9]) {
        case kReasonBanned: id = ID_CONNECTION_BANNED; break;
        case kReasonFull: id = ID_NO_FREE_INCOMING_CONNECTIONS; break;
        case kReasonAlready: id = ID_ALREADY_CONNECTED; break;
        default: break;
        }
        failOutgoing(core, *c, id);
        return;
    }
    default:
        return;
    }
}

}  // namespace

void sendConnectRequest(TransportCore& core, const Now& now, Connection& c) {
    uint8_t request[kRequestBytes] = {};
    std::memcpy(request, kMagic, kMagicBytes);
    request[4] = kOfflineConnectRequest;
    request[5] = kProtocolVersion;
    putU32(request + 6, c.requestNonce);
    sendDatagram(core, c.address, request, sizeof request);
    c.requestSentMs = now.ms;
    c.nextRequestMs = c.requestSentMs + kRequestRetryMs;
}

void sendPing(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, bool onlyIfAccepting) {
    uint8_t ping[kPingBytes] = {};
    std::memcpy(ping, kMagic, kMagicBytes);
    ping[4] = kOfflinePing;
    ping[5] = onlyIfAccepting ? kPingOnlyIfAccepting : 0;
    putU32(ping + 6, now.stamp);
    sendDatagram(core, SystemAddress(ip, port), ping, sizeof ping);
}

}  // namespace pwnet
