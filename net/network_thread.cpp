// The peer's network thread: waits on the socket, the wake-up descriptor and the tail-flush
// timer, services ENet and hands its events to the logic, and runs the logic's timers.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/peer_shell.h"

namespace pwnet {

thread_local RakPeerImpl* servicing = nullptr;

int interceptThunk(ENetHost* host, ENetEvent*) {
    RakPeerImpl* peer = servicing;
    if (!peer)
        return 0;
    const Gate gate = onDatagram(peer->core, currentTime(), host->receivedAddress.host, host->receivedAddress.port,
                                 host->receivedData, host->receivedDataLength);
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
        onLinkConnect(peer.core, currentTime(), link, toSystemAddress(e.peer->address));
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        onLinkDisconnect(peer.core, link, e.data);
        for (const LinkFlow::Held& h : peer.flows[link].held)
            enet_packet_destroy(h.packet);
        peer.flows[link].held.clear();
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        onLinkReceive(peer.core, currentTime(), link, e.packet->data, e.packet->dataLength);
        enet_packet_destroy(e.packet);
        break;
    default:
        break;
    }
    perform(peer);
}

}  // namespace

void serviceOnce(RakPeerImpl& peer) {
    servicing = &peer;
    int errors = 0;
    // Bounded so one turn cannot starve the application of the lock under a flood.
    for (int i = 0; i < 4096; ++i) {
        ENetEvent event;
        const int r = enet_host_service(peer.host, &event, 0);
        // Replies to datagrams outside connections, decided while ENet read them.
        perform(peer);
        if (r > 0) {
            handleEvent(peer, event);
            // One service call reads every waiting datagram; hand out their events without
            // going back to the socket for each.
            while (peer.host && enet_host_check_events(peer.host, &event) > 0)
                handleEvent(peer, event);
        } else if (r == 0) {
            break;
        } else if (++errors > 16) {
            // A single oversized datagram yields -1; that is not fatal, but do not spin on it.
            break;
        }
    }
    servicing = nullptr;
}

void threadMain(RakPeerImpl* self) {
    RakPeerImpl& peer = *self;
    const int waitMs = peer.sleepMs <= 0 ? 10 : peer.sleepMs;
    pollfd fds[3];
    while (peer.running.load(std::memory_order_acquire)) {
        fds[0] = pollfd{static_cast<int>(peer.host->socket), POLLIN, 0};
        fds[1] = pollfd{peer.wakeFd, POLLIN, 0};
        fds[2] = pollfd{peer.flushTimerFd, POLLIN, 0};
        ::poll(fds, peer.flushTimerFd >= 0 ? 3 : 2, waitMs);
        for (int i = 1; i < 3; ++i) {
            if (fds[i].revents & POLLIN) {
                uint64_t count;
                ssize_t r = ::read(fds[i].fd, &count, sizeof count);
                (void)r;
            }
        }
        const bool asked = (fds[1].revents | fds[2].revents) & POLLIN;
        if (fds[0].revents & POLLIN)
            peer.socketReadable.store(true, std::memory_order_release);
        if ((fds[0].revents & POLLIN) && !asked) {
            const int64_t now = monotonicUs();
            if (now - peer.appPolledUs.load(std::memory_order_relaxed) < kHardPollingUs) {
                // The application polls without pause and takes packets itself: give it the
                // first go. One that polls at intervals finds them taken in and acknowledged.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            } else if (now < peer.burstUntilUs.load(std::memory_order_relaxed)) {
                // The application is sending a burst: let acknowledgements gather rather
                // than cut its datagrams short with a flush for each one.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        std::lock_guard<SpinFirstMutex> lock(peer.mutex);
        if (!peer.running.load(std::memory_order_acquire))
            break;
        if (fds[2].revents & POLLIN)
            peer.tailTimerArmed = false;
        serviceOnce(peer);
        const Now now = currentTime();
        runTimers(peer.core, now);
        for (auto& c : peer.core.connections)
            if (c->state == ConnState::Connected)
                sampleEnetCounters(peer, *c);
        perform(peer);
        capResends(peer);
        flush(peer);
    }
}

}  // namespace pwnet
