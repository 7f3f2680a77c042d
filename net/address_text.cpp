/*
 * Converts between dotted-quad text and network-order IPv4 values, and falls back to ENet's host
 * lookup for names.
 */
#include "net/address_text.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstring>

namespace pwnet {

bool parseIpv4(const char* text, uint32_t& ip) {
    if (!text)
        return false;
    unsigned char octets[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.')
            return false;
        const char* start = p;
        unsigned value = 0;
        while (*p >= '0' && *p <= '9') {
            // A zero followed by another digit is rejected, so "0" passes but "01" does not.
            if (p > start && *start == '0')
                return false;
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            // Checked after each digit, so "256" or "2560" fails before the value can grow
            // further.
            if (value > 255)
                return false;
        }
        if (p == start)
            return false;
        octets[i] = static_cast<unsigned char>(value);
    }
    if (*p)
        return false;
    // Octets go into memory in text order, which is network byte order. `ip` is written only here,
    // after every check has passed.
    std::memcpy(&ip, octets, sizeof ip);
    return true;
}

std::string ipv4Text(uint32_t ip) {
    const auto* b = reinterpret_cast<const unsigned char*>(&ip);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

bool lookupIpv4(const char* name, uint32_t& ip) {
    ENetAddress address{};
    if (!name || enet_address_set_host(&address, name) != 0)
        return false;
    ip = address.host;
    return true;
}

bool resolveIpv4(const char* host, uint32_t& ip) {
    if (!host || !*host)
        return false;
    return parseIpv4(host, ip) || lookupIpv4(host, ip);
}

}  // namespace pwnet
