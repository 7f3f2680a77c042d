// Plain IPv4 UDP sockets for tests that play a foreign sender, relay datagrams or hold a port.
// Addresses in network byte order (as SystemAddress keeps them), ports in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support::udp {

// POSIX: the descriptor; Windows: the SOCKET (sockets are initialised on first use).
using Socket = std::intptr_t;
inline constexpr Socket none = -1;

// 127.0.0.1 and 0.0.0.0 in network byte order.
uint32_t loopback();
uint32_t anyAddress();

// A socket bound to `ip` and `port` (0: a free one); `none` when that failed.
Socket open(uint32_t ip, uint16_t port = 0);
void close(Socket socket);
// The port it is bound to; 0 when unknown.
uint16_t localPort(Socket socket);
bool sendTo(Socket socket, uint32_t ip, uint16_t port, const void* bytes, size_t size);
// One datagram that is waiting, without waiting: its size (the sender into `ip` and `port` when
// given), or -1 when none waits.
long receiveFrom(Socket socket, void* buffer, size_t size, uint32_t* ip = nullptr, uint16_t* port = nullptr);
// Waits up to `timeoutMs` until any of `sockets` has a datagram waiting; for each, whether it has.
std::vector<bool> wait(const std::vector<Socket>& sockets, int timeoutMs);

}  // namespace support::udp
