// The logic's requests carried out on ENet and the socket, the send window that holds data
// back, ENet's counters, and the libraries and clocks the shell reads.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "net/get_time.h"
#include "net/peer_shell.h"

// Besides calling ENet, this file sets fields that ENet keeps for itself: a new peer's first
// round trip, and the resend interval of reliable commands in flight (capResends). Their meaning
// was read in this release's sources, and connecting through a lossy link depends on them; another
// release is taken only once they are read again there.
static_assert(ENET_VERSION == ENET_VERSION_CREATE(1, 3, 17),
              "the ENet fields that the shell sets were checked for ENet 1.3.17 only");

RakPeerImpl::~RakPeerImpl() {
    for (pwnet::LinkFlow& f : flows)
        for (const pwnet::LinkFlow::Held& h : f.held)
            enet_packet_destroy(h.packet);
}

namespace pwnet {

int64_t monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t monotonicMs() { return monotonicUs() / 1000; }

Now currentTime() {
    Now now;
    now.us = monotonicUs();
    now.ms = now.us / 1000;
    now.stamp = RakNet::GetTime();
    return now;
}

void initializeLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort();
        if (enet_initialize() != 0)
            std::abort();
    });
}

namespace {

// Whether `bytes` more can go to ENet without going past the link's send window: ENet would keep
// them queued and walk that queue on every flush. Something always may when nothing is under
// way, however large.
bool windowHasRoom(const ENetPeer* p, const LinkFlow& f, size_t bytes) {
    const uint64_t busy = uint64_t{p->reliableDataInTransit} + f.unsentBytes;
    if (busy == 0)
        return true;
    const uint64_t window =
        std::max<uint64_t>(uint64_t{p->windowSize} * p->packetThrottle / ENET_PEER_PACKET_THROTTLE_SCALE, p->mtu);
    return busy + bytes <= window;
}


// A data packet to ENet, or held back behind those already held or while the window is full.
void sendOnLink(RakPeerImpl& peer, int link, ENetPacket* packet, uint8_t channel) {
    if (!packet)
        return;
    ENetPeer* p = &peer.host->peers[link];
    LinkFlow& f = peer.flows[link];
    if (!f.held.empty() || !windowHasRoom(p, f, packet->dataLength)) {
        f.held.push_back({packet, channel});
        ++peer.heldPackets;
        return;
    }
    if (enet_peer_send(p, channel, packet) < 0) {
        enet_packet_destroy(packet);
        return;
    }
    f.unsentBytes += packet->dataLength;
}

void sendRaw(RakPeerImpl& peer, const SystemAddress& to, const uint8_t* data, size_t len) {
    ENetAddress address = toEnetAddress(to);
    ENetBuffer buffer;
    buffer.data = const_cast<uint8_t*>(data);
    buffer.dataLength = len;
    enet_socket_send(peer.host->socket, &address, &buffer, 1);
}

void openLink(RakPeerImpl& peer, const Action& a) {
    ENetAddress address = toEnetAddress(a.address);
    ENetPeer* p = enet_host_connect(peer.host, &address, kChannels, a.value);
    int link = kNoLink;
    if (p) {
        link = linkOf(peer, p);
        dropHeld(peer, link);
        peer.flows[link] = LinkFlow{};
        applyTimeout(peer, p);
        p->roundTripTime = kInitialRoundTripMs;
        p->roundTripTimeVariance = 0;
    }
    linkOpened(peer.core, currentTime(), a.connection, link);
}

}  // namespace

void perform(RakPeerImpl& peer) {
    Outbox& out = peer.core.out;
    // By index: opening a link tells the logic, which may add to the outbox.
    for (size_t i = 0; i < out.actions.size(); ++i) {
        const Action a = out.actions[i];
        if (!peer.host)
            break;
        ENetPeer* p = a.link != kNoLink ? &peer.host->peers[a.link] : nullptr;
        switch (a.kind) {
        case Action::kDatagram:
            sendRaw(peer, a.address, out.data(a), a.length);
            break;
        case Action::kLinkSend:
            sendOnLink(peer, a.link, enet_packet_create(out.data(a), a.length, a.value), a.channel);
            break;
        case Action::kLinkOpen:
            openLink(peer, a);
            break;
        case Action::kLinkDisconnectLater:
            // What it holds back goes first; the notice follows it.
            releaseHeld(peer, a.link, true);
            enet_peer_disconnect_later(p, a.value);
            break;
        case Action::kLinkDisconnect:
        case Action::kLinkDisconnectNow:
        case Action::kLinkReset:
            dropHeld(peer, a.link);
            if (a.kind == Action::kLinkDisconnect)
                enet_peer_disconnect(p, a.value);
            else if (a.kind == Action::kLinkDisconnectNow)
                enet_peer_disconnect_now(p, a.value);
            else
                enet_peer_reset(p);
            break;
        }
    }
    out.actions.clear();
    out.bytes.clear();
}

bool settle(RakPeerImpl& peer) {
    Outbox& out = peer.core.out;
    const bool flushNow = out.flushNow, tail = out.tailFlush;
    out.flushNow = out.tailFlush = false;
    if (!out.actions.empty())
        perform(peer);
    if (flushNow) {
        flush(peer);
        return true;
    } else if (tail && !streaming(peer.policy)) {
        // A stream's tail is left to the network thread's next look, within kSendingAppWaitUs:
        // a timer for every tail would wake the thread every kTailFlushUs all through the stream.
        if (!peer.tailTimerArmed) {
            peer.tailTimerArmed = true;
            armTailTimer(peer.wait, kTailFlushUs);
        }
    }
    return false;
}

