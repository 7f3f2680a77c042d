// Transport figures on loopback, every row measured in this one run under the same rules.
//
// Rows:
//   udp           two UDP sockets: the floor under every other row (a datagram per message for
//                 round trips, packed datagrams for throughput)
//   enet          raw ENet, reliable packets on channel 0, one message per packet
//   enet-packed   raw ENet, packing messages into packets as the layer batches them
//   layer         RakPeerInterface, plain
//   layer-aes     RakPeerInterface, secured with AES-256-GCM
//   layer-chacha  RakPeerInterface, secured with ChaCha20-Poly1305 (as on a machine without AES)
//
// Each row runs under one waiting discipline at a time, the same for every thread of every row:
//   spin   every wait polls again at once: recv with MSG_DONTWAIT, enet_host_service with timeout
//          0, Receive() again; between polls that found nothing the thread yields its core
//          (sched_yield), so that two spinning threads that share a core on a busy machine do not
//          hold each other up for a whole time slice.
//   block  every wait sleeps in the kernel until something comes: blocking recv; ENet waiting in
//          enet_host_service with a timeout for an event, or in enet_socket_wait for the
//          acknowledgements a sender needs (they raise no event, so enet_host_service would sleep
//          through them to its timeout); the layer has no call that waits for a packet, so its
//          application threads sleep --layer-sleep-us after each Receive() that found nothing,
//          while its network threads wait in poll as they always do.
//
// Round trips: one message out, the far side sends it back; median and 99th percentile of one
// round's samples. A lone message leaves the layer unpacked, so enet-packed has no round trips.
// Throughput: reliable ordered messages one way, timed from the first send to the moment the
// receiving application took the last one. Senders are bounded as the layer bounds itself: none
// runs further ahead of the receiving application than half of what the layer lets wait for an
// application (pwnet::kMaxWaitingMessages, kMaxWaitingBytes); raw ENet senders also keep what is
// in flight within the peer's send window, as the layer's send path does; the UDP sender, with no
// acknowledgements to go by, takes credits from the receiver and keeps within its socket buffer.
// Packing rows (enet-packed, and the UDP row's throughput) put (length u16, message) entries
// into packets of at most pwnet::kBatchBytes, as the layer does with messages sent in a burst.
// Context switches: voluntary and involuntary ones of the whole process over the measured window.
//
// Rounds: every row runs once per round, rows taking turns within a round. Each figure reported is
// the median over the rounds in which its phase succeeded (the mean of the middle two for an even
// count); a round's median and 99th percentile come from that round's own samples. A layer row's
// ratio to a raw row is taken within each round where both succeeded, and the median of those
// per-round ratios is reported. --json adds every round's figures and ratios.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "net/peer_shell.h"
#include "net/rak_peer.h"
#include "net/secure_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { Spin, Block };
enum class Row { Udp, Enet, EnetPacked, Layer, LayerAes, LayerChaCha };

struct RowName {
    Row row;
    const char* key;
    const char* label;
};
constexpr RowName kRowNames[] = {
    {Row::Udp, "udp", "raw UDP"},
    {Row::Enet, "enet", "raw ENet"},
    {Row::EnetPacked, "enet-packed", "raw ENet, packed"},
    {Row::Layer, "layer", "layer, plain"},
    {Row::LayerAes, "layer-aes", "layer, AES-256-GCM"},
    {Row::LayerChaCha, "layer-chacha", "layer, ChaCha20-Poly1305"},
};

const RowName& nameOf(Row row) {
    for (const RowName& n : kRowNames)
        if (n.row == row)
            return n;
    return kRowNames[0];
}
const char* nameOf(Wait w) { return w == Wait::Spin ? "spin" : "block"; }

// First byte of every message and raw packet.
constexpr uint8_t kEchoMark = 0xF0;    // the far side sends it back
constexpr uint8_t kCountMark = 0xF1;   // the far side counts it
constexpr uint8_t kBatchMark = 0xF2;   // raw rows: (length u16, message) entries follow
constexpr uint8_t kCreditMark = 0xF3;  // raw UDP: the receiver's count (u64) back to the sender
static_assert(kEchoMark >= ID_USER_PACKET_ENUM);

constexpr int kWarmUpRoundTrips = 100;
constexpr int kServeTimeoutMs = 5;  // how long a blocked server thread waits before it looks at `stop`

// Spin discipline, after a poll that found nothing.
void spinPause() { std::this_thread::yield(); }

// What one measurement needs.
struct Setup {
    Wait wait = Wait::Spin;
    size_t size = 100;
    int roundTrips = 0;
    long messages = 0;
    int layerSleepUs = 50;
    double limitSeconds = 20;  // a phase that takes longer fails
};

// One row's figures in one round, under one discipline at one message size.
struct Figures {
    bool roundTripsOk = false;
    double medianUs = 0, p99Us = 0, switchesPerRoundTrip = 0;
    bool throughputOk = false;
    double messagesPerSecond = 0, megabytesPerSecond = 0, switchesPerThousand = 0;
};

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

Clock::time_point deadlineFor(const Setup& s) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.limitSeconds));
}

long contextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// What the receiving application took, and when it last took some (the end of a throughput run).
struct Counter {
    std::atomic<long> taken{0};
    std::atomic<int64_t> lastNs{0};
    void add(long n) {
        if (n <= 0)
            return;
        lastNs.store(nowNs(), std::memory_order_relaxed);
        taken.fetch_add(n, std::memory_order_release);
    }
};

