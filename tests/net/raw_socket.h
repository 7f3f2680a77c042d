// A plain UDP socket on a loopback address that plays a foreign sender in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "net/address_text.h"
#include "tests/support/udp_socket.h"

namespace nettest {

// Owns one UDP socket and closes it when destroyed; it can be moved but not copied, so only one
// object closes a given socket.
class RawSocket {
public:
    explicit RawSocket(const char* ip = "127.0.0.1") {
        uint32_t address = 0;
        // When the address text does not parse, no socket is opened and ok() reports false.
        if (pwnet::parseIpv4(ip, address))
            socket_ = support::udp::open(address);
    }
    ~RawSocket() { support::udp::close(socket_); }
    // The moved-from object is left holding none, so its destructor does not close the socket it
    // handed over.
    RawSocket(RawSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = support::udp::none; }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    bool ok() const { return socket_ != support::udp::none; }
    void send(unsigned short port, const std::vector<uint8_t>& bytes, const char* ip = "127.0.0.1") {
        uint32_t address = 0;
        // An address that does not parse sends nothing.
        if (pwnet::parseIpv4(ip, address))
            support::udp::sendTo(socket_, address, port, bytes.data(), bytes.size());
    }
    // Next datagram within timeoutMs; empty when none came.
    std::vector<uint8_t> receive(int timeoutMs) {
        // Index 0 is the readiness of this object's only socket.
        if (!support::udp::wait({socket_}, timeoutMs)[0])
            return {};
        // 65536 bytes is room for any UDP datagram; the buffer is then cut to what arrived, so a
        // failed receive gives an empty result.
        std::vector<uint8_t> b(65536);
        const long n = support::udp::receiveFrom(socket_, b.data(), b.size());
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    support::udp::Socket socket_ = support::udp::none;
};

}  // namespace nettest
