/*
 * Without a per-datagram source option, each source address gets its own socket bound to it. The
 * socket is opened on the first sendFrom for that address and kept in the map. So ok_ is true from
 * the start, and a failure shows up only as a false send.
 */
#include "tests/net/spoofing_sender.h"

namespace nettest {

namespace udp = support::udp;

SpoofingSender::SpoofingSender() : ok_(true) {}

SpoofingSender::~SpoofingSender() {
    for (auto& [source, socket] : sockets_)
        udp::close(socket);
}

bool SpoofingSender::sendFrom(uint32_t sourceIp, unsigned short port, const std::vector<uint8_t>& bytes) {
    auto found = sockets_.find(sourceIp);
    if (found == sockets_.end()) {
        const udp::Socket socket = udp::open(sourceIp);
        // After a failed open nothing is stored, so the next send to that source tries again.
        if (socket == udp::none)
            return false;
        found = sockets_.emplace(sourceIp, socket).first;
    }
    return udp::sendTo(found->second, udp::loopback(), port, bytes.data(), bytes.size());
}

std::vector<std::vector<uint8_t>> SpoofingSender::replies() {
    std::vector<std::vector<uint8_t>> got;
    uint8_t buffer[2048];
    for (auto& [source, socket] : sockets_)
        for (long n; (n = udp::receiveFrom(socket, buffer, sizeof buffer)) >= 0;)
            got.emplace_back(buffer, buffer + n);
    return got;
}

}  // namespace nettest