// Messages to count in a raw packet: one counted message, or a batch of entries.
long messagesIn(const uint8_t* d, size_t n) {
    if (n == 0)
        return 0;
    if (d[0] == kCountMark)
        return 1;
    if (d[0] != kBatchMark)
        return 0;
    long count = 0;
    for (size_t at = 1; at + 2 <= n;) {
        const size_t len = pwnet::getU16(d + at);
        if (len == 0 || at + 2 + len > n)
            break;
        count += d[at + 2] == kCountMark;
        at += 2 + len;
    }
    return count;
}

// Messages per packet when packing as the layer does.
long perPacket(size_t size) { return std::max<long>(1, static_cast<long>(pwnet::kBatchBytes / (2 + size))); }

std::vector<uint8_t> packBatch(long count, size_t size) {
    std::vector<uint8_t> out(1 + static_cast<size_t>(count) * (2 + size), 0x5A);
    out[0] = kBatchMark;
    for (long i = 0; i < count; ++i) {
        uint8_t* entry = out.data() + 1 + static_cast<size_t>(i) * (2 + size);
        pwnet::putU16(entry, static_cast<uint16_t>(size));
        entry[2] = kCountMark;
    }
    return out;
}

std::vector<uint8_t> message(uint8_t mark, size_t size) {
    std::vector<uint8_t> m(size, 0x5A);
    m[0] = mark;
    return m;
}

// How far a sender may run ahead of what the receiving application took: at most half of what the
// layer lets wait for an application, past which it closes the connection.
long aheadBound(size_t size) {
    const long byNumber = pwnet::kMaxWaitingMessages;
    const long byBytes = static_cast<long>(pwnet::kMaxWaitingBytes / size);
    return std::max<long>(1, std::min(byNumber, byBytes) / 2);
}

// ---- raw UDP ----

struct UdpPair {
    int client = -1, server = -1;
    Wait wait = Wait::Spin;
    long window = 1;       // throughput: messages the sender may have beyond the last credit
    long creditEvery = 1;  // throughput: the receiver sends a credit after this many messages
    Counter counter;
    std::atomic<bool> stop{false};
    std::thread serverThread;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

    static int openSocket(Wait w) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        if (w == Wait::Block) {
            // Blocking recv, cut off now and then so a thread can look at its stop flag.
            timeval tv{0, kServeTimeoutMs * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        return fd;
    }
    static bool connectTo(int fd, int other) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        return ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
               ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    }
    // Spin: a recv that does not wait; block: one that waits.
    ssize_t receive(int fd, uint8_t* buf, size_t cap) const {
        return ::recv(fd, buf, cap, wait == Wait::Spin ? MSG_DONTWAIT : 0);
    }
    void pauseIfSpinning() const {
        if (wait == Wait::Spin)
            spinPause();
    }

    bool start(const Setup& s) {
        wait = s.wait;
        client = openSocket(s.wait);
        server = openSocket(s.wait);
        if (client < 0 || server < 0 || !connectTo(client, server) || !connectTo(server, client))
            return false;
        // Keep within the receive buffer: loopback drops what does not fit. A datagram takes
        // its bytes rounded up to a power of two and some bookkeeping: at most twice (bytes + 512).
        int buf = 1 << 22;
        setsockopt(server, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        socklen_t len = sizeof buf;
        getsockopt(server, SOL_SOCKET, SO_RCVBUF, &buf, &len);
        const long k = perPacket(s.size);
        const long datagrams = std::max<long>(2, buf / static_cast<long>(2 * (packBatch(k, s.size).size() + 512)));
        window = std::max(std::min(aheadBound(s.size), datagrams * k), 2 * k);
        creditEvery = std::max<long>(1, window / 4);
        serverThread = std::thread([this] { serve(); });
        return true;
    }

    void serve() {
        std::vector<uint8_t> in(65536);
        long sinceCredit = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const ssize_t n = receive(server, in.data(), in.size());
            if (n <= 0) {
                pauseIfSpinning();
                continue;
            }
            if (in[0] == kEchoMark) {
                ::send(server, in.data(), static_cast<size_t>(n), 0);
                continue;
            }
            const long got = messagesIn(in.data(), static_cast<size_t>(n));
            counter.add(got);
            sinceCredit += got;
            if (sinceCredit >= creditEvery) {
                uint8_t credit[9] = {kCreditMark};
                const uint64_t taken = static_cast<uint64_t>(counter.taken.load(std::memory_order_relaxed));
                std::memcpy(credit + 1, &taken, sizeof taken);
                ::send(server, credit, sizeof credit, 0);
                sinceCredit = 0;
            }
        }
    }

    bool roundTrip(const std::vector<uint8_t>& msg, Clock::time_point deadline) {
        if (::send(client, msg.data(), msg.size(), 0) != static_cast<ssize_t>(msg.size()))
            return false;
        for (;;) {
            const ssize_t n = receive(client, buffer.data(), buffer.size());
            if (n > 0 && buffer[0] == kEchoMark)
                return true;
            if (n <= 0 && Clock::now() > deadline)
                return false;
            pauseIfSpinning();
        }
    }

