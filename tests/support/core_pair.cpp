#include "tests/support/core_pair.h"

#include <cstdlib>
#include <utility>

#include "tests/support/udp_socket.h"

namespace support {

namespace {
SystemAddress loopback(uint16_t port) { return SystemAddress(support::udp::loopback(), port); }
}  // namespace

CorePair::CorePair(bool secured, uint8_t clientCiphers) : CorePair(secured, loopback(40002)) {
    if (clientCiphers)
        client.handshake.ciphers = clientCiphers;
}

CorePair::CorePair(bool secured, const SystemAddress& clientAt) : serverAddress(loopback(40001)), clientAddress(clientAt) {
    if (sodium_init() < 0)
        std::abort();
    now.us = 1'000'000'000;
    now.ms = now.us / 1000;
    now.stamp = 5000;
    pwnet::initCore(server, 4, 12, serverAddress);
    server.maxIncoming = 4;
    server.handshake.ciphers = pwnet::localCiphers();
    if (secured) {
        crypto_kx_keypair(server.handshake.serverPk, server.handshake.serverSk);
        server.handshake.securityOn = true;
    }
    pwnet::initCore(client, 1, 9, clientAddress);
    client.handshake.ciphers = pwnet::localCiphers();
}

bool CorePair::carry(pwnet::TransportCore& from, pwnet::TransportCore& to, bool fromServer) {
    using pwnet::Action;
    pwnet::Outbox out = std::move(from.out);
    from.out = pwnet::Outbox{};
    if (!fromServer) {
        clientAskedFlush = clientAskedFlush || out.flushNow;
        clientAskedTail = clientAskedTail || out.tailFlush;
    }
    const SystemAddress self = fromServer ? serverAddress : clientAddress;
    for (const Action& a : out.actions) {
        const uint8_t* d = out.data(a);
        switch (a.kind) {
        case Action::kDatagram:
            (fromServer ? serverDatagrams : clientDatagrams).push_back({a.address, Bytes(d, d + a.length)});
            if (a.address == (fromServer ? clientAddress : serverAddress))
                pwnet::onDatagram(to, now, self.binaryAddress, self.port, d, a.length);
            break;
        case Action::kLinkSend:
            if (!fromServer)
                clientSent.push_back({a.channel, a.value, Bytes(d, d + a.length)});
            pwnet::onLinkReceive(to, now, kLink, d, a.length);
            break;
        case Action::kLinkOpen:
            // The client's ENet connect: the server's ENet accepts it (the gate checked the
            // cookie), and both sides report the link up.
            pwnet::linkOpened(from, now, a.connection, kLink);
            pwnet::onLinkConnect(to, now, kLink, self, static_cast<uint32_t>(a.connection));
            pwnet::onLinkConnect(from, now, kLink, a.address, static_cast<uint32_t>(a.connection));
            break;
        case Action::kLinkDisconnect:
        case Action::kLinkDisconnectLater:
        case Action::kLinkDisconnectNow:
            (fromServer ? serverCloses : clientCloses).push_back(a.kind);
            pwnet::onLinkDisconnect(to, kLink, a.value);
            break;
        case Action::kLinkReset:
            (fromServer ? serverCloses : clientCloses).push_back(a.kind);
            break;
        }
    }
    return !out.actions.empty();
}

void CorePair::pump() {
    for (int round = 0; round < 1000; ++round) {
        const bool a = carry(client, server, false);
        const bool b = carry(server, client, true);
        if (!a && !b)
            return;
    }
}

void CorePair::advance(int64_t us) {
    now.us += us;
    now.ms = now.us / 1000;
    now.stamp += static_cast<uint32_t>(us / 1000);
    pwnet::runTimers(client, now);
    pwnet::runTimers(server, now);
    pump();
}

bool CorePair::connect() {
    if (!pwnet::openConnection(client, now, serverAddress, nullptr, 0))
        return false;
    pump();                       // request and cookie
    advance(0);                   // the client's timers open the link
    return clientConnection() && clientConnection()->state == pwnet::ConnState::Connected && serverConnection() &&
           serverConnection()->state == pwnet::ConnState::Connected;
}

std::vector<Bytes> CorePair::takeDelivered(pwnet::TransportCore& side) {
    std::vector<Bytes> got;
    while (Packet* p = pwnet::takeWaiting(side)) {
        got.emplace_back(p->data, p->data + p->length);
        std::free(p);
    }
    return got;
}

pwnet::Gate CorePair::datagramToServer(const SystemAddress& from, const Bytes& bytes) {
    const pwnet::Gate gate = pwnet::onDatagram(server, now, from.binaryAddress, from.port, bytes.data(), bytes.size());
    pump();
    return gate;
}

std::vector<Bytes> CorePair::takeServerDatagramsTo(const SystemAddress& to) {
    std::vector<Bytes> taken;
    std::vector<Datagram> kept;
    for (Datagram& d : serverDatagrams)
        if (d.to == to)
            taken.push_back(std::move(d.bytes));
        else
            kept.push_back(std::move(d));
    serverDatagrams.swap(kept);
    return taken;
}

pwnet::Connection* CorePair::clientConnection() { return pwnet::findByAddress(client, serverAddress); }
pwnet::Connection* CorePair::serverConnection() { return pwnet::findByAddress(server, clientAddress); }

}  // namespace support
