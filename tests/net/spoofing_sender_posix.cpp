/*
 * Sends loopback datagrams that carry a chosen source address. It uses a single socket opened on
 * the any address and attaches an IP_PKTINFO control message to each send. sendFrom returns false
 * unless the constructor managed to open that socket. replies drains whatever is waiting on that
 * same socket.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "tests/net/spoofing_sender.h"

namespace nettest {

namespace udp = support::udp;

SpoofingSender::SpoofingSender() {
    const udp::Socket socket = udp::open(udp::anyAddress());
    ok_ = socket != udp::none;
    // The socket is stored under key 0, and sendFrom always uses the first map entry, which is
    // this one.
    if (ok_)
        sockets_[0] = socket;
}

SpoofingSender::~SpoofingSender() {
    for (auto& [source, socket] : sockets_)
        udp::close(socket);
}

bool SpoofingSender::sendFrom(uint32_t sourceIp, unsigned short port, const std::vector<uint8_t>& bytes) {
    if (!ok_)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = udp::loopback();
    to.sin_port = htons(port);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    // The buffer is aligned for cmsghdr and sized for exactly one in_pktinfo header.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_spec_dst sets the datagram's source address. Because ipi_ifindex is left at zero, the
    // routing table picks the interface.
    info.ipi_spec_dst.s_addr = sourceIp;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    // Success means the whole datagram was sent in one call.
    return ::sendmsg(static_cast<int>(sockets_.begin()->second), &msg, 0) == static_cast<ssize_t>(bytes.size());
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
