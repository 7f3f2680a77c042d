// The IPv4 address of a host name or dotted address, from the system's resolver.
#pragma once

#include <string>

// Sets `dotted` to the first IPv4 address of `host`; false when it has none.
bool lookupIpv4(const std::string& host, std::string& dotted);
