/*
 * Implements the test UDP sockets on POSIX. open binds a datagram socket that is closed on exec,
 * and localPort reads back the bound port, which is needed after asking for port 0. sendTo and
 * receiveFrom move one datagram each, and a receive never waits. wait polls several sockets
 * together.
 */
#include "tests/support/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support::udp {

namespace {

sockaddr_in addressOf(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // ip is already in network order and is stored as it is; only the port is converted.
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(port);
    return address;
}

}  // namespace

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }
uint32_t anyAddress() { return htonl(INADDR_ANY); }

Socket open(uint32_t ip, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return none;
    const sockaddr_in address = addressOf(ip, port);
    // A failed bind closes the descriptor, so nothing is left open.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return none;
    }
    return fd;
}

void close(Socket socket) {
    if (socket != none)
        ::close(static_cast<int>(socket));
}

uint16_t localPort(Socket socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool sendTo(Socket socket, uint32_t ip, uint16_t port, const void* bytes, size_t size) {
    const sockaddr_in address = addressOf(ip, port);
    // Succeeds only when the whole datagram was sent.
    return ::sendto(static_cast<int>(socket), bytes, size, 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(size);
}

long receiveFrom(Socket socket, void* buffer, size_t size, uint32_t* ip, uint16_t* port) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // With MSG_DONTWAIT an empty queue fails at once. That and any other error give -1, while an
    // empty datagram gives 0. A datagram longer than size is cut to size.
    const ssize_t n = ::recvfrom(static_cast<int>(socket), buffer, size, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0)
        return -1;
    if (ip)
        *ip = from.sin_addr.s_addr;
    if (port)
        *port = ntohs(from.sin_port);
    return static_cast<long>(n);
}

std::vector<bool> wait(const std::vector<Socket>& sockets, int timeoutMs) {
    std::vector<pollfd> watched;
    for (Socket socket : sockets)
        watched.push_back({static_cast<int>(socket), POLLIN, 0});
    ::poll(watched.data(), watched.size(), timeoutMs);
    std::vector<bool> ready;
    for (const pollfd& entry : watched)
        ready.push_back((entry.revents & POLLIN) != 0);
    return ready;
}

}  // namespace support::udp