    // Packed datagrams, one send each, as far as the credits allow.
    bool stream(const Setup& s, Clock::time_point deadline) {
        const long k = perPacket(s.size);
        const std::vector<uint8_t> full = packBatch(k, s.size);
        std::vector<uint8_t> tail;
        long sent = 0, credited = 0;
        while (counter.taken.load(std::memory_order_acquire) < s.messages) {
            if (Clock::now() > deadline)
                return false;
            while (sent < s.messages) {
                const long n = std::min(k, s.messages - sent);
                if (sent + n - credited > window)
                    break;
                if (n < k)
                    tail = packBatch(n, s.size);
                const std::vector<uint8_t>& d = n == k ? full : tail;
                if (::send(client, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size()))
                    return false;
                sent += n;
            }
            // Nothing more may go: wait for a credit (block) or look for one (spin), then take
            // any others already there.
            uint8_t in[16];
            ssize_t r = receive(client, in, sizeof in);
            if (r <= 0)
                pauseIfSpinning();
            for (; r > 0; r = ::recv(client, in, sizeof in, MSG_DONTWAIT)) {
                uint64_t taken = 0;
                if (in[0] == kCreditMark && r >= 9) {
                    std::memcpy(&taken, in + 1, sizeof taken);
                    credited = std::max(credited, static_cast<long>(taken));
                }
            }
        }
        return true;
    }

    ~UdpPair() {
        stop = true;
        if (serverThread.joinable())
            serverThread.join();
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
};

// ---- raw ENet ----

// Whether `bytes` more may go without going past the peer's send window, counting what was
// queued since the last service: the layer's own test before it hands a packet to ENet.
bool windowHasRoom(const ENetPeer* p, size_t unsent, size_t bytes) {
    const uint64_t busy = uint64_t{p->reliableDataInTransit} + unsent;
    if (busy == 0)
        return true;
    const uint64_t window =
        std::max<uint64_t>(uint64_t{p->windowSize} * p->packetThrottle / ENET_PEER_PACKET_THROTTLE_SCALE, p->mtu);
    return busy + bytes <= window;
}

// Two hosts made as the layer makes its own (its channel count, no bandwidth limits); the server
// side runs on its own thread, as the layer's peer at the far end does.
struct EnetPair {
    ENetHost *server = nullptr, *client = nullptr;
    ENetPeer* toServer = nullptr;
    Wait wait = Wait::Spin;
    bool packed = false;
    Counter counter;
    std::atomic<bool> stop{false};
    std::thread serverThread;

    bool start(const Setup& s, bool packedRow) {
        wait = s.wait;
        packed = packedRow;
        ENetAddress local{};
        enet_address_set_host(&local, "127.0.0.1");
        local.port = 0;
        server = enet_host_create(&local, 1 + pwnet::kSparePeers, pwnet::kChannels, 0, 0);
        client = enet_host_create(&local, 1 + pwnet::kSparePeers, pwnet::kChannels, 0, 0);
        if (!server || !client)
            return false;
        ENetAddress bound{};
        enet_socket_get_address(server->socket, &bound);
        ENetAddress target = local;
        target.port = bound.port;
        serverThread = std::thread([this] { serve(); });
        toServer = enet_host_connect(client, &target, pwnet::kChannels, 0);
        if (!toServer)
            return false;
        const auto end = Clock::now() + std::chrono::seconds(4);
        ENetEvent e;
        while (Clock::now() < end)
            if (enet_host_service(client, &e, 10) > 0 && e.type == ENET_EVENT_TYPE_CONNECT)
                return true;
        return false;
    }

    // Spin: service without waiting. Block: wait in the service for an event; it returns as soon
    // as a packet arrives.
    void serve() {
        ENetEvent e;
        while (!stop.load(std::memory_order_relaxed)) {
            if (enet_host_service(server, &e, wait == Wait::Block ? kServeTimeoutMs : 0) <= 0) {
                if (wait == Wait::Spin)
                    spinPause();
                continue;
            }
            do {
                if (e.type != ENET_EVENT_TYPE_RECEIVE)
                    continue;
                const uint8_t* d = e.packet->data;
                const size_t n = e.packet->dataLength;
                if (n > 0 && d[0] == kEchoMark) {
                    enet_peer_send(e.peer, 0, enet_packet_create(d, n, ENET_PACKET_FLAG_RELIABLE));
                    enet_host_flush(server);
                } else {
                    counter.add(messagesIn(d, n));
                }
                enet_packet_destroy(e.packet);
            } while (enet_host_check_events(server, &e) > 0);
        }
    }

    bool roundTrip(const std::vector<uint8_t>& msg, Clock::time_point deadline) {
        ENetPacket* p = enet_packet_create(msg.data(), msg.size(), ENET_PACKET_FLAG_RELIABLE);
        if (!p || enet_peer_send(toServer, 0, p) < 0)
            return false;
        enet_host_flush(client);
        ENetEvent e;
        for (;;) {
            const int r = enet_host_service(client, &e, wait == Wait::Block ? kServeTimeoutMs : 0);
            if (r > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                const bool echo = e.packet->dataLength > 0 && e.packet->data[0] == kEchoMark;
                enet_packet_destroy(e.packet);
                if (echo)
                    return true;
            }
            if (r < 0 || (r == 0 && Clock::now() > deadline))
                return false;
            if (r == 0 && wait == Wait::Spin)
                spinPause();
        }
    }

