// Helpers for transport tests: started peers on loopback and bounded waits for packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/rak_peer.h"
#include "net/secure_channel.h"
#include "tests/support/wait.h"

namespace nettest {

// Names the two instances of a test that runs on plain and on secured connections.
struct SecurityName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param ? "Secured" : "Plain";
    }
};

// The two ciphers of secured links, and the names of a test's instances for them.
inline const auto kBothCiphers = ::testing::Values(pwnet::kCipherChaCha20Poly1305, pwnet::kCipherAes256Gcm);
struct CipherName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param == pwnet::kCipherAes256Gcm ? "Aes256Gcm" : "ChaCha20Poly1305";
    }
};

struct PeerDeleter {
    void operator()(RakPeerInterface* p) const { RakNetworkFactory::DestroyRakPeerInterface(p); }
};
using PeerPtr = std::unique_ptr<RakPeerInterface, PeerDeleter>;

// A started peer on 127.0.0.1 (or host) and a free port; incoming connections allowed.
inline PeerPtr startPeer(unsigned short maxIncoming = 8, bool secure = false, const char* host = "127.0.0.1",
                         unsigned short port = 0, unsigned short maxConnections = 16) {
    PeerPtr p(RakNetworkFactory::GetRakPeerInterface());
    if (secure)
        p->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    SocketDescriptor sd(port, host);
    if (!p->Startup(maxConnections, 5, &sd, 1))
        return nullptr;
    p->SetMaximumIncomingConnections(maxIncoming);
    return p;
}

inline unsigned short portOf(RakPeerInterface& p) { return p.GetInternalID().port; }

// A child process's body: connects to 127.0.0.1:port and stays until it is killed (a program that
// dies without a word); 1 when the connect could not start.
inline int connectAndWaitToBeKilled(unsigned short port) {
    auto client = startPeer(0);
    if (!client || !client->Connect("127.0.0.1", port, nullptr, 0))
        return 1;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// An address as a text and a port; for in-memory cores, any address.
inline SystemAddress systemAddress(const char* ip, unsigned short port) {
    SystemAddress a;
    a.SetBinaryAddress(ip);
    a.port = port;
    return a;
}

inline SystemAddress loopback(unsigned short port, const char* ip = "127.0.0.1") { return systemAddress(ip, port); }

// One reliable ordered message on channel 0; what Send returns.
inline bool sendBytes(RakPeerInterface& p, const std::vector<uint8_t>& bytes, SystemAddress to,
                      bool broadcast = false) {
    return p.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
                  RELIABLE_ORDERED, 0, to, broadcast);
}

struct Received {
    std::vector<uint8_t> data;
    SystemAddress from;
    uint16_t index;
};

// Takes packets until pred accepts one or the time runs out; every packet taken is kept in *seen.
inline bool waitFor(RakPeerInterface& p, const std::function<bool(const Received&)>& pred, int timeoutMs = 3000,
                    std::vector<Received>* seen = nullptr) {
    // Packets are taken one by one: those after the accepted one stay queued.
    return support::waitUntil(
        [&] {
            while (Packet* packet = p.Receive()) {
                Received r{std::vector<uint8_t>(packet->data, packet->data + packet->length), packet->systemAddress,
                           packet->systemIndex};
                p.DeallocatePacket(packet);
                if (seen)
                    seen->push_back(r);
                if (pred(r))
                    return true;
            }
            return false;
        },
        std::chrono::milliseconds(timeoutMs));
}

inline bool waitForId(RakPeerInterface& p, unsigned char id, int timeoutMs = 3000, Received* out = nullptr) {
    return waitFor(
        p,
        [&](const Received& r) {
            if (r.data.empty() || r.data[0] != id)
                return false;
            if (out)
                *out = r;
            return true;
        },
        timeoutMs);
}

// Connects client to server and waits for both sides' connection events.
inline bool connectPair(RakPeerInterface& client, RakPeerInterface& server, int timeoutMs = 4000) {
    if (!client.Connect("127.0.0.1", portOf(server), nullptr, 0))
        return false;
    return waitForId(client, ID_CONNECTION_REQUEST_ACCEPTED, timeoutMs) &&
           waitForId(server, ID_NEW_INCOMING_CONNECTION, timeoutMs);
}

// A server (plain or secured, four incoming connections) and a client connected to it.
struct ConnectedPair {
    PeerPtr server, client;
    SystemAddress serverAddr, clientAddr;

    explicit ConnectedPair(bool secured) : server(startPeer(4, secured)), client(startPeer(0)) {
        if (server && client && connectPair(*client, *server)) {
            serverAddr = loopback(portOf(*server));
            clientAddr = loopback(portOf(*client));
        }
    }
    bool up() const { return server && client && serverAddr != UNASSIGNED_SYSTEM_ADDRESS; }
};

}  // namespace nettest
