/*
 * Implements the test UDP sockets with Winsock, which is started on the first open. Each socket is
 * made non-inheritable and stops reporting closed remote ports. It is then bound and switched to
 * non-blocking mode, which is what lets receiveFrom return at once without a flag. wait uses
 * WSAPoll the way the POSIX side uses poll.
 */
#include "tests/support/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace support::udp {

namespace {

void startSockets() {
    // A function-local static runs WSAStartup only once, even across threads. Its result is not
    // used, so a failure shows up only when socket() fails.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET handle(Socket socket) { return static_cast<SOCKET>(socket); }

sockaddr_in addressOf(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(port);
    return address;
}

}  // namespace

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }
uint32_t anyAddress() { return htonl(INADDR_ANY); }

Socket open(uint32_t ip, uint16_t port) {
    startSockets();
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET)
        return none;
    // Not inherited by programs that this process starts.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    // A datagram to a closed port resets the socket's next receive on Windows: turned off, as
    // POSIX sockets ignore such reports.
    BOOL report = FALSE;
    DWORD ignored = 0;
    WSAIoctl(socket, _WSAIOW(IOC_VENDOR, 12), &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
    const sockaddr_in address = addressOf(ip, port);
    // A failed bind closes the socket, so nothing is left open. Non-blocking mode is turned on
    // only after a successful bind.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        return none;
    }
    // In non-blocking mode recvfrom fails at once when no datagram is queued, instead of waiting.
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    return static_cast<Socket>(socket);
}

void close(Socket socket) {
    if (socket != none)
        ::closesocket(handle(socket));
}

uint16_t localPort(Socket socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (::getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool sendTo(Socket socket, uint32_t ip, uint16_t port, const void* bytes, size_t size) {
    const sockaddr_in address = addressOf(ip, port);
    // Winsock takes sizes as int. The call succeeds only when every byte was sent.
    return ::sendto(handle(socket), static_cast<const char*>(bytes), static_cast<int>(size), 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address) == static_cast<int>(size);
}

long receiveFrom(Socket socket, void* buffer, size_t size, uint32_t* ip, uint16_t* port) {
    sockaddr_in from{};
    int fromSize = sizeof from;
    const int n = ::recvfrom(handle(socket), static_cast<char*>(buffer), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0)
        return -1;  // WSAEWOULDBLOCK: nothing waits (the socket does not block)
    if (ip)
        *ip = from.sin_addr.s_addr;
    if (port)
        *port = ntohs(from.sin_port);
    return n;
}

std::vector<bool> wait(const std::vector<Socket>& sockets, int timeoutMs) {
    std::vector<WSAPOLLFD> watched;
    for (Socket socket : sockets)
        watched.push_back({handle(socket), POLLRDNORM, 0});
    // The WSAPoll result is ignored: after a timeout or an error every revents is 0, so every
    // entry reads false. Results keep the order of sockets.
    WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), timeoutMs);
    std::vector<bool> ready;
    for (const WSAPOLLFD& entry : watched)
        ready.push_back((entry.revents & POLLRDNORM) != 0);
    return ready;
}

}  // namespace support::udp