    bool stream(const Setup& s, Clock::time_point deadline) {
        const long bound = aheadBound(s.size);
        const long k = packed ? std::min(perPacket(s.size), bound) : 1;
        const std::vector<uint8_t> full = packed ? packBatch(k, s.size) : message(kCountMark, s.size);
        std::vector<uint8_t> tail;
        long sent = 0;
        size_t unsent = 0;
        ENetEvent e;
        while (counter.taken.load(std::memory_order_acquire) < s.messages) {
            if (Clock::now() > deadline)
                return false;
            while (sent < s.messages) {
                const long n = std::min(k, s.messages - sent);
                if (n < k)
                    tail = packBatch(n, s.size);
                const std::vector<uint8_t>& d = n == k ? full : tail;
                if (sent + n - counter.taken.load(std::memory_order_relaxed) > bound ||
                    !windowHasRoom(toServer, unsent, d.size()))
                    break;
                ENetPacket* p = enet_packet_create(d.data(), d.size(), ENET_PACKET_FLAG_RELIABLE);
                if (!p || enet_peer_send(toServer, 0, p) < 0)
                    return false;
                sent += n;
                unsent += d.size();
            }
            // Nothing more may go until acknowledgements come. Block: send what is queued and
            // wait on the socket for them. Spin: service and yield. Then service without waiting
            // to take them in.
            if (wait == Wait::Block) {
                enet_host_flush(client);
                enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
                enet_socket_wait(client->socket, &condition, kServeTimeoutMs);
            }
            while (enet_host_service(client, &e, 0) > 0)
                if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
            unsent = 0;
            if (wait == Wait::Spin)
                spinPause();
        }
        return true;
    }

    ~EnetPair() {
        stop = true;
        if (serverThread.joinable())
            serverThread.join();
        if (client)
            enet_host_destroy(client);
        if (server)
            enet_host_destroy(server);
    }
};

// ---- the transport layer ----

struct LayerPair {
    RakPeerInterface server, client;
    SystemAddress serverAddr;
    Wait wait = Wait::Spin;
    int sleepUs = 50;
    Counter counter;
    std::atomic<bool> stop{false};
    std::thread serverApp;

    // After a Receive() that found nothing. Spin: yield and try again. Block: the layer has no
    // call that waits for a packet; the closest is a short sleep.
    void idle() const {
        if (wait == Wait::Block)
            std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
        else
            spinPause();
    }

    // cipherMask narrows the ciphers both peers run (0: what the machine runs).
    bool start(const Setup& s, bool secured, uint8_t cipherMask) {
        wait = s.wait;
        sleepUs = s.layerSleepUs;
        pwnet::limitLocalCiphers(cipherMask);
        if (secured)
            server.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
        SocketDescriptor sd(0, "127.0.0.1");
        const bool up = server.Startup(4, 30, &sd, 1) && client.Startup(1, 30, &sd, 1);
        pwnet::limitLocalCiphers(0);
        if (!up)
            return false;
        server.SetMaximumIncomingConnections(4);
        serverAddr = server.GetInternalID();
        if (!client.Connect("127.0.0.1", serverAddr.port, nullptr, 0))
            return false;
        serverApp = std::thread([this] { serve(); });
        pthread_setname_np(serverApp.native_handle(), "bench-serve");
        const auto end = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < end) {
            if (Packet* p = client.Receive()) {
                const bool ok = p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
                client.DeallocatePacket(p);
                if (ok)
                    return true;
            } else {
                idle();
            }
        }
        return false;
    }

    // Counted messages are reported when Receive() has no more for now (or after 64), as the raw
    // receivers report a packet's messages together: one clock reading per report.
    void serve() {
        long pending = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            Packet* p = server.Receive();
            if (!p || pending >= 64) {
                counter.add(pending);
                pending = 0;
            }
            if (!p) {
                idle();
                continue;
            }
            if (p->length > 0 && p->data[0] == kEchoMark)
                server.Send(reinterpret_cast<char*>(p->data), static_cast<int>(p->length), HIGH_PRIORITY,
                            RELIABLE_ORDERED, 0, p->systemAddress, false);
            else if (p->length > 0 && p->data[0] == kCountMark)
                ++pending;
            server.DeallocatePacket(p);
        }
    }

    bool send(const std::vector<uint8_t>& msg) {
        return client.Send(reinterpret_cast<const char*>(msg.data()), static_cast<int>(msg.size()), HIGH_PRIORITY,
                           RELIABLE_ORDERED, 0, serverAddr, false);
    }

    bool roundTrip(const std::vector<uint8_t>& msg, Clock::time_point deadline) {
        if (!send(msg))
            return false;
        for (;;) {
            if (Packet* p = client.Receive()) {
                const bool echo = p->data[0] == kEchoMark;
                client.DeallocatePacket(p);
                if (echo)
                    return true;
                continue;
            }
            if (Clock::now() > deadline)
                return false;
            idle();
        }
    }

    // A wait of the sending application: it polls for input (which takes in what came, the
    // acknowledgements among it), as the raw senders service their hosts while they wait.
    void pollWhileWaiting() {
        if (Packet* p = client.Receive())
            client.DeallocatePacket(p);
        else
            idle();
    }

    // One Send per message: the layer packs those sent in a burst itself.
    bool stream(const Setup& s, Clock::time_point deadline) {
        const long bound = aheadBound(s.size);
        const std::vector<uint8_t> msg = message(kCountMark, s.size);
        for (long i = 0; i < s.messages; ++i) {
            while (i + 1 - counter.taken.load(std::memory_order_relaxed) > bound) {
                if (Clock::now() > deadline)
                    return false;
                pollWhileWaiting();
            }
            if (!send(msg))
                return false;
        }
        while (counter.taken.load(std::memory_order_acquire) < s.messages) {
            if (Clock::now() > deadline)
                return false;
            pollWhileWaiting();
        }
        return true;
    }

    ~LayerPair() {
        stop = true;
        if (serverApp.joinable())
            serverApp.join();
        client.Shutdown(0);
        server.Shutdown(0);
    }
};

