// The peer's network thread: waits on the socket, the wake-ups and the tail-flush timer,
// services ENet and hands its events to the logic, and runs the logic's timers.
#include "net/peer_shell.h"

namespace pwnet {

thread_local RakPeerImpl* servicing = nullptr;

namespace {

const Now& serviceTime(RakPeerImpl& peer) {
    if (!peer.serviceTimeRead) {
        peer.serviceTime = currentTime();
        peer.serviceTimeRead = true;
    }
    return peer.serviceTime;
}

}  // namespace

int interceptThunk(ENetHost* host, ENetEvent*) {
    RakPeerImpl* peer = servicing;
    if (!peer)
        return 0;
    const Gate gate = onDatagram(peer->core, serviceTime(*peer), host->receivedAddress.host,
                                 host->receivedAddress.port, host->receivedData, host->receivedDataLength);
    // A datagram passed to ENet queues work only when its connect replaced a held connection,
    // whose link must be gone before ENet handles the connect. Replies to taken datagrams wait
    // for the perform after the service call, with the others of its turn.
    if (gate == Gate::ToEnet && !peer->core.out.actions.empty())
        perform(*peer);
    return gate == Gate::Taken ? 1 : 0;
}

namespace {

void handleEvent(RakPeerImpl& peer, ENetEvent& e) {
    const int link = linkOf(peer, e.peer);
    switch (e.type) {
    case ENET_EVENT_TYPE_CONNECT:
        if (!findByLink(peer.core, link))
            peer.flows[link] = LinkFlow{};
        applyTimeout(peer, e.peer);
        onLinkConnect(peer.core, serviceTime(peer), link, toSystemAddress(e.peer->address), e.peer->connectID);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        onLinkDisconnect(peer.core, link, e.data);
        dropHeld(peer, link);
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        onLinkReceive(peer.core, serviceTime(peer), link, e.packet->data, e.packet->dataLength);
        enet_packet_destroy(e.packet);
        break;
    default:
        break;
    }
    perform(peer);
}

}  // namespace

int serviceOnce(RakPeerImpl& peer) {
    servicing = &peer;
    int errors = 0, events = 0;
    // Bounded so one turn cannot starve the application of the lock under a flood.
    for (int i = 0; i < 4096; ++i) {
        ENetEvent event;
        peer.serviceTimeRead = false;  // one reading of the clock for what one service call reads
        const int r = enet_host_service(peer.host, &event, 0);
        // Replies to datagrams outside connections, decided while ENet read them.
        if (!peer.core.out.actions.empty())
            perform(peer);
        if (r > 0) {
            handleEvent(peer, event);
            ++events;
            // One service call reads every waiting datagram; hand out their events without
            // going back to the socket for each.
            while (peer.host && enet_host_check_events(peer.host, &event) > 0) {
                handleEvent(peer, event);
                ++events;
            }
        } else if (r == 0) {
            break;
        } else if (++errors > 16) {
            // A single oversized datagram yields -1; that is not fatal, but do not spin on it.
            break;
        }
    }
    servicing = nullptr;
    return events;
}

void threadMain(RakPeerImpl* self) {
    RakPeerImpl& peer = *self;
    const int waitMs = peer.sleepMs <= 0 ? 10 : peer.sleepMs;
    int64_t nextLookUs = 0;
    while (peer.running.load(std::memory_order_acquire)) {
        // Unless the application takes the socket in itself, datagrams are taken in (and
        // acknowledged) as they come.
        SocketPolicy published;
        published.appServicedUs = peer.appServicedUs.load(std::memory_order_relaxed);
        published.appWaitUs = peer.appWaitUs.load(std::memory_order_relaxed);
        const SocketTurn turn =
            decideSocket(published, SocketCall::ThreadWait, monotonicUs(), false, int64_t{waitMs} * 1000);
        const unsigned fired = waitForWork(peer.wait, peer.host->socket, turn.watchSocket, turn.waitUs);
        if (fired & kSocketReadable)
            peer.socketReadable.store(true, std::memory_order_release);
        std::lock_guard<SpinFirstMutex> lock(peer.mutex);
        if (!peer.running.load(std::memory_order_acquire))
            break;
        if (fired & kTailTimerFired)
            peer.tailTimerArmed = false;
        serviceOnce(peer);
        const Now now = currentTime();
        runTimers(peer.core, now);
        perform(peer);
        // ENet's counters and its resend intervals change slowly: a look every millisecond,
        // not at every datagram.
        if (now.us >= nextLookUs) {
            nextLookUs = now.us + 1000;
            for (auto& c : peer.core.connections)
                if (c->state == ConnState::Connected)
                    sampleEnetCounters(peer, *c);
            capResends(peer);
        }
        flush(peer);
    }
}

}  // namespace pwnet
