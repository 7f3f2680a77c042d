// What waits for the application: one queue per remote address, and one for pings and pongs
// from outside connections. Receive takes from the queues in turn, so one busy connection
// cannot hold the others back; the bounds keep what one connection leaves waiting small.
#include <cstdlib>
#include <cstring>

#include "net/peer_impl.h"

namespace pwnet {

Packet* newPacket(const SystemAddress& from, int slot, const uint8_t* data, size_t len) {
    auto* p = static_cast<Packet*>(std::malloc(sizeof(Packet) + len));
    if (!p)
        return nullptr;
    p->systemIndex = slot >= 0 ? static_cast<uint16_t>(slot) : 0xFFFF;
    p->systemAddress = from;
    p->length = static_cast<unsigned>(len);
    p->bitSize = static_cast<unsigned>(len * 8);
    p->data = reinterpret_cast<unsigned char*>(p + 1);
    if (len)
        std::memcpy(p->data, data, len);
    return p;
}

Waiting& Impl::waitingFor(const SystemAddress& from, bool unconnected) {
    for (auto& w : waiting)
        if (w->unconnected == unconnected && (unconnected || w->address == from))
            return *w;
    // A queue that starts now takes its first turn after every queue already waiting.
    waiting.push_back(std::make_unique<Waiting>());
    waiting.back()->address = from;
    waiting.back()->unconnected = unconnected;
    return *waiting.back();
}

void Impl::deliver(unsigned char id, const SystemAddress& from, int slot) {
    if (Packet* p = newPacket(from, slot, &id, 1)) {
        waitingFor(from, false).entries.push_back({p, false});
        ++waitingEntries;
    }
}

bool Impl::deliverCounted(Connection& c, Packet* p) {
    if (!p)
        return true;
    Waiting& w = waitingFor(c.address, false);
    const size_t peerMessages = size_t{maxConnections} * kMaxWaitingMessages;
    const size_t peerBytes = size_t{maxConnections} * kMaxWaitingBytes;
    const size_t factor = c.outgoing ? kOutgoingWaitingFactor : 1;
    if (w.counted + 1 > factor * kMaxWaitingMessages || w.bytes + p->length > factor * kMaxWaitingBytes ||
        waitingCounted + 1 > peerMessages || waitingBytes + p->length > peerBytes) {
        std::free(p);
        closeOverflowed(c);
        return false;
    }
    w.entries.push_back({p, true});
    ++w.counted;
    w.bytes += p->length;
    ++waitingEntries;
    ++waitingCounted;
    waitingBytes += p->length;
    return true;
}

void Impl::deliverUnconnected(const SystemAddress& from, int slot, const uint8_t* data, size_t len) {
    for (const auto& w : waiting) {
        if (w->unconnected && w->entries.size() >= kMaxWaitingUnconnected) {
            ++unconnectedDropped;
            return;
        }
    }
    if (Packet* p = newPacket(from, slot, data, len)) {
        waitingFor(from, true).entries.push_back({p, false});
        ++waitingEntries;
    }
}

bool Impl::intakeCrowded(const SystemAddress& from) const {
    if (waitingEntries >= size_t{maxConnections} * kMaxWaitingMessages)
        return true;
    for (const auto& w : waiting)
        if (!w->unconnected && w->address == from)
            return w->entries.size() >= kMaxWaitingMessages;
    return false;
}

void Impl::closeOverflowed(Connection& c) {
    // Its data still waiting goes; the events of its connections stay where they are.
    Waiting& w = waitingFor(c.address, false);
    std::deque<Waiting::Entry> kept;
    for (const Waiting::Entry& e : w.entries) {
        if (e.counted) {
            waitingBytes -= e.packet->length;
            --waitingCounted;
            --waitingEntries;
            std::free(e.packet);
        } else {
            kept.push_back(e);
        }
    }
    w.entries.swap(kept);
    w.counted = 0;
    w.bytes = 0;
    if (c.state != ConnState::Connected) {
        // Only forgery notices come before the connection is made: it fails as any attempt
        // that broke the protocol.
        if (c.outgoing)
            failOutgoing(c, ID_CONNECTION_ATTEMPT_FAILED);
        else
            refuseIncoming(c, kReasonProtocol);
    } else {
        deliver(ID_INTAKE_OVERFLOW, c.address, c.slot);
        // What it sent beyond is dropped by ENet from now on: the peer is disconnecting.
        if (c.peer)
            enet_peer_disconnect(c.peer, disconnectData(kReasonGraceful));
        removeConnection(&c);
    }
    if (w.entries.empty()) {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (it->get() == &w) {
                waiting.erase(it);
                break;
            }
        }
    }
}

Packet* Impl::takeWaiting() {
    if (waiting.empty())
        return nullptr;
    std::unique_ptr<Waiting> w = std::move(waiting.front());
    waiting.pop_front();
    const Waiting::Entry e = w->entries.front();
    w->entries.pop_front();
    --waitingEntries;
    if (e.counted) {
        --w->counted;
        w->bytes -= e.packet->length;
        --waitingCounted;
        waitingBytes -= e.packet->length;
    }
    if (!w->entries.empty())
        waiting.push_back(std::move(w));
    return e.packet;
}

void Impl::dropWaiting() {
    for (auto& w : waiting)
        for (const Waiting::Entry& e : w->entries)
            std::free(e.packet);
    waiting.clear();
    waitingEntries = waitingCounted = waitingBytes = 0;
}

}  // namespace pwnet
