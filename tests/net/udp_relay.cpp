/*
 * A relay thread waits on three kinds of socket: a front socket for clients, one back socket per
 * client towards the server, and a wake socket. Each received datagram goes through the filter,
 * then its flow's impairment draws, then onto a min-heap of pending sends keyed by due time. After
 * each wait the loop sends everything that is due. The setters and inject take the same mutex the
 * thread holds while handling datagrams, so tests can call them at any time. Destruction sets
 * stop_, wakes the thread, joins it, and only then closes the sockets.
 */
#include "tests/net/udp_relay.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "tests/support/udp_socket.h"

namespace nettest {

namespace udp = support::udp;

namespace {
// Only differences between these values matter, so the steady clock's epoch is irrelevant.
int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Binds to loopback at a free port. Throwing makes a failed socket abort construction instead of
// leaving a half-built relay.
udp::Socket boundSocket() {
    const udp::Socket socket = udp::open(udp::loopback());
    if (socket == udp::none)
        throw std::runtime_error("socket");
    return socket;
}
void sendTo(udp::Socket socket, uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) {
    udp::sendTo(socket, ip, port, bytes.data(), bytes.size());
}
}  // namespace

UdpRelay::UdpRelay(uint16_t serverPort, uint32_t seed) : serverPort_(serverPort), seed_(seed) {
    front_ = boundSocket();
    port_ = udp::localPort(front_);
    wake_ = boundSocket();
    // The thread starts last because run reads the sockets created above.
    thread_ = std::thread(&UdpRelay::run, this);
}

UdpRelay::~UdpRelay() {
    stop_ = true;
    const char c = 0;
    // A byte sent to the wake socket ends udp::wait at once instead of after up to 100 ms. Joining
    // before closing means the thread never waits on a closed socket.
    udp::sendTo(wake_, udp::loopback(), udp::localPort(wake_), &c, 1);
    thread_.join();
    udp::close(front_);
    for (auto& [key, socket] : backs_)
        udp::close(socket);
    udp::close(wake_);
}

void UdpRelay::setFilter(Filter filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = std::move(filter);
}

void UdpRelay::setImpairment(Direction d, const Impairment& i) {
    std::lock_guard<std::mutex> lock(mutex_);
    impair_[static_cast<int>(d)] = i;
}

// Each client key gets one back socket, created on first use. The reverse map lets a server reply
// on that socket find its client.
udp::Socket UdpRelay::backSocketFor(uint64_t clientKey) {
    auto it = backs_.find(clientKey);
    if (it != backs_.end())
        return it->second;
    const udp::Socket socket = boundSocket();
    backs_[clientKey] = socket;
    clientOfBack_[socket] = clientKey;
    return socket;
}

void UdpRelay::inject(Direction d, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A lastClient_ of zero means no client has sent anything yet, so there is nowhere to inject.
    if (!lastClient_)
        return;
    if (d == Direction::ToServer)
        sendTo(backSocketFor(lastClient_), udp::loopback(), serverPort_, bytes);
    else
        sendTo(front_, static_cast<uint32_t>(lastClient_ >> 16), static_cast<uint16_t>(lastClient_), bytes);
}

void UdpRelay::schedule(Pending p) {
    // Datagrams due at the same time leave in scheduling order. std::greater turns the heap into a
    // min-heap, so the front is the earliest due.
    p.order = order_++;
    queue_.push_back(std::move(p));
    std::push_heap(queue_.begin(), queue_.end(), std::greater<Pending>());
}

UdpRelay::Flow& UdpRelay::flowOf(uint64_t clientKey, Direction d) {
    // A new client gets the map's size before insertion as its number (0, 1, 2, …). A known client
    // keeps its number.
    const auto numbered = clientNumbers_.try_emplace(clientKey, static_cast<uint32_t>(clientNumbers_.size()));
    const uint32_t number = numbered.first->second;
    const auto [it, added] = flows_.try_emplace({clientKey, static_cast<int>(d)});
    if (added) {
        // A flow's draws depend only on the seed, the client number and the direction, so each run
        // repeats them.
        std::seed_seq seeds{seed_, number, static_cast<uint32_t>(d)};
        it->second.rng.seed(seeds);
    }
    return it->second;
}

void UdpRelay::handle(Direction d, uint64_t clientKey, udp::Socket outFd, uint32_t ip, uint16_t port,
                      std::vector<uint8_t> bytes) {
    if (filter_ && !filter_(d, bytes))
        return;
    const Impairment& im = impair_[static_cast<int>(d)];
    Flow& flow = flowOf(clientKey, d);
    std::mt19937_64& rng = flow.rng;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Drawn whether or not the run allows it: the flow's later draws stay where they were.
    if (im.loss > 0 && unit(rng) < im.loss && (im.maxLossRun <= 0 || flow.lossRun < im.maxLossRun)) {
        // With maxLossRun 2, two datagrams are lost, then a third loss draw passes it, and the run
        // resets to zero.
        ++flow.lossRun;
        return;
    }
    flow.lossRun = 0;
    if (im.corrupt > 0 && !bytes.empty() && unit(rng) < im.corrupt) {
        std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
        std::uniform_int_distribution<int> bit(0, 7);
        bytes[at(rng)] ^= static_cast<uint8_t>(1u << bit(rng));
    }
    if (im.corruptBytes > 0) {
        std::uniform_int_distribution<int> bit(0, 7);
        for (auto& b : bytes)
            if (unit(rng) < im.corruptBytes)
                b ^= static_cast<uint8_t>(1u << bit(rng));
    }
    // A duplicate is scheduled as a second copy that makes its own jitter and reorder draws.
    int copies = (im.duplicate > 0 && unit(rng) < im.duplicate) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        int64_t delay = im.delayMs * 1000;
        if (im.jitterMs > 0)
            delay += std::uniform_int_distribution<int64_t>(0, im.jitterMs * 1000)(rng);
        if (im.reorder > 0 && unit(rng) < im.reorder)
            delay += (im.delayMs + im.jitterMs + 20) * 1000;
        // The order of 0 here is a placeholder that schedule overwrites.
        schedule(Pending{nowUs() + delay, 0, outFd, ip, port, d, bytes});
    }
}