// ---- measuring ----

template <class Pair>
void measureRoundTrips(Pair& pair, const Setup& s, Figures& f) {
    const std::vector<uint8_t> msg = message(kEchoMark, s.size);
    const auto deadline = deadlineFor(s);
    for (int i = 0; i < std::min(kWarmUpRoundTrips, s.roundTrips); ++i)
        if (!pair.roundTrip(msg, deadline))
            return;
    std::vector<double> rtts;
    rtts.reserve(static_cast<size_t>(s.roundTrips));
    const long switches = contextSwitches();
    for (int i = 0; i < s.roundTrips; ++i) {
        const auto t0 = Clock::now();
        if (!pair.roundTrip(msg, deadline))
            return;
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    f.switchesPerRoundTrip = static_cast<double>(contextSwitches() - switches) / s.roundTrips;
    std::sort(rtts.begin(), rtts.end());
    f.medianUs = rtts[rtts.size() / 2];
    f.p99Us = rtts[rtts.size() * 99 / 100];
    f.roundTripsOk = true;
}

template <class Pair>
void measureThroughput(Pair& pair, const Setup& s, Figures& f) {
    const long switches = contextSwitches();
    const int64_t t0 = nowNs();
    if (!pair.stream(s, deadlineFor(s)))
        return;
    const double seconds = static_cast<double>(pair.counter.lastNs.load() - t0) / 1e9;
    f.switchesPerThousand = static_cast<double>(contextSwitches() - switches) * 1000.0 / s.messages;
    f.messagesPerSecond = s.messages / seconds;
    f.megabytesPerSecond = f.messagesPerSecond * static_cast<double>(s.size) / 1e6;
    f.throughputOk = true;
}

template <class Pair>
Figures measure(Pair& pair, const Setup& s, bool roundTrips) {
    Figures f;
    if (roundTrips && s.roundTrips > 0)
        measureRoundTrips(pair, s, f);
    if (s.messages > 0)
        measureThroughput(pair, s, f);
    return f;
}

// Every thread and socket a row starts is stopped by its pair's destructor, on every way out.
Figures runRow(Row row, const Setup& s) {
    switch (row) {
    case Row::Udp: {
        UdpPair pair;
        return pair.start(s) ? measure(pair, s, true) : Figures{};
    }
    case Row::Enet:
    case Row::EnetPacked: {
        EnetPair pair;
        const bool packed = row == Row::EnetPacked;
        return pair.start(s, packed) ? measure(pair, s, !packed) : Figures{};
    }
    case Row::Layer: {
        LayerPair pair;
        return pair.start(s, false, 0) ? measure(pair, s, true) : Figures{};
    }
    case Row::LayerAes: {
        LayerPair pair;
        return pair.start(s, true, pwnet::kCipherAes256Gcm) ? measure(pair, s, true) : Figures{};
    }
    case Row::LayerChaCha: {
        LayerPair pair;
        return pair.start(s, true, pwnet::kCipherChaCha20Poly1305) ? measure(pair, s, true) : Figures{};
    }
    }
    return {};
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU of an idle secured peer with one connection and occasional pings, in percent of a core.
double idlePeerCpuPercent(double seconds) {
    LayerPair pair;
    pair.stop = true;  // the application thread ends at once: only the network threads run
    Setup s;
    s.wait = Wait::Block;
    if (!pair.start(s, true, 0))
        return -1;
    pair.client.SetOccasionalPing(true);
    pair.server.SetOccasionalPing(true);
    const double c0 = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (processCpuSeconds() - c0) / seconds / 2 * 100;  // two peers in this process
}

// ---- report ----

// One row under one discipline at one size, with its figures of every round.
struct Result {
    Row row;
    Wait wait;
    size_t size;
    std::vector<Figures> rounds;
};

const Result* find(const std::vector<Result>& results, Row row, Wait wait, size_t size) {
    for (const Result& r : results)
        if (r.row == row && r.wait == wait && r.size == size)
            return &r;
    return nullptr;
}

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

bool runsRoundTrips(Row row, const Setup& s) { return s.roundTrips > 0 && row != Row::EnetPacked; }
bool runsThroughput(const Setup& s) { return s.messages > 0; }

// Median of the values that are not NaN, the mean of the middle two for an even count; NaN for none.
double median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty())
        return kNone;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// One figure of every round, NaN where its phase failed.
std::vector<double> perRound(const std::vector<Figures>& rounds, bool Figures::*ok, double Figures::*value) {
    std::vector<double> v;
    for (const Figures& f : rounds)
        v.push_back(f.*ok ? f.*value : kNone);
    return v;
}

int roundsOk(const std::vector<Figures>& rounds, bool Figures::*ok) {
    return static_cast<int>(std::count_if(rounds.begin(), rounds.end(), [ok](const Figures& f) { return f.*ok; }));
}

// Every figure the median over the rounds in which its phase succeeded.
Figures medianOf(const std::vector<Figures>& rounds) {
    constexpr auto rt = &Figures::roundTripsOk;
    constexpr auto tp = &Figures::throughputOk;
    Figures m;
    m.roundTripsOk = roundsOk(rounds, rt) > 0;
    m.medianUs = median(perRound(rounds, rt, &Figures::medianUs));
    m.p99Us = median(perRound(rounds, rt, &Figures::p99Us));
    m.switchesPerRoundTrip = median(perRound(rounds, rt, &Figures::switchesPerRoundTrip));
    m.throughputOk = roundsOk(rounds, tp) > 0;
    m.messagesPerSecond = median(perRound(rounds, tp, &Figures::messagesPerSecond));
    m.megabytesPerSecond = median(perRound(rounds, tp, &Figures::megabytesPerSecond));
    m.switchesPerThousand = median(perRound(rounds, tp, &Figures::switchesPerThousand));
    return m;
}

// A layer row against the raw rows with the same discipline and size. Round trips: multiples of
// the raw figures (lower is better); throughput: share of the raw rate.
struct Ratios {
    double medianVsEnet = kNone, p99VsEnet = kNone, shareOfEnetPacked = kNone, shareOfEnet = kNone;
    double medianVsUdp = kNone, p99VsUdp = kNone, shareOfUdp = kNone;
};

struct RatioName {
    double Ratios::*value;
    const char* key;
};
constexpr RatioName kRatioNames[] = {
    {&Ratios::medianVsEnet, "median_vs_enet"},
    {&Ratios::p99VsEnet, "p99_vs_enet"},
    {&Ratios::shareOfEnetPacked, "throughput_share_of_enet_packed"},
    {&Ratios::shareOfEnet, "throughput_share_of_enet"},
    {&Ratios::medianVsUdp, "median_vs_udp"},
    {&Ratios::p99VsUdp, "p99_vs_udp"},
    {&Ratios::shareOfUdp, "throughput_share_of_udp"},
};

// The ratios within round k: each needs both rows to have succeeded in that round.
Ratios ratiosIn(const std::vector<Result>& results, const Result& r, size_t k) {
    Ratios q;
    const Figures& f = r.rounds[k];
    auto over = [](bool ok, double a, bool baseOk, double b) { return ok && baseOk && b > 0 ? a / b : kNone; };
    if (const Result* raw = find(results, Row::Enet, r.wait, r.size)) {
        const Figures& e = raw->rounds[k];
        q.medianVsEnet = over(f.roundTripsOk, f.medianUs, e.roundTripsOk, e.medianUs);
        q.p99VsEnet = over(f.roundTripsOk, f.p99Us, e.roundTripsOk, e.p99Us);
        q.shareOfEnet = over(f.throughputOk, f.messagesPerSecond, e.throughputOk, e.messagesPerSecond);
    }
    if (const Result* raw = find(results, Row::EnetPacked, r.wait, r.size)) {
        const Figures& e = raw->rounds[k];
        q.shareOfEnetPacked = over(f.throughputOk, f.messagesPerSecond, e.throughputOk, e.messagesPerSecond);
    }
    if (const Result* raw = find(results, Row::Udp, r.wait, r.size)) {
        const Figures& u = raw->rounds[k];
        q.medianVsUdp = over(f.roundTripsOk, f.medianUs, u.roundTripsOk, u.medianUs);
        q.p99VsUdp = over(f.roundTripsOk, f.p99Us, u.roundTripsOk, u.p99Us);
        q.shareOfUdp = over(f.throughputOk, f.messagesPerSecond, u.throughputOk, u.messagesPerSecond);
    }
    return q;
}

std::vector<Ratios> ratiosPerRound(const std::vector<Result>& results, const Result& r) {
    std::vector<Ratios> v;
    for (size_t k = 0; k < r.rounds.size(); ++k)
        v.push_back(ratiosIn(results, r, k));
    return v;
}

std::vector<double> perRound(const std::vector<Ratios>& rounds, double Ratios::*value) {
    std::vector<double> v;
    for (const Ratios& q : rounds)
        v.push_back(q.*value);
    return v;
}

// Every ratio the median over the rounds that have it.
Ratios medianOf(const std::vector<Ratios>& rounds) {
    Ratios m;
    for (const RatioName& n : kRatioNames)
        m.*n.value = median(perRound(rounds, n.value));
    return m;
}

bool isLayer(Row row) { return row == Row::Layer || row == Row::LayerAes || row == Row::LayerChaCha; }

std::string cell(double v, const char* format) {
    if (std::isnan(v))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Rows with a phase that succeeded in fewer than all rounds, and in how many.
void printShortfalls(const std::vector<Result>& results, const Setup& s, int rounds) {
    bool any = false;
    for (const Result& r : results) {
        const int rt = roundsOk(r.rounds, &Figures::roundTripsOk);
        const int tp = roundsOk(r.rounds, &Figures::throughputOk);
        const bool rtShort = runsRoundTrips(r.row, s) && rt < rounds;
        const bool tpShort = runsThroughput(s) && tp < rounds;
        if (!rtShort && !tpShort)
            continue;
        if (!any)
            std::printf("\nsucceeded in fewer than %d rounds (medians over those; ratios only from rounds where "
                        "both rows succeeded):\n",
                        rounds);
        any = true;
        std::printf("%-5s %5zu  %-26s", nameOf(r.wait), r.size, nameOf(r.row).label);
        if (rtShort)
            std::printf(" round trips in %d of %d", rt, rounds);
        if (tpShort)
            std::printf("%s throughput in %d of %d", rtShort ? "," : "", tp, rounds);
        std::printf("\n");
    }
}

void printTable(const std::vector<Result>& results, const Setup& s, int rounds, double idle) {
    std::printf("loopback: figures are medians of %d round(s); ratios are medians of per-round ratios\n", rounds);
    std::printf("%-5s %5s  %-26s %10s %10s %7s %11s %9s %8s\n", "wait", "size", "row", "median us", "p99 us", "cs/rt",
                "msgs/s", "MB/s", "cs/kmsg");
    for (const Result& r : results) {
        const Figures f = medianOf(r.rounds);
        const bool rt = f.roundTripsOk, tp = f.throughputOk;
        std::printf("%-5s %5zu  %-26s %10s %10s %7s %11s %9s %8s\n", nameOf(r.wait), r.size, nameOf(r.row).label,
                    cell(rt ? f.medianUs : kNone, "%.1f").c_str(), cell(rt ? f.p99Us : kNone, "%.1f").c_str(),
                    cell(rt ? f.switchesPerRoundTrip : kNone, "%.2f").c_str(),
                    cell(tp ? f.messagesPerSecond : kNone, "%.0f").c_str(),
                    cell(tp ? f.megabytesPerSecond : kNone, "%.1f").c_str(),
                    cell(tp ? f.switchesPerThousand : kNone, "%.1f").c_str());
    }
    printShortfalls(results, s, rounds);
    std::printf("\nlayer against raw rows of the same wait and size, within each round (round trips: times the raw "
                "figure; throughput: share of the raw rate)\n");
    std::printf("%-5s %5s  %-26s %9s %9s %9s %9s %9s %9s %9s\n", "wait", "size", "row", "med/ENet", "p99/ENet",
                "tp/ENetPk", "tp/ENet", "med/UDP", "p99/UDP", "tp/UDP");
    for (const Result& r : results) {
        if (!isLayer(r.row))
            continue;
        const Ratios q = medianOf(ratiosPerRound(results, r));
        std::printf("%-5s %5zu  %-26s %9s %9s %9s %9s %9s %9s %9s\n", nameOf(r.wait), r.size, nameOf(r.row).label,
                    cell(q.medianVsEnet, "%.2fx").c_str(), cell(q.p99VsEnet, "%.2fx").c_str(),
                    cell(q.shareOfEnetPacked * 100, "%.0f%%").c_str(), cell(q.shareOfEnet * 100, "%.0f%%").c_str(),
                    cell(q.medianVsUdp, "%.2fx").c_str(), cell(q.p99VsUdp, "%.2fx").c_str(),
                    cell(q.shareOfUdp * 100, "%.0f%%").c_str());
    }
    if (!std::isnan(idle))
        std::printf("\nidle secured peer with one connection: %.3f%% of a core\n", idle);
}

// Medians as before under their keys; "per_round" holds each round's figure (null where it failed).
nlohmann::json toJson(const std::vector<Result>& results, const Setup& s, int rounds, double idle, bool aes) {
    using nlohmann::json;
    constexpr auto rt = &Figures::roundTripsOk;
    constexpr auto tp = &Figures::throughputOk;
    json rows = json::array(), ratios = json::array();
    for (const Result& r : results) {
        const Figures f = medianOf(r.rounds);
        json row = {{"row", nameOf(r.row).key}, {"wait", nameOf(r.wait)}, {"size", r.size}};
        row["rounds_ok"] = {{"round_trip", roundsOk(r.rounds, rt)}, {"throughput", roundsOk(r.rounds, tp)}};
        row["round_trip"] =
            f.roundTripsOk
                ? json{{"median_us", f.medianUs},
                       {"p99_us", f.p99Us},
                       {"context_switches_per_round_trip", f.switchesPerRoundTrip},
                       {"per_round",
                        {{"median_us", perRound(r.rounds, rt, &Figures::medianUs)},
                         {"p99_us", perRound(r.rounds, rt, &Figures::p99Us)},
                         {"context_switches_per_round_trip", perRound(r.rounds, rt, &Figures::switchesPerRoundTrip)}}}}
                : json(nullptr);
        row["throughput"] =
            f.throughputOk
                ? json{{"messages_per_second", f.messagesPerSecond},
                       {"megabytes_per_second", f.megabytesPerSecond},
                       {"context_switches_per_1000_messages", f.switchesPerThousand},
                       {"per_round",
                        {{"messages_per_second", perRound(r.rounds, tp, &Figures::messagesPerSecond)},
                         {"megabytes_per_second", perRound(r.rounds, tp, &Figures::megabytesPerSecond)},
                         {"context_switches_per_1000_messages",
                          perRound(r.rounds, tp, &Figures::switchesPerThousand)}}}}
                : json(nullptr);
        rows.push_back(row);
        if (!isLayer(r.row))
            continue;
        const std::vector<Ratios> each = ratiosPerRound(results, r);
        const Ratios q = medianOf(each);
        json ratio = {{"row", nameOf(r.row).key}, {"wait", nameOf(r.wait)}, {"size", r.size}};
        json perRoundRatios = json::object();
        for (const RatioName& n : kRatioNames) {
            ratio[n.key] = q.*n.value;
            perRoundRatios[n.key] = perRound(each, n.value);
        }
        ratio["per_round"] = perRoundRatios;
        ratios.push_back(ratio);
    }
    return {{"rounds", rounds},
            {"aggregate", "median of the rounds; ratios: median of per-round ratios"},
            {"round_trips", s.roundTrips},
            {"messages", s.messages},
            {"layer_sleep_us", s.layerSleepUs},
            {"aes_available", aes},
            {"results", rows},
            {"ratios", ratios},
            {"idle_peer_cpu_percent", std::isnan(idle) ? json(nullptr) : json(idle)}};
}

// Names a phase that failed (no connection, or over the time limit); true when one did.
bool reportFailures(const Result& r, const Setup& s, const Figures& f) {
    const bool roundTripsFailed = runsRoundTrips(r.row, s) && !f.roundTripsOk;
    const bool throughputFailed = runsThroughput(s) && !f.throughputOk;
    if (roundTripsFailed)
        std::fprintf(stderr, "  %s, %s, %zu bytes: round trips failed\n", nameOf(r.row).key, nameOf(r.wait), r.size);
    if (throughputFailed)
        std::fprintf(stderr, "  %s, %s, %zu bytes: throughput failed\n", nameOf(r.row).key, nameOf(r.wait), r.size);
    return roundTripsFailed || throughputFailed;
}

// Every row at every size and discipline, once per round; rows take turns within a round so
// that a busy moment of the machine does not fall on one row alone.
std::vector<Result> runAll(const std::vector<Row>& rows, const std::vector<Wait>& waits,
                           const std::vector<size_t>& sizes, const Setup& setup, int rounds, int& failures) {
    std::vector<Result> results;
    for (size_t size : sizes)
        for (Wait wait : waits)
            for (Row row : rows)
                results.push_back({row, wait, size, {}});
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        for (Result& r : results) {
            Setup s = setup;
            s.wait = r.wait;
            s.size = r.size;
            const Figures f = runRow(r.row, s);
            failures += reportFailures(r, s, f);
            r.rounds.push_back(f);
        }
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Transport round trips and throughput on loopback: raw UDP, raw ENet and the layer, "
                 "each spinning and each blocking"};
    Setup setup;
    setup.roundTrips = 3000;
    setup.messages = 100000;
    int rounds = 3;
    std::vector<size_t> sizes{100, 1200};
    std::string waitName = "both";
    std::vector<std::string> rowKeys;
    for (const RowName& n : kRowNames)
        rowKeys.push_back(n.key);
    const std::vector<std::string> allKeys = rowKeys;
    double idleSeconds = 5;
    bool json = false;
    app.add_option("--rounds", rounds, "Runs of every row; rows take turns within a round")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    app.add_option("--round-trips", setup.roundTrips, "Measured round trips per run (0: none)")
        ->capture_default_str()
        ->check(CLI::Range(0, 10000000));
    app.add_option("--messages", setup.messages, "Messages per throughput run (0: none)")
        ->capture_default_str()
        ->check(CLI::Range(0L, 1000000000L));
    app.add_option("--sizes", sizes, "Message sizes in bytes")
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{60000}));
    app.add_option("--wait", waitName, "Waiting discipline of every row: spin, block or both")
        ->capture_default_str()
        ->check(CLI::IsMember({"spin", "block", "both"}));
    app.add_option("--rows", rowKeys, "Rows to run: udp, enet, enet-packed, layer, layer-aes, layer-chacha")
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::IsMember(allKeys));
    app.add_option("--layer-sleep-us", setup.layerSleepUs,
                   "Block mode: how long the layer's application threads sleep after an empty Receive()")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--time-limit", setup.limitSeconds, "Seconds after which a round-trip or throughput run fails")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 3600.0));
    app.add_option("--idle-seconds", idleSeconds, "How long to watch an idle peer's CPU (0: not at all)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 600.0));
    app.add_flag("--json", json, "Print the figures as JSON instead of tables");
    CLI11_PARSE(app, argc, argv);

    std::vector<Wait> waits;
    if (waitName != "block")
        waits.push_back(Wait::Spin);
    if (waitName != "spin")
        waits.push_back(Wait::Block);
    const bool aes = pwnet::localCiphers() & pwnet::kCipherAes256Gcm;
    std::vector<Row> rows;
    for (const RowName& n : kRowNames) {
        if (std::find(rowKeys.begin(), rowKeys.end(), n.key) == rowKeys.end())
            continue;
        if (n.row == Row::LayerAes && !aes) {
            std::fprintf(stderr, "this machine has no AES instructions: no %s row\n", n.key);
            continue;
        }
        rows.push_back(n.row);
    }

    if (enet_initialize() != 0)
        return 1;
    std::vector<Result> results;
    double idle = kNone;
    int failures = 0;
    try {
        results = runAll(rows, waits, sizes, setup, rounds, failures);
        if (idleSeconds > 0)
            idle = idlePeerCpuPercent(idleSeconds);
    } catch (const std::exception& e) {
        // Thrown from inside a row: its pair's destructor has stopped what the row started.
        std::fprintf(stderr, "transport_bench: %s\n", e.what());
        enet_deinitialize();
        return 1;
    }
    enet_deinitialize();

    if (json)
        std::printf("%s\n", toJson(results, setup, rounds, idle, aes).dump(2).c_str());
    else
        printTable(results, setup, rounds, idle);
    return failures > 0 ? 2 : 0;
}