void flush(RakPeerImpl& peer) {
    if (!peer.host)
        return;
    beginFlush(peer.core);
    perform(peer);
    for (size_t link = 0; peer.heldPackets > 0 && link < peer.flows.size(); ++link)
        if (!peer.flows[link].held.empty())
            releaseHeld(peer, static_cast<int>(link), false);
    enet_host_flush(peer.host);
    for (LinkFlow& f : peer.flows)
        f.unsentBytes = 0;
}

void releaseHeld(RakPeerImpl& peer, int link, bool all) {
    ENetPeer* p = &peer.host->peers[link];
    LinkFlow& f = peer.flows[link];
    while (!f.held.empty() && (all || windowHasRoom(p, f, f.held.front().packet->dataLength))) {
        const LinkFlow::Held h = f.held.front();
        f.held.pop_front();
        --peer.heldPackets;
        if (enet_peer_send(p, h.channel, h.packet) < 0)
            enet_packet_destroy(h.packet);
        else
            f.unsentBytes += h.packet->dataLength;
    }
}

void dropHeld(RakPeerImpl& peer, int link) {
    LinkFlow& f = peer.flows[link];
    for (const LinkFlow::Held& h : f.held)
        enet_packet_destroy(h.packet);
    peer.heldPackets -= f.held.size();
    f.held.clear();
}

void sampleEnetCounters(RakPeerImpl& peer, Connection& c) {
    if (c.link == kNoLink)
        return;
    const ENetPeer* p = &peer.host->peers[c.link];
    LinkFlow& f = peer.flows[c.link];
    // ENet restarts these counters every few seconds; add what grew since the last look.
    const uint32_t sent = p->packetsSent, lost = p->packetsLost;
    c.stats.datagramsSent += sent >= f.lastEnetSent ? sent - f.lastEnetSent : sent;
    const uint32_t lostDelta = lost >= f.lastEnetLost ? lost - f.lastEnetLost : lost;
    c.stats.messagesResent += lostDelta;
    c.stats.packetsLost += lostDelta;
    f.lastEnetSent = sent;
    f.lastEnetLost = lost;
}

void capResends(RakPeerImpl& peer) {
    ENetHost* host = peer.host;
    for (size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer* p = &host->peers[i];
        uint32_t cap = kHandshakeResendCapMs;
        switch (p->state) {
        case ENET_PEER_STATE_DISCONNECTED:
            // Peers that ENet hands to new connections start from a LAN-sized round trip.
            if (p->roundTripTime == ENET_PEER_DEFAULT_ROUND_TRIP_TIME)
                p->roundTripTime = kInitialRoundTripMs;
            continue;
        case ENET_PEER_STATE_CONNECTING:
        case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
        case ENET_PEER_STATE_CONNECTION_PENDING:
        case ENET_PEER_STATE_CONNECTION_SUCCEEDED:
            break;
        case ENET_PEER_STATE_CONNECTED: {
            const Connection* c = findByLink(peer.core, static_cast<int>(i));
            if (c && c->state == ConnState::Connected) {
                // Only resent commands carry a doubled interval: look when ENet counted a loss.
                LinkFlow& f = peer.flows[i];
                if (p->packetsLost == f.lastCappedLost)
                    continue;
                f.lastCappedLost = p->packetsLost;
                cap = kResendCapMs;
            }
            break;
        }
        default:
            continue;
        }
        if (enet_list_empty(&p->sentReliableCommands))
            continue;
        // ENet doubles a command's resend interval after every loss, without bound; on a lossy
        // link that stretches set-up past its deadline and loses live connections. Cap it.
        for (ENetListIterator it = enet_list_begin(&p->sentReliableCommands);
             it != enet_list_end(&p->sentReliableCommands); it = enet_list_next(it)) {
            auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
            if (command->roundTripTimeout > cap)
                command->roundTripTimeout = cap;
        }
        auto* front = reinterpret_cast<ENetOutgoingCommand*>(enet_list_front(&p->sentReliableCommands));
        p->nextTimeout = front->sentTime + front->roundTripTimeout;
    }
}

void applyTimeout(const RakPeerImpl& peer, ENetPeer* p) {
    // Lost only after timeoutMs without an acknowledgement, however many resends that took.
    enet_peer_timeout(p, 32, peer.timeoutMs, peer.timeoutMs);
}

void wake(RakPeerImpl& peer) { wakeThread(peer.wait); }

void publishPolicy(RakPeerImpl& peer) {
    // Only a changed value is stored: the network thread reads these on every wait, and an
    // unchanged store would still take their cache line from it.
    if (peer.appWaitUs.load(std::memory_order_relaxed) != peer.policy.appWaitUs)
        peer.appWaitUs.store(peer.policy.appWaitUs, std::memory_order_relaxed);
    if (peer.appServicedUs.load(std::memory_order_relaxed) != peer.policy.appServicedUs)
        peer.appServicedUs.store(peer.policy.appServicedUs, std::memory_order_relaxed);
}

}  // namespace pwnet