void UdpRelay::run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
        std::vector<udp::Socket> sockets;
        int timeoutMs = 100;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sockets.push_back(wake_);
            sockets.push_back(front_);
            for (auto& [key, socket] : backs_)
                sockets.push_back(socket);
            if (!queue_.empty()) {
                int64_t wait = queue_.front().dueUs - nowUs();
                // The wait is rounded up to whole milliseconds so the loop does not wake early.
                // For example, 1500 µs becomes 2 ms. The cap of 100 ms keeps stop_ checked
                // regularly.
                timeoutMs = wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(100, (wait + 999) / 1000));
            }
        }
        const std::vector<bool> ready = udp::wait(sockets, timeoutMs);
        std::lock_guard<std::mutex> lock(mutex_);
        // The loop starts at 1 because index 0 is the wake socket. Its byte is never read; it only
        // ends the wait.
        for (size_t i = 1; i < sockets.size(); ++i) {
            if (!ready[i])
                continue;
            uint32_t fromIp = 0;
            uint16_t fromPort = 0;
            const long n = udp::receiveFrom(sockets[i], buffer.data(), buffer.size(), &fromIp, &fromPort);
            if (n < 0)
                continue;
            std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + n);
            if (sockets[i] == front_) {
                // The client key comes from the sender's address, and that client becomes the
                // target of inject.
                uint64_t key = static_cast<uint64_t>(fromIp) << 16 | fromPort;
                lastClient_ = key;
                handle(Direction::ToServer, key, backSocketFor(key), udp::loopback(), serverPort_, std::move(bytes));
            } else {
                auto it = clientOfBack_.find(sockets[i]);
                // A ready socket with no known client is skipped.
                if (it == clientOfBack_.end())
                    continue;
                uint64_t key = it->second;
                handle(Direction::ToClient, key, front_, static_cast<uint32_t>(key >> 16), static_cast<uint16_t>(key),
                       std::move(bytes));
            }
        }
        const int64_t now = nowUs();
        while (!queue_.empty() && queue_.front().dueUs <= now) {
            std::pop_heap(queue_.begin(), queue_.end(), std::greater<Pending>());
            Pending p = std::move(queue_.back());
            queue_.pop_back();
            sendTo(p.fd, p.ip, p.port, p.bytes);
            // forwarded counts datagrams actually sent, including duplicates. Filtered or lost
            // ones are not counted.
            ++forwarded_[static_cast<int>(p.dir)];
        }
    }
}

}  // namespace nettest
