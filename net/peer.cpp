// Connection table, packet delivery and message sending shared by the API and the thread.
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/peer_impl.h"

namespace pwnet {

// These are steady_clock readings, so differences between them are not moved by wall-clock
// changes.
int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// call_once runs the setup once per process, however many peers exist. A failure of either library
// ends the process.
void initializeLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort();
        if (enet_initialize() != 0)
            std::abort();
    });
}

Impl::Impl() {}

// Packets still waiting for the application are freed, and the server secret key is wiped from
// memory.
Impl::~Impl() {
    dropWaiting();
    sodium_memzero(serverSk, sizeof serverSk);
}

// A linear scan that returns the first connection at that address, or null.
Connection* Impl::findByAddress(const SystemAddress& a) {
    for (auto& c : connections)
        if (c->address == a)
            return c.get();
    return nullptr;
}

Connection* Impl::findByPeer(ENetPeer* p) {
    auto* c = static_cast<Connection*>(p->data);
    // peer->data is cleared whenever a connection ends, so a set pointer is always live;
    // the check guards against a stale handle all the same.
    if (c && c->peer == p)
        return c;
    return nullptr;
}

// Clears the ENet peer's back pointer first, so findByPeer can no longer reach c. The slot is
// cleared only if it still holds c. Erasing the owning unique_ptr destroys c and any packets it
// holds, so c must not be used after this call.
void Impl::removeConnection(Connection* c) {
    if (c->peer) {
        c->peer->data = nullptr;
        c->peer = nullptr;
    }
    if (c->slot >= 0 && static_cast<size_t>(c->slot) < slots.size() && slots[c->slot] == c)
        slots[c->slot] = nullptr;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == c) {
            connections.erase(it);
            return;
        }
    }
}

// Returns the lowest empty slot index, or -1 when every slot is taken.
int Impl::freeSlot() const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (!slots[i])
            return static_cast<int>(i);
    return -1;
}

size_t Impl::incomingCount() const {
    size_t n = 0;
    for (const auto& c : connections)
        if (!c->outgoing)
            ++n;
    return n;
}

// On a sealed connection the packet is the kFrameSealed byte followed by the seal of kind plus
// body, built in scratch. For a 10-byte body that is 1 + kSealOverhead + 11 bytes. On a plain
// connection it is kind then body, 11 bytes. If sealing fails, the packet is destroyed and the
// result is null.
ENetPacket* Impl::makeInner(Connection& c, uint8_t kind, const uint8_t* body, size_t len, uint32_t flags) {
    ENetPacket* packet = nullptr;
    if (c.secured) {
        packet = enet_packet_create(nullptr, 1 + kSealOverhead + 1 + len, flags);
        if (!packet)
            return nullptr;
        scratch.resize(1 + len);
        scratch[0] = kind;
        // Skipping the copy for an empty body keeps memcpy from being given a possibly null
        // source.
        if (len)
            std::memcpy(scratch.data() + 1, body, len);
        packet->data[0] = kFrameSealed;
        if (!c.channel.seal(packet->data, 1, scratch.data(), scratch.size(), packet->data + 1)) {
            enet_packet_destroy(packet);
            return nullptr;
        }
    } else {
        packet = enet_packet_create(nullptr, 1 + len, flags);
        if (!packet)
            return nullptr;
        packet->data[0] = kind;
        if (len)
            std::memcpy(packet->data + 1, body, len);
    }
    return packet;
}

// Returns false when there is no ENet peer, the packet cannot be built, or ENet refuses it. A
// refused packet is destroyed here.
bool Impl::sendInner(Connection& c, uint8_t kind, const uint8_t* body, size_t len, uint32_t flags, uint8_t channel) {
    if (!c.peer)
        return false;
    ENetPacket* packet = makeInner(c, kind, body, len, flags);
    if (!packet)
        return false;
    if (enet_peer_send(c.peer, channel, packet) < 0) {
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

// Sends one datagram straight on the host socket, outside any ENet peer. It does nothing without a
// host, and the result of the send is ignored.
void Impl::sendRaw(uint32_t ip, uint16_t port, const uint8_t* data, size_t len) {
    if (!host)
        return;
    ENetAddress to{};
    to.host = ip;
    to.port = port;
    ENetBuffer buffer;
    buffer.data = const_cast<uint8_t*>(data);
    buffer.dataLength = len;
    enet_socket_send(host->socket, &to, &buffer, 1);
}

// Closing the batches first turns them into packets. Held packets then go to ENet as far as each
// send window allows, and enet_host_flush sends everything. unsentBytes is reset only afterwards,
// since it counts bytes since the last flush.
void Impl::flush() {
    if (host) {
        closeBatches();
        for (auto& c : connections)
            releaseHeld(*c, false);
        enet_host_flush(host);
        for (auto& c : connections)
            c->unsentBytes = 0;
        flushDue = false;
    }
}

// Writing 1 to the eventfd raises its counter and wakes a thread waiting on it.
void Impl::wake() {
    if (wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(wakeFd, &one, sizeof one);
        (void)r;
    }
}

// With it_interval zero the timer fires once, 100 µs (100000 ns) later. Arming it again replaces
// any pending expiry.
void Impl::armFlushTimer() {
    if (flushTimerFd < 0)
        return;
    itimerspec when{};
    when.it_value.tv_nsec = kTailFlushUs * 1000;
    timerfd_settime(flushTimerFd, 0, &when, nullptr);
}

void Impl::applyTimeout(ENetPeer* p) {
    // Lost only after timeoutMs without an acknowledgement, however many resends that took.
    enet_peer_timeout(p, 32, timeoutMs, timeoutMs);
}

}  // namespace pwnet
