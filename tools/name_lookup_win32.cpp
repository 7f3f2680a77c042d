#include "tools/name_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

bool lookupIpv4(const std::string& host, std::string& dotted) {
    // Winsock answers only between WSAStartup and WSACleanup; the calls are counted, so the
    // library's own use of it is not disturbed.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    bool ok = getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
    if (ok) {
        char text[INET_ADDRSTRLEN] = {};
        ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text) != nullptr;
        freeaddrinfo(found);
        if (ok) dotted = text;
    }
    WSACleanup();
    return ok;
}
