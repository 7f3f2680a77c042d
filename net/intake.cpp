// What waits for the application: one queue per remote address, and one for pings and pongs
// from outside connections. Receive takes from the queues in turn, so one busy connection
// cannot hold the others back; the bounds keep what one connection leaves waiting small.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/transport_core.h"

namespace pwnet {

Packet* newPacket(TransportCore& core, const SystemAddress& from, int slot, const uint8_t* data, size_t len) {
    Packet* p;
    if (len <= kSmallPacketBytes && !core.intake.sparePackets.empty()) {
        p = core.intake.sparePackets.back();
        core.intake.sparePackets.pop_back();
    } else {
        p = static_cast<Packet*>(std::malloc(sizeof(Packet) + std::max(len, kSmallPacketBytes)));
        if (!p)
            return nullptr;
    }
    p->systemIndex = slot >= 0 ? static_cast<uint16_t>(slot) : 0xFFFF;
    p->systemAddress = from;
    p->length = static_cast<unsigned>(len);
    p->bitSize = static_cast<unsigned>(len * 8);
    p->data = reinterpret_cast<unsigned char*>(p + 1);
    if (len)
        std::memcpy(p->data, data, len);
    return p;
}

namespace {

Waiting& waitingFor(TransportCore& core, const SystemAddress& from, bool unconnected) {
    auto& waiting = core.intake.waiting;
    for (auto& w : waiting)
        if (w->unconnected == unconnected && (unconnected || w->address == from))
            return *w;
    // A queue that starts now takes its first turn after every queue already waiting.
    waiting.push_back(std::make_unique<Waiting>());
    waiting.back()->address = from;
    waiting.back()->unconnected = unconnected;
    return *waiting.back();
}

}  // namespace

void deliver(TransportCore& core, unsigned char id, const SystemAddress& from, int slot) {
    if (Packet* p = newPacket(core, from, slot, &id, 1)) {
        waitingFor(core, from, false).entries.push_back({p, false});
        ++core.intake.waitingEntries;
    }
}

static void closeOverflowed(TransportCore& core, Connection& c);

bool deliverCounted(TransportCore& core, Connection& c, Packet* p) {
    if (!p)
        return true;
    Waiting& w = waitingFor(core, c.address, false);
    const size_t peerMessages = size_t{core.maxConnections} * kMaxWaitingMessages;
    const size_t peerBytes = size_t{core.maxConnections} * kMaxWaitingBytes;
    const size_t factor = c.outgoing ? kOutgoingWaitingFactor : 1;
    if (w.counted + 1 > factor * kMaxWaitingMessages || w.bytes + p->length > factor * kMaxWaitingBytes ||
        core.intake.waitingCounted + 1 > peerMessages || core.intake.waitingBytes + p->length > peerBytes) {
        std::free(p);
        closeOverflowed(core, c);
        return false;
    }
    w.entries.push_back({p, true});
    ++w.counted;
    w.bytes += p->length;
    ++core.intake.waitingEntries;
    ++core.intake.waitingCounted;
    core.intake.waitingBytes += p->length;
    return true;
}

void deliverUnconnected(TransportCore& core, const SystemAddress& from, int slot, const uint8_t* data, size_t len) {
    for (const auto& w : core.intake.waiting) {
        if (w->unconnected && w->entries.size() >= kMaxWaitingUnconnected) {
            ++core.intake.unconnectedDropped;
            return;
        }
    }
    if (Packet* p = newPacket(core, from, slot, data, len)) {
        waitingFor(core, from, true).entries.push_back({p, false});
        ++core.intake.waitingEntries;
    }
}

bool intakeCrowded(const TransportCore& core, const SystemAddress& from) {
    if (core.intake.waitingEntries >= size_t{core.maxConnections} * kMaxWaitingMessages)
        return true;
    for (const auto& w : core.intake.waiting)
        if (!w->unconnected && w->address == from)
            return w->entries.size() >= kMaxWaitingMessages;
    return false;
}

static void closeOverflowed(TransportCore& core, Connection& c) {
    // Its data still waiting goes; the events of its connections stay where they are.
    Waiting& w = waitingFor(core, c.address, false);
    std::deque<Waiting::Entry> kept;
    for (const Waiting::Entry& e : w.entries) {
        if (e.counted) {
            core.intake.waitingBytes -= e.packet->length;
            --core.intake.waitingCounted;
            --core.intake.waitingEntries;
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
            failOutgoing(core, c, ID_CONNECTION_ATTEMPT_FAILED);
        else
            refuseIncoming(core, c, kReasonProtocol);
    } else {
        deliver(core, ID_INTAKE_OVERFLOW, c.address, c.slot);
        // What it sent beyond is dropped by ENet from now on: the peer is disconnecting.
        if (c.link != kNoLink)
            endLink(core, Action::kLinkDisconnect, c.link, disconnectData(kReasonGraceful));
        removeConnection(core, &c);
    }
    if (w.entries.empty()) {
        for (auto it = core.intake.waiting.begin(); it != core.intake.waiting.end(); ++it) {
            if (it->get() == &w) {
                core.intake.waiting.erase(it);
                break;
            }
        }
    }
}

Packet* takeWaiting(TransportCore& core) {
    auto& waiting = core.intake.waiting;
    if (waiting.empty())
        return nullptr;
    // The front queue gives one packet and, if it has more, goes to the back: with one queue
    // (one connection busy) it stays where it is.
    Waiting& w = *waiting.front();
    const Waiting::Entry e = w.entries.front();
    w.entries.pop_front();
    --core.intake.waitingEntries;
    if (e.counted) {
        --w.counted;
        w.bytes -= e.packet->length;
        --core.intake.waitingCounted;
        core.intake.waitingBytes -= e.packet->length;
    }
    if (w.entries.empty()) {
        waiting.pop_front();
    } else if (waiting.size() > 1) {
        waiting.push_back(std::move(waiting.front()));
        waiting.pop_front();
    }
    return e.packet;
}

void releasePacket(TransportCore& core, Packet* p) {
    // Every block of a packet this small has room for kSmallPacketBytes.
    if (p && p->length <= kSmallPacketBytes && core.intake.sparePackets.size() < kSparePackets)
        core.intake.sparePackets.push_back(p);
    else
        std::free(p);
}

Intake::~Intake() {
    for (auto& w : waiting)
        for (const Waiting::Entry& e : w->entries)
            std::free(e.packet);
    for (Packet* p : sparePackets)
        std::free(p);
}

void dropWaiting(TransportCore& core) {
    for (auto& w : core.intake.waiting)
        for (const Waiting::Entry& e : w->entries)
            std::free(e.packet);
    core.intake.waiting.clear();
    core.intake.waitingEntries = core.intake.waitingCounted = core.intake.waitingBytes = 0;
}

}  // namespace pwnet
