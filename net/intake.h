// What waits for the application: one queue per remote address and one for pings and pongs from
// outside connections, taken in turn, within bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "net/packet.h"

namespace pwnet {

struct Connection;
struct Now;
struct TransportCore;

// Packets from one remote address (or from outside connections) that wait for the application,
// in the order they came. Counted entries (data, forgery notices) are held to the bounds; the
// events of a connection's life are not, and stay in their place when counted ones are dropped.
struct Waiting {
    struct Entry {
        Packet* packet;
        bool counted;
    };
    SystemAddress address;
    bool unconnected = false;  // pings and pongs from outside connections, from any address
    std::deque<Entry> entries;
    size_t counted = 0;
    size_t bytes = 0;  // payload bytes of the counted entries
};

struct Intake {
    Intake() = default;
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;
    ~Intake();

    // Queues with packets, in turn order: takeWaiting takes from the front one and puts it last.
    std::deque<std::unique_ptr<Waiting>> waiting;
    size_t waitingEntries = 0;  // every entry of every queue
    size_t waitingCounted = 0;  // counted entries of the connections' queues
    size_t waitingBytes = 0;
    uint64_t unconnectedDropped = 0;
    std::vector<Packet*> sparePackets;  // small blocks for reuse
};

// An event of the connection life at `from`: behind everything waiting from there, never refused.
void deliver(TransportCore& core, unsigned char id, const SystemAddress& from, int slot);
// A packet of connection c, held to the bounds: past them c is closed and removed, and the
// packet dropped; false then.
bool deliverCounted(TransportCore& core, Connection& c, Packet* p);
// A ping or pong from outside connections: dropped and counted past the cap.
void deliverUnconnected(TransportCore& core, const SystemAddress& from, int slot, const uint8_t* data, size_t len);
// Whether a new incoming connection from `from` must wait: its address, or the whole peer, has
// as many packets waiting as the bound.
bool intakeCrowded(const TransportCore& core, const SystemAddress& from);
// The next packet in turn, or null.
Packet* takeWaiting(TransportCore& core);
void dropWaiting(TransportCore& core);

// A packet record followed by its bytes, in one block that releasePacket takes back. Blocks of
// small packets are kept for reuse: a burst of small messages would otherwise go through the
// allocator's slow path for each one.
Packet* newPacket(TransportCore& core, const SystemAddress& from, int slot, const uint8_t* data, size_t len);
void releasePacket(TransportCore& core, Packet* p);
inline constexpr size_t kSmallPacketBytes = 232;  // a small block's room for bytes
inline constexpr size_t kSparePackets = 1024;

}  // namespace pwnet
