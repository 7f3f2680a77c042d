// IPv4 addresses as text: dotted quads read and written, names looked up.
#pragma once

#include <cstdint>
#include <string>

namespace pwnet {

// A dotted quad as inet_pton reads it: four decimal octets up to 255, without leading zeros,
// nothing before or after. `ip` in network byte order; unchanged when false.
bool parseIpv4(const char* text, uint32_t& ip);
// "a.b.c.d" of a network-order address.
std::string ipv4Text(uint32_t ip);
// The IPv4 address that the system's resolver gives `name`, through ENet's own lookup for each
// system (on Windows after the sockets are initialised).
bool lookupIpv4(const char* name, uint32_t& ip);
// A dotted quad as it is, anything else looked up; false for an empty or unknown name.
bool resolveIpv4(const char* host, uint32_t& ip);

}  // namespace pwnet
