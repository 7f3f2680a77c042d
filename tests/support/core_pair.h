// Two transport cores, a server and a client, joined in memory: what each one's outbox holds is
// carried to the other as ENet would carry it on one link (messages whole and in order), on a
// clock the test moves. No socket, no thread, no ENet host: the logic alone.
#pragma once

#include <cstdint>
#include <vector>

#include "net/transport_core.h"

namespace support {

using Bytes = std::vector<uint8_t>;

// A link message as one side sent it.
struct LinkMessage {
    uint8_t channel;
    uint32_t flags;
    Bytes bytes;
};

class CorePair {
public:
    // Secured: the server offers its ciphers and the client chooses from `clientCiphers`
    // (0: every cipher this machine runs).
    explicit CorePair(bool secured, uint8_t clientCiphers = 0);
    // The same with the client at `client` (any address: nothing is bound).
    CorePair(bool secured, const SystemAddress& client);

    pwnet::TransportCore server, client;
    const SystemAddress serverAddress, clientAddress;
    pwnet::Now now;
    static constexpr int kLink = 0;  // the link each side uses for the connection

    // Runs the whole set-up: request, cookie, link, hellos, welcome. True when both sides hold a
    // made connection.
    bool connect();
    // Carries what both outboxes hold to the other side until neither has anything left.
    void pump();
    // Moves the clock and runs both sides' timers.
    void advance(int64_t us);
    // What the application of `side` would receive now, in order, as whole packets.
    std::vector<Bytes> takeDelivered(pwnet::TransportCore& side);
    // The client's end of the connection, or null.
    pwnet::Connection* clientConnection();
    pwnet::Connection* serverConnection();

    // Link messages the server received from the client since the last look, as they came, and
    // whether the outboxes asked for a flush. Recorded by pump.
    std::vector<LinkMessage> clientSent;
    bool clientAskedFlush = false;
    bool clientAskedTail = false;
    // Datagrams outside connections that either side sent, in order, with where they went.
    struct Datagram {
        SystemAddress to;
        Bytes bytes;
    };
    std::vector<Datagram> serverDatagrams, clientDatagrams;
    // A datagram that reaches the server from `from`, whoever that is (only datagrams to the
    // client reach it): what the server's gate decided. What the server answers is carried at once.
    pwnet::Gate datagramToServer(const SystemAddress& from, const Bytes& bytes);
    // The server's datagrams to `to` since the last look, in order, taken out of serverDatagrams.
    std::vector<Bytes> takeServerDatagramsTo(const SystemAddress& to);
    // Link closes that either side asked for, by kind.
    std::vector<pwnet::Action::Kind> serverCloses, clientCloses;

private:
    // Carries one side's outbox; true when it held anything.
    bool carry(pwnet::TransportCore& from, pwnet::TransportCore& to, bool fromServer);
};

}  // namespace support
