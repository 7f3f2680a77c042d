// A UDP relay between clients and one server on loopback, for tests: it forwards datagrams in
// both directions and can inspect, modify, drop, delay, duplicate, reorder and corrupt them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/udp_socket.h"

namespace nettest {

enum class Direction { ToServer = 0, ToClient = 1 };

// Impairment of one direction; rates are probabilities per datagram. Each client's datagrams in
// each direction are a flow with draws of its own, seeded by the relay's seed and the client's
// place in the order of first appearance: what one client draws does not depend on how much the
// others send, or when.
struct Impairment {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;   // a reordered datagram waits an extra delay + jitter + 20 ms
    int delayMs = 0;
    int jitterMs = 0;     // uniform extra delay 0..jitterMs
    double corrupt = 0;   // one random byte of the datagram flipped
    double corruptBytes = 0;  // every byte flipped at this rate
    int maxLossRun = 0;   // > 0: a loss drawn after this many lost datagrams of the flow in a row passes
};

class UdpRelay {
public:
    // Forwards to 127.0.0.1:serverPort; listens on 127.0.0.1 at a free port.
    explicit UdpRelay(uint16_t serverPort, uint32_t seed = 1);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    uint16_t port() const { return port_; }
    // Sees every datagram before impairment; may change it; returning false drops it.
    using Filter = std::function<bool(Direction, std::vector<uint8_t>&)>;
    void setFilter(Filter filter);
    void setImpairment(Direction d, const Impairment& i);
    // Sends bytes in a direction as the relay would (to the server from the last client's
    // back socket, or to the last client).
    void inject(Direction d, const std::vector<uint8_t>& bytes);
    uint64_t forwarded(Direction d) const { return forwarded_[static_cast<int>(d)].load(); }

private:
    struct Pending {
        int64_t dueUs;
        uint64_t order;
        support::udp::Socket fd;
        uint32_t ip;
        uint16_t port;
        Direction dir;
        std::vector<uint8_t> bytes;
        bool operator>(const Pending& o) const { return dueUs != o.dueUs ? dueUs > o.dueUs : order > o.order; }
    };
    void run();
    struct Flow {
        std::mt19937_64 rng;
        int lossRun = 0;  // datagrams lost in a row
    };
    Flow& flowOf(uint64_t clientKey, Direction d);
    void handle(Direction d, uint64_t clientKey, support::udp::Socket outFd, uint32_t ip, uint16_t port,
                std::vector<uint8_t> bytes);
    void schedule(Pending p);
    support::udp::Socket backSocketFor(uint64_t clientKey);

    support::udp::Socket front_ = support::udp::none;
    uint16_t port_ = 0;
    uint16_t serverPort_;
    support::udp::Socket wake_ = support::udp::none;  // a datagram to it ends the thread's wait
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    Filter filter_;
    Impairment impair_[2];
    uint32_t seed_;
    std::map<uint64_t, uint32_t> clientNumbers_;  // client ip:port -> place in order of appearance
    std::map<std::pair<uint64_t, int>, Flow> flows_;
    std::map<uint64_t, support::udp::Socket> backs_;  // client ip:port -> socket towards the server
    std::map<support::udp::Socket, uint64_t> clientOfBack_;
    uint64_t lastClient_ = 0;
    std::vector<Pending> queue_;            // min-heap by due time
    uint64_t order_ = 0;
    std::atomic<uint64_t> forwarded_[2] = {0, 0};
};

}  // namespace nettest
