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
// The first IPv4 address that the system's resolver gives `name` (address_text_posix.cpp,
// address_text_win32.cpp; on Windows after the sockets are initialised).
bool lookupIpv4(const char* name, uint32_t& ip);

}  // namespace pwnet
