/*
 * Looks up a name with getaddrinfo, asking only for IPv4 datagram results, and takes the first
 * address before freeing the list.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/address_text.h"

namespace pwnet {

bool lookupIpv4(const char* name, uint32_t& ip) {
    addrinfo hints{}, *result = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result)
        return false;
    ip = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

}  // namespace pwnet
