// A test client on loopback: a transport peer that connects to a server's port, sends records
// or raw bytes, and keeps every record it receives for the test to look at.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "net/rak_peer.h"
#include "protocol/records.h"

namespace support {

// One received record (or other data led by a user identifier), as it arrived.
struct Received {
    std::vector<unsigned char> bytes;
    // The command identifier (byte 5 behind the time stamp marker).
    int id() const;
    // The header's origin.
    SystemAddress origin() const;
    // The record's bytes copied into a T; a short record leaves the rest as T's defaults.
    template <class T>
    T as() const {
        T record;
        std::memcpy(static_cast<void*>(&record), bytes.data(), std::min(sizeof record, bytes.size()));
        return record;
    }
};

// A bare client sends records exactly as given. A game's client also stamps each record's
// header (origin: its address as the server sees it; time stamp: now) and pings the server now
// and then.
enum class ClientKind { bare, game };

class LoopbackClient {
public:
    // Starts connecting to 127.0.0.1:serverPort from `localPort` (0: any free port); poll() takes
    // the answer.
    explicit LoopbackClient(unsigned short serverPort, ClientKind kind = ClientKind::bare, unsigned short localPort = 0);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    // Banned, full, or the connection attempt failed.
    bool refused() const { return refused_; }
    // The server closed the connection, or it was lost.
    bool disconnected() const { return disconnected_; }
    RakPeerInterface& peer() const { return *peer_; }
    const SystemAddress& server() const { return server_; }
    // The client's address as the server sees it.
    SystemAddress address() const;

    void send(const KSTMP::BaseCommand& record);
    void sendBytes(const void* data, size_t length);
    void notify(int code, int param = 0);
    // A login without name or password, a player record that joins (no name), then `slots` slot
    // requests of `slots` slots each.
    void join(int slots);
    // A ship registration of this client's ship `ownerShipIndex`.
    void sendShip(int ownerShipIndex, int team, int shipClass, KSTMP::VC3 position = KSTMP::VC3());

    // Takes what arrived: connection events set the state, records go to the inbox.
    void poll();
    // As poll(), but hands each record to `take` at once instead of keeping it.
    void poll(const std::function<void(std::span<const unsigned char>)>& take);

    const std::vector<Received>& inbox() const { return inbox_; }
    void clear() { inbox_.clear(); }
    int count(int id) const;
    std::vector<Received> records(int id) const;
    // Every whole record of type R, in arrival order.
    template <class R>
    std::vector<R> records() const {
        std::vector<R> found;
        const R probe;
        for (const Received& r : inbox_) {
            if (r.bytes.size() < sizeof(R) || r.bytes[0] != ID_TIMESTAMP || r.bytes[5] != probe.packetID)
                continue;
            found.push_back(r.as<R>());
        }
        return found;
    }
    template <class R>
    size_t count() const {
        return records<R>().size();
    }
    // Notifiers with this code, in arrival order.
    std::vector<KSTMP::Notifier> notices(int code) const;
    // Phases announced to this client (ConnectionStatus), in arrival order.
    std::vector<uint32_t> phases() const;

private:
    RakPeerInterface* peer_;
    SystemAddress server_;
    ClientKind kind_;
    bool connected_ = false;
    bool refused_ = false;
    bool disconnected_ = false;
    std::vector<Received> inbox_;
};

}  // namespace support
