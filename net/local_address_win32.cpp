// The machine's own IPv4 addresses, non-loopback first.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "net/address_text.h"
#include "net/peer_shell.h"

namespace pwnet {

std::vector<std::string> localIpv4Addresses() {
    std::vector<std::string> outside, loopback;
    // These flags skip anycast, multicast and DNS-server entries, so the loop below reads only
    // unicast addresses.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // This is a first guess of 16 KB. On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the
    // size it needs into size, and the next try resizes the buffer to that.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // This starting value makes the loop run at least once. After three overflows r stays
    // ERROR_BUFFER_OVERFLOW, nothing is read, and the result falls back to 127.0.0.1.
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the call that sizes it and the call that fills it.
    for (int tries = 0; tries < 3 && r == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        r = GetAdaptersAddresses(AF_INET, flags, nullptr, list, &size);
    }
    if (r == NO_ERROR) {
        // The adapter records live inside buffer, so the walk must end before buffer changes.
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
            if (a->OperStatus != IfOperStatusUp)
                continue;
            for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
                const sockaddr* s = u->Address.lpSockaddr;
                if (!s || s->sa_family != AF_INET)
                    continue;
                // Loopback is judged by the adapter's type, not by the address itself.
                const std::string text = ipv4Text(reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr);
                (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK ? loopback : outside).push_back(text);
            }
        }
    }
    outside.insert(outside.end(), loopback.begin(), loopback.end());
    if (outside.empty())
        outside.push_back("127.0.0.1");
    return outside;
}

}  // namespace pwnet
