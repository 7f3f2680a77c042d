// Datagrams to a port on 127.0.0.1 from any 127.x.y.z address a test likes, and the replies.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/support/udp_socket.h"

namespace nettest {

// POSIX: one socket that picks each datagram's source (IP_PKTINFO). Windows: a socket bound to
// each source address, made on its first use.
class SpoofingSender {
public:
    SpoofingSender();
    ~SpoofingSender();
    SpoofingSender(const SpoofingSender&) = delete;
    SpoofingSender& operator=(const SpoofingSender&) = delete;

    bool ok() const { return ok_; }
    // `sourceIp` in network byte order.
    bool sendFrom(uint32_t sourceIp, unsigned short port, const std::vector<uint8_t>& bytes);
    // Every reply waiting now, without waiting.
    std::vector<std::vector<uint8_t>> replies();

private:
    bool ok_ = false;
    std::map<uint32_t, support::udp::Socket> sockets_;  // by source address (one for all on POSIX)
};

}  // namespace nettest
