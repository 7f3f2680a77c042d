// The shell around the transport's logic: the socket and ENet's host, the network thread and
// its wait (thread_wait.h), and the lock that the application's calls and the thread share.
// Everything in RakPeerImpl is guarded by its mutex unless it is atomic.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_policy.h"
#include "net/thread_wait.h"
#include "net/transport_core.h"

namespace pwnet {

// Monotonic clocks that the test clock hook does not move, and the times the logic is given.
int64_t monotonicMs();
int64_t monotonicUs();
Now currentTime();
void initializeLibraries();
// local_address_posix.cpp, local_address_win32.cpp
std::vector<std::string> localIpv4Addresses();

// A mutex that spins briefly before it sleeps: the holders keep it for microseconds, and a
// thread put to sleep on contention costs far more than that to wake.
class SpinFirstMutex {
public:
    // About 10 us of pauses: long enough to catch the gap between two polls of an application
    // that polls without pause (sleeping instead costs it a wake-up call at its unlock), short
    // enough not to take a core from it for long.
    static constexpr int kSpins = 512;
    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            if (m_.try_lock())
                return;
            __builtin_ia32_pause();
        }
        m_.lock();
    }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

// What the shell keeps per ENet peer: data packets held back while the send window is full, in
// order; the bytes handed to ENet since the last flush; ENet's counters at the last look (ENet
// restarts them every few seconds).
struct LinkFlow {
    struct Held {
        ENetPacket* packet;
        uint8_t channel;
    };
    std::deque<Held> held;
    size_t unsentBytes = 0;
    uint32_t lastEnetSent = 0, lastEnetLost = 0;
    uint32_t lastCappedLost = 0;  // ENet's loss count when the resend intervals were last capped
};

inline constexpr size_t kSparePeers = 8;
// ENet's first guess of a round trip for a new peer, and the longest resend interval while a
// connection is being set up (ENet doubles it after every loss, without bound).
inline constexpr uint32_t kInitialRoundTripMs = 100;
inline constexpr uint32_t kHandshakeResendCapMs = 300;
inline constexpr uint32_t kResendCapMs = 500;

}  // namespace pwnet

class RakPeerImpl {
public:
    RakPeerImpl() = default;
    ~RakPeerImpl();

    pwnet::SpinFirstMutex mutex;
    pwnet::TransportCore core;
    ENetHost* host = nullptr;
    std::vector<pwnet::LinkFlow> flows;  // by link
    size_t heldPackets = 0;              // over every link
    // The time of the service turn under way, read when something first needs it.
    pwnet::Now serviceTime;
    bool serviceTimeRead = false;
    std::thread thread;
    pwnet::ThreadWait wait;  // wake-ups, the one-shot timer that flushes a burst's tail, the socket
    bool tailTimerArmed = false;
    std::atomic<bool> running{false};
    // Who takes the socket in (monotonic microseconds); what the thread reads of it is published
    // to the two atomics below, which the thread reads without the lock.
    pwnet::SocketPolicy policy;
    std::atomic<int64_t> appServicedUs{pwnet::SocketPolicy{}.appServicedUs};
    std::atomic<int64_t> appWaitUs{pwnet::SocketPolicy{}.appWaitUs};
    // Set by the network thread when it finds the socket readable.
    std::atomic<bool> socketReadable{false};
    int sleepMs = 30;
    uint32_t timeoutMs = 10000;
    RakNetStatistics statsOut{};
    std::vector<std::string> localIps;
};

namespace pwnet {

// enet_shell.cpp: the logic's requests carried out on ENet and the socket.
// Performs the outbox; then flushes, or sets the tail flush, as it asks. True when it flushed.
bool settle(RakPeerImpl& peer);
void perform(RakPeerImpl& peer);
// Batches closed, held packets released as the windows allow, and everything to the socket.
void flush(RakPeerImpl& peer);
void releaseHeld(RakPeerImpl& peer, int link, bool all);
void sampleEnetCounters(RakPeerImpl& peer, Connection& c);
void capResends(RakPeerImpl& peer);
void applyTimeout(const RakPeerImpl& peer, ENetPeer* p);
void wake(RakPeerImpl& peer);
// Makes the policy's latest choice visible to the network thread.
void publishPolicy(RakPeerImpl& peer);
inline int linkOf(const RakPeerImpl& peer, const ENetPeer* p) { return static_cast<int>(p - peer.host->peers); }

// Drops what `link` holds back.
void dropHeld(RakPeerImpl& peer, int link);

// network_thread.cpp
void threadMain(RakPeerImpl* peer);
// Takes in what the socket holds and hands ENet's events to the logic; how many events came.
int serviceOnce(RakPeerImpl& peer);
// Peer that the current thread is servicing; ENet's intercept callback has no user pointer.
extern thread_local RakPeerImpl* servicing;
int interceptThunk(ENetHost* host, ENetEvent* event);

inline SystemAddress toSystemAddress(const ENetAddress& a) { return SystemAddress(a.host, a.port); }
inline ENetAddress toEnetAddress(const SystemAddress& a) {
    ENetAddress e{};
    e.host = a.binaryAddress;
    e.port = a.port;
    return e;
}

}  // namespace pwnet
